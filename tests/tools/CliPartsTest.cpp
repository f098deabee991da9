// The tool's parts in-process: axis ticks, the progress line, SVG text, the README's manifest and
// the WAV writer read back through the library.

#include "CliTestSupport.h"

#include "KCCliManifest.h"
#include "KCCliProgress.h"
#include "KCCliSvgWriter.h"
#include "KCCliTicks.h"
#include "KCCliWavWriter.h"

#include <strm/snd/KCSndAudioStreamProxy.h>
#include <strm/strm.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace CliTest;

TEST(CliTicksTest, TimeLabelsNeverOverlapAndFallOnRoundClockTimes)
{
    const long long start = KCBaseTime::FromIso8601("2024-03-14T22:47:13.250Z").GetMicrosecondsSinceEpoch();
    const double spansSeconds[] = {0.05, 0.7, 7, 95, 13 * 60, 3 * 3600, 26 * 3600, 9 * 86400, 400 * 86400};
    for (const double width : {480.0, 1600.0, 3000.0}) {
        for (const double span : spansSeconds) {
            SCOPED_TRACE(std::to_string(width) + " px, " + std::to_string(span) + " s");
            const long long end = start + static_cast<long long>(span * 1e6);
            const auto ticks = KCCliTicks::GetTimeTicks(start, end, width, 11, 28);
            ASSERT_GE(ticks.size(), 2u);
            const double pxPerUs = width / static_cast<double>(end - start);
            for (size_t i = 0; i < ticks.size(); ++i) {
                EXPECT_GE(ticks[i].m_dValue, static_cast<double>(start));
                EXPECT_LE(ticks[i].m_dValue, static_cast<double>(end));
                if (i == 0)
                    continue;
                const double gap = (ticks[i].m_dValue - ticks[i - 1].m_dValue) * pxPerUs;
                const double halfWidths = (KCCliTicks::GetTextWidth(ticks[i].m_strLabel, 11) +
                                           KCCliTicks::GetTextWidth(ticks[i - 1].m_strLabel, 11)) /
                                          2;
                EXPECT_GE(gap, halfWidths + 20) << ticks[i - 1].m_strLabel << " / " << ticks[i].m_strLabel;
                EXPECT_NE(ticks[i].m_strLabel, ticks[i - 1].m_strLabel);
            }
        }
    }
    // Across midnight the first tick of the new day carries the date.
    const auto night = KCCliTicks::GetTimeTicks(start, start + 2 * 3600LL * 1000000, 1600, 11, 28);
    const auto midnight =
        std::find_if(night.begin(), night.end(), [](const KCCliTick& t) { return !t.m_strSubLabel.empty(); });
    ASSERT_NE(midnight, night.end());
    EXPECT_EQ(midnight->m_strLabel, "00:00");
    EXPECT_EQ(midnight->m_strSubLabel, "2024-03-15");
}

TEST(CliTicksTest, ValueTicksUseOneTwoFiveStepsInsideTheRange)
{
    struct KCCase {
        double m_dLow, m_dHigh;
        int m_nMax;
        std::vector<std::string> m_vecLabels;
    };
    const KCCase cases[] = {
        {-0.48, 0.48, 3, {"-0.25", "0.00", "0.25"}},
        {-0.48, 0.48, 5, {"-0.4", "-0.2", "0.0", "0.2", "0.4"}},
        {-310, 1370, 4, {"0", "500", "1000"}},
        {2.4, 6.2, 3, {"4", "6"}},
        {-568.4, 475.2, 4, {"-500", "-250", "0", "250"}},
        {1e-7, 3e-7, 2, {"0.0000002"}},
        {-2e9, 3e9, 3, {"-2e+09", "0", "2e+09"}},
        {5, 5, 4, {}},  // an empty range has no ticks
    };
    for (const KCCase& c : cases) {
        std::vector<std::string> labels;
        for (const KCCliTick& tick : KCCliTicks::GetValueTicks(c.m_dLow, c.m_dHigh, c.m_nMax)) {
            EXPECT_GE(tick.m_dValue, c.m_dLow);
            EXPECT_LE(tick.m_dValue, c.m_dHigh);
            labels.push_back(tick.m_strLabel);
        }
        EXPECT_EQ(labels, c.m_vecLabels) << c.m_dLow << " .. " << c.m_dHigh;
    }
}

TEST(CliProgressTest, DrawsOnlyWhenEnabledAndClearsItsLine)
{
    for (const bool bEnabled : {true, false}) {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        {
            KCCliProgress progress(bEnabled, file);
            progress.Report("reading a.wav", 0.004);
            progress.Report("reading a.wav", 0.009);  // same percentage: no redraw
            progress.Report("reading a.wav", 0.5);
            progress.Report("reading a.wav", 7.0);
        }
        std::rewind(file);
        std::string text;
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
            text += static_cast<char>(c);
        std::fclose(file);
        if (bEnabled)
            EXPECT_EQ(text,
                      "\r\x1b[Kreading a.wav    0%\r\x1b[Kreading a.wav   50%\r\x1b[Kreading a.wav  100%\r\x1b[K");
        else
            EXPECT_EQ(text, "");
    }
}

