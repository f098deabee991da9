/*
 * Checks the names, time spans, value limits and copying of plot and display audio streams, and
 * how a stream manager counts the two kinds. A plot stream reads its file through a shared proxy
 * but takes its span from the channels added to it, whereas a display stream spans a duration set
 * by hand; the sync offset moves both. Stereo writes the 16-bit files that the plot streams open.
 */
#include "AudioFixture.h"

#include <strm/KCStrmAudioChannel.h>
#include <strm/KCStrmAudioStreamDisplay.h>
#include <strm/KCStrmAudioStreamPlot.h>
#include <strm/KCStrmStreamManager.h>
#include <strm/base/KCBaseTime.h>
#include <strm/base/KCBaseUnit.h>
#include <strm/snd/KCSndError.h>

#include <memory>

namespace {

class AudioStream : public SndTest::TempFolder {
protected:
    // The file name holds just the frame count, so calls that need separate files within one test
    // must ask for different lengths, as 4800 and 960 do below.
    std::wstring Stereo(std::int64_t frames = 4800, int rate = 48000)
    {
        const auto path = File("s" + std::to_string(frames) + ".wav");
        SndTest::WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, rate, 16, SndTest::MakeSignal(frames, 2, 16, 2));
        return path.wstring();
    }
};

constexpr long long kSecond = 1000000;

}  // namespace

TEST_F(AudioStream, PlotStreamWithoutChannels)
{
    const KCStrmAudioStreamPlot stream(Stereo(), L"Mic");
    EXPECT_EQ(stream.GetName(), L"Mic");
    EXPECT_EQ(stream.GetAudioStreamProxy()->GetName(), L"Mic");
    EXPECT_TRUE(stream.GetUnit() == Base::g_uNone);
    EXPECT_EQ(stream.GetType(), Strm::eStreamTypeUnspecified);
    EXPECT_EQ(stream.GetNrOfAudioChannels(), 2u);
    // The file holds 0.1 s of audio, yet the stream starts and ends at 0 until a channel is added.
    EXPECT_EQ(stream.GetNrOfChannels(), 0u);
    EXPECT_EQ(stream.GetStart().GetTimeDiff(), 0);
    EXPECT_EQ(stream.GetEnd().GetTimeDiff(), 0);
    EXPECT_FALSE(stream.HasDataSource());
}

TEST_F(AudioStream, PlotStreamSpansItsChannelsFirstToLastSample)
{
    // The span ends at the time of the last sample, not after it. With 4801 frames that is sample
    // 4800, at exactly 4800 / 48000 = 0.1 s.
    auto stream = std::make_shared<KCStrmAudioStreamPlot>(Stereo(4801), L"Mic");
    stream->AddChannel(std::make_shared<KCStrmAudioChannel>(stream, L"L", 0));
    stream->AddChannel(std::make_shared<KCStrmAudioChannel>(stream, L"R", 1));
    stream->SetSyncOffset(KCBaseTimeDiff(3 * kSecond));
    EXPECT_TRUE(stream->HasDataSource());
    EXPECT_EQ(stream->GetStart().GetTimeDiff(), 3 * kSecond);
    EXPECT_EQ(stream->GetEnd().GetTimeDiff(), 3 * kSecond + kSecond / 10);  // sample 4800 at 48 kHz
    // the stack range, as every channel reports it
    EXPECT_EQ(stream->GetMinValue(), -32768.0);
    // Two 16-bit bands are stacked, so the top is 32767 + 72088.5 = 104855.5.
    EXPECT_DOUBLE_EQ(stream->GetMaxValue(), 32767.0 + 65535.0 * 1.1);
}

TEST_F(AudioStream, CopiesShareTheProxy)
{
    auto first = std::make_unique<KCStrmAudioStreamPlot>(Stereo(), L"A");
    const KCStrmAudioStreamPlot copy(*first);
    const KCSndAudioStreamProxy* proxy = first->GetAudioStreamProxy().get();
    EXPECT_EQ(copy.GetAudioStreamProxy().get(), proxy);
    // The raw pointer keeps nothing alive, so the copy must hold its own share of the proxy to go
    // on answering.
    first.reset();
    EXPECT_EQ(copy.GetAudioStreamProxy()->GetNrOfSamples(), 4800);

    KCStrmAudioStreamPlot other(Stereo(960), L"B");
    other = copy;
    EXPECT_EQ(other.GetAudioStreamProxy().get(), proxy);
    EXPECT_EQ(other.GetName(), L"A");
    EXPECT_EQ(other.GetNrOfAudioChannels(), 2u);
}

TEST_F(AudioStream, PlotStreamOnABadFileThrowsTheProxysError)
{
    EXPECT_THROW(KCStrmAudioStreamPlot(File("missing.wav").wstring(), L"Mic"), KCSndError);
    SndTest::WriteBytes(File("junk.wav"), std::string(1000, 'j'));
    EXPECT_THROW(KCStrmAudioStreamPlot(File("junk.wav").wstring(), L"Mic"), std::runtime_error);
}

TEST(AudioStreamDisplay, SpansItsDurationFromItsSyncOffset)
{
    KCStrmAudioStreamDisplay stream;
    EXPECT_EQ(stream.GetName(), L"");
    EXPECT_TRUE(stream.GetUnit() == Base::g_uNone);
    EXPECT_EQ(stream.GetType(), Strm::eStreamTypeUnspecified);
    EXPECT_FALSE(stream.HasDataSource());
    EXPECT_EQ(stream.GetEnd().GetTimeDiff(), 0);

    stream.SetSyncOffset(KCBaseTimeDiff(2 * kSecond));
    stream.SetDuration(KCBaseTimeDiff(5 * kSecond));
    EXPECT_EQ(stream.GetStart().GetTimeDiff(), 2 * kSecond);
    EXPECT_EQ(stream.GetEnd().GetTimeDiff(), 7 * kSecond);
    // The end follows the current offset: −1 s + 5 s = 4 s, with no need to set the duration
    // again.
    stream.SetSyncOffset(KCBaseTimeDiff(-kSecond));
    EXPECT_EQ(stream.GetStart().GetTimeDiff(), -kSecond);
    EXPECT_EQ(stream.GetEnd().GetTimeDiff(), 4 * kSecond);

    KCStrmAudioStreamDisplay copy(stream);
    KCStrmAudioStreamDisplay assigned;
    assigned = stream;
    for (const KCStrmAudioStreamDisplay* s : {&copy, &assigned})
        EXPECT_EQ(s->GetEnd().GetTimeDiff(), 4 * kSecond);
}

TEST_F(AudioStream, DisplayStreamIsLeftOutOfTheManagersSpan)
{
    KCStrmStreamManager manager;
    auto display = std::make_shared<KCStrmAudioStreamDisplay>();
    display->SetDuration(KCBaseTimeDiff(100 * kSecond));
    auto plot = std::make_shared<KCStrmAudioStreamPlot>(Stereo(), L"Mic");
    plot->AddChannel(std::make_shared<KCStrmAudioChannel>(plot, L"L", 0));
    // If it were counted, the display stream would stretch the manager's span to 0 to 100 s. The
    // expected span is that of the plot stream alone, whose last sample lies 4799 / 48000 s after
    // its start.
    manager.Add(display, KCBaseTime(0));
    manager.Add(plot, KCBaseTime(5 * kSecond));
    EXPECT_EQ(manager.GetStart().GetTimeDiff(), 5 * kSecond);
    EXPECT_EQ(manager.GetEnd().GetTimeDiff(), 5 * kSecond + 99979);  // sample 4799 at 48 kHz
}