TEST(CliSvgWriterTest, EscapesMarkupAndDropsCharactersXmlCannotCarry)
{
    EXPECT_EQ(KCCliSvgWriter::Escape("a<b & \"c\" 'd'\x01\x1f\t>"), "a&lt;b &amp; &quot;c&quot; &apos;d&apos;\t&gt;");
    EXPECT_EQ(KCCliSvgWriter::Attr("id", "x\"y"), " id=\"x&quot;y\"");
    EXPECT_EQ(KCCliSvgWriter::Number(12.04), "12");
    EXPECT_EQ(KCCliSvgWriter::Number(-0.04), "0");
    EXPECT_EQ(KCCliSvgWriter::Number(3.25), "3.3");
    EXPECT_EQ(KCCliSvgWriter::Number(std::nan("")), "0");
}

TEST(CliManifestTest, TheReadmeExampleIsAValidManifest)
{
    const std::string readme = ReadFile(STRM_CLI_README);
    const size_t begin = readme.find("```json\n");
    ASSERT_NE(begin, std::string::npos);
    const size_t end = readme.find("```", begin + 8);
    const KCCliManifest manifest =
        KCCliManifest::Parse(readme.substr(begin + 8, end - begin - 8), "/data/night", "README");
    ASSERT_EQ(manifest.GetStreams().size(), 5u);
    const KCCliStreamEntry& whole = manifest.GetStreams()[0];
    ASSERT_TRUE(whole.m_WholeFile.has_value());
    EXPECT_EQ(whole.m_WholeFile->m_pathFile, std::filesystem::path("/data/night/psg.edf"));
    EXPECT_EQ(whole.m_vecSignalPatterns, (std::vector<std::string>{"C3*", "C4*", "ECG"}));
    ASSERT_EQ(whole.m_vecTimeBins.size(), 1u);
    EXPECT_EQ(whole.m_vecTimeBins[0].m_strAnnotations, "Sleep stage *");
    const KCCliStreamEntry& phys = manifest.GetStreams()[1];
    EXPECT_EQ(phys.m_eKind, ECliStreamKind::ePhys);
    ASSERT_EQ(phys.m_vecFiles.size(), 2u);
    EXPECT_EQ(phys.m_vecFiles[0].m_pathFile, std::filesystem::path("/data/night/psg.edf#1"));
    EXPECT_EQ(phys.m_vecFiles[1].m_strWhere, "streams[1].files[1]");
    EXPECT_TRUE(manifest.GetReference().has_value());
    ASSERT_EQ(manifest.GetSelections().size(), 2u);
    EXPECT_EQ(manifest.GetSelections()[1].m_strAnnotations, "*apnoea*");
    ASSERT_EQ(manifest.GetAnnotationSources().size(), 2u);
    EXPECT_TRUE(manifest.GetAnnotationSources()[1].m_tStart.has_value());
}

TEST(CliWavWriterTest, TheLibraryReadsBackWhatWasWritten)
{
    KCTempFolder folder;
    setenv("STRM_PEAK_CACHE_DIR", (folder.GetPath() / "peaks").c_str(), 1);
    const auto file = folder.GetPath() / "t.wav";
    std::vector<std::int16_t> frames;
    for (int i = 0; i < 3000; ++i) {
        frames.push_back(static_cast<std::int16_t>(i * 7 - 10000));
        frames.push_back(static_cast<std::int16_t>(i % 2 == 0 ? 32767 : -32768));
    }
    KCCliWavWriter writer(file, 22050, 2);
    writer.Write(frames.data(), 1000);
    writer.Write(frames.data() + 2000, 2000);
    writer.Finish();

    const KCSndAudioStreamProxy proxy(file.wstring(), L"t");
    EXPECT_EQ(proxy.GetNrOfChannels(), 2u);
    EXPECT_EQ(proxy.GetNrOfSamples(), 3000);
    EXPECT_EQ(proxy.GetSampleRate(), 22050.0);
    EXPECT_EQ(proxy.GetBitsPerSample(), 16);
    for (const std::int64_t i : {0, 999, 1000, 2999}) {
        EXPECT_EQ(proxy.GetY(0, i, KCSndAudioStreamProxy::ePrecisionExact), frames[static_cast<size_t>(2 * i)]) << i;
        EXPECT_EQ(proxy.GetY(1, i, KCSndAudioStreamProxy::ePrecisionExact), frames[static_cast<size_t>(2 * i + 1)])
            << i;
    }
}
