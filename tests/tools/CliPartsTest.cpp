// The tool's parts in-process: axis ticks, the progress line, SVG text, printed text, label patterns, the
// README's manifest, the WAV writer read back through the library and the lanes' audio scale.

#include "CliTestSupport.h"

#include "LaneStyle.h"
#include "Manifest.h"
#include "Progress.h"
#include "SvgWriter.h"
#include "Text.h"
#include "Ticks.h"
#include "WavWriter.h"

#include <strm/base/KCBasePathText.h>
#include <strm/snd/KCSndAudioStreamProxy.h>
#include <strm/strm.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace CliTest;

// Calls the command-line tool's helper parts directly and compares what they return or write with
// worked values, with a slow reference matcher, or with what the strm library reads back. The
// tests share no objects, but the two that write WAV files each set STRM_PEAK_CACHE_DIR for the
// whole process, to a folder inside their own temporary one. Tables of cases drive most of the
// checks, and the failure text carries the case's input, so a failing row can be found without a
// debugger.
TEST(CliTicksTest, TimeLabelsNeverOverlapAndFallOnRoundClockTimes)
{
    const long long start = KCBaseTime::FromIso8601("2024-03-14T22:47:13.250Z").GetMicrosecondsSinceEpoch();
    // Spans in seconds, from 50 ms to 400 days, so that labels with fractions of a second as well
    // as dates have to fit at each of the three widths.
    const double spansSeconds[] = {0.05, 0.7, 7, 95, 13 * 60, 3 * 3600, 26 * 3600, 9 * 86400, 400 * 86400};
    for (const double width : {480.0, 1600.0, 3000.0}) {
        for (const double span : spansSeconds) {
            SCOPED_TRACE(std::to_string(width) + " px, " + std::to_string(span) + " s");
            // Ticks are in microseconds since the epoch, so 0.05 s becomes 50000; over 480 px that
            // makes 0.0096 px per microsecond.
            const long long end = start + static_cast<long long>(span * 1e6);
            const auto ticks = Cli::Ticks::GetTimeTicks(start, end, width, 11, 28);
            // With fewer than two ticks the loop below would compare no neighbours and pass
            // without testing anything.
            ASSERT_GE(ticks.size(), 2u);
            const double pxPerUs = width / static_cast<double>(end - start);
            for (size_t i = 0; i < ticks.size(); ++i) {
                EXPECT_GE(ticks[i].m_dValue, static_cast<double>(start));
                EXPECT_LE(ticks[i].m_dValue, static_cast<double>(end));
                if (i == 0)
                    continue;
                const double gap = (ticks[i].m_dValue - ticks[i - 1].m_dValue) * pxPerUs;
                // Two labels centred on their ticks touch when the ticks are half of each label's
                // width apart; the check asks for 20 px more than that.
                const double halfWidths = (Cli::Ticks::GetTextWidth(ticks[i].m_strLabel, 11) +
                                           Cli::Ticks::GetTextWidth(ticks[i - 1].m_strLabel, 11)) /
                                          2;
                EXPECT_GE(gap, halfWidths + 20) << ticks[i - 1].m_strLabel << " / " << ticks[i].m_strLabel;
                // Neighbours with equal text would mean that the label shows fewer digits than the
                // step between ticks needs.
                EXPECT_NE(ticks[i].m_strLabel, ticks[i - 1].m_strLabel);
            }
        }
    }
    // Across midnight the first tick of the new day carries the date.
    const auto night = Cli::Ticks::GetTimeTicks(start, start + 2 * 3600LL * 1000000, 1600, 11, 28);
    // Two hours from 22:47:13 cross midnight once. The search stops at the first tick with a
    // sub-label, so a date on an earlier tick would fail the 00:00 check below.
    const auto midnight =
        std::find_if(night.begin(), night.end(), [](const Cli::Ticks::Tick& t) { return !t.m_strSubLabel.empty(); });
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
    // The maximum is a bound, not a target. For 2.4 to 6.2 and at most 3 ticks, a step of 1 would
    // give 3, 4, 5 and 6, one too many, so the step becomes 2 and leaves 4 and 6. Steps of 2.5
    // times a power of ten occur too: -568.4 to 475.2 fits four ticks at 250 but would need five
    // at 200. The labels have as many decimals as the step needs.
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
        for (const Cli::Ticks::Tick& tick : Cli::Ticks::GetValueTicks(c.m_dLow, c.m_dHigh, c.m_nMax)) {
            EXPECT_GE(tick.m_dValue, c.m_dLow);
            EXPECT_LE(tick.m_dValue, c.m_dHigh);
            labels.push_back(tick.m_strLabel);
        }
        // Comparing the whole list checks number, order and text of the labels at once.
        EXPECT_EQ(labels, c.m_vecLabels) << c.m_dLow << " .. " << c.m_dHigh;
    }
}

TEST(CliProgressTest, DrawsOnlyWhenEnabledAndClearsItsLine)
{
    for (const bool bEnabled : {true, false}) {
        // The temporary file has no name to clean up: closing it below also removes it.
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        {
            // The inner block ends the progress object's life before the file is read, so that the
            // expected text can include the sequence that clears the line after the last report.
            Cli::Progress progress(bEnabled, file);
            progress.Report("reading a.wav", 0.004);
            progress.Report("reading a.wav", 0.009);  // same percentage: no redraw
            progress.Report("reading a.wav", 0.5);
            // A fraction above 1 is shown as 100%, not as 700%.
            progress.Report("reading a.wav", 7.0);
        }
        std::rewind(file);
        std::string text;
        // The character is kept as an int, since a char could not tell EOF from the byte 0xFF.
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
    // XML 1.0 has no way to carry the control characters 0x01 and 0x1F, so they vanish, while the
    // tab is allowed and stays.
    EXPECT_EQ(Cli::SvgWriter::Escape("a<b & \"c\" 'd'\x01\x1f\t>"), "a&lt;b &amp; &quot;c&quot; &apos;d&apos;\t&gt;");
    EXPECT_EQ(Cli::SvgWriter::Attr("id", "x\"y"), " id=\"x&quot;y\"");
    // The pair C2 B5 is a valid micro sign and passes through; the lone B5 is a continuation byte
    // without a lead, so U+FFFD takes its place and the drawing remains valid UTF-8.
    EXPECT_EQ(Cli::SvgWriter::Escape("\xC2\xB5V <\xB5V>"), "\xC2\xB5V &lt;\xEF\xBF\xBDV&gt;");
    EXPECT_EQ(Cli::SvgWriter::Number(12.04), "12");
    // Rounding to one decimal gives minus zero here, which must lose its sign as well as its
    // decimal.
    EXPECT_EQ(Cli::SvgWriter::Number(-0.04), "0");
    // 3.25 is exact in binary, so this pins the tie: it goes up to 3.3, where rounding half to
    // even would give 3.2.
    EXPECT_EQ(Cli::SvgWriter::Number(3.25), "3.3");
    EXPECT_EQ(Cli::SvgWriter::Number(std::nan("")), "0");
}

TEST(CliTextTest, PrintedTextIsTheLibrarysUtf8WithForeignBytesReplaced)
{
    struct KCCase {
        std::string m_strIn;  // UTF-8, or what should have been
        // Empty means that the text is printed unchanged.
        std::string m_strPrinted;
    };
    // Each undecodable byte gets a U+FFFD of its own: two for the overlong C0 AF, three for the
    // surrogate ED A0 80. The literal with FF is split because a following b would be read as one
    // more hex digit of the escape.
    const KCCase cases[] = {
        {"EEG Fp1-\xC2\xB5V \xD1\x81\xD0\xBE\xD0\xBD \xE7\x9D\xA1 \xF0\x9F\x98\xB4", ""},  // as it is
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", "\xEF\xBF\xBD"},                                  // cut short
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
    };
    for (const KCCase& c : cases) {
        const std::string expected = c.m_strPrinted.empty() ? c.m_strIn : c.m_strPrinted;
        EXPECT_EQ(Cli::Text::ToUtf8(Base::Utf8ToWide(c.m_strIn)), expected) << c.m_strIn;
    }
    // Wide text can also hold values that are no characters: a lone surrogate, and 0x110000, one
    // past the last code point. Each becomes a single U+FFFD; the second needs a wchar_t of 32
    // bits.
    EXPECT_EQ(Cli::Text::ToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(Cli::Text::ToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
}

TEST(CliTextTest, PatternsMatchWholeTextsByCodePoint)
{
    struct KCCase {
        const char* m_szText;
        const char* m_szPattern;
        bool m_bMatches;
    };
    // Pieces between stars must not overlap: "*ab*ab" needs two separate "ab", which "abab" has
    // and "aba" has not. Likewise "mississippi" holds "iss" twice, so a pattern asking for it
    // three times fails.
    const KCCase cases[] = {
        {"C3-M2", "c3*", true},
        {"C3-M2", "C3", false},
        {"", "*", true},
        {"", "?", false},
        {"ab", "a**b", true},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"Sleep stage W", "*STAGE ?", true},
        {"aXbXc", "*x*x*", true},
        {"abab", "*ab*ab", true},
        {"aba", "*ab*ab", false},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*iss*iss*ppi", false},
        {"\xC2\xB5V", "?V", true},        // one code point, two bytes
        {"\xC3\x84", "\xC3\xA4", false},  // only A to Z fold
        {"a?b*", "a?b*", true},
        {"a\xFF"
         "b",
         "a?b", true},  // a byte that is not UTF-8 is one
    };
    for (const KCCase& c : cases)
        EXPECT_EQ(Cli::Text::MatchesPattern(c.m_szText, c.m_szPattern), c.m_bMatches)
            << c.m_szText << " ~ " << c.m_szPattern;
}

// Every pattern of up to five of a, b, ? and * against every text of up to six of a and b, compared
// with matching by definition.
TEST(CliTextTest, PatternsMatchAsTheirDefinitionSays)
{
    // The lambda calls itself through the std::function it is stored in, hence the capture by
    // reference and the spelled-out type.
    const std::function<bool(const std::string&, const std::string&)> byDefinition = [&](const std::string& t,
                                                                                         const std::string& p) {
        if (p.empty())
            return t.empty();
        // A star either matches nothing and is dropped, or takes one character and stays for the
        // rest.
        if (p[0] == '*')
            return byDefinition(t, p.substr(1)) || (!t.empty() && byDefinition(t.substr(1), p));
        return !t.empty() && (p[0] == '?' || p[0] == t[0]) && byDefinition(t.substr(1), p.substr(1));
    };
    // Lists the words by length, starting from the empty one. The vector grows while it is walked,
    // which is why the loop uses an index and reads the size anew each time.
    const auto all = [](const std::string& alphabet, size_t longest) {
        std::vector<std::string> words{""};
        for (size_t k = 0; k < words.size(); ++k)
            if (words[k].size() < longest)
                for (const char c : alphabet)
                    words.push_back(words[k] + c);
        return words;
    };
    // 127 texts against 1365 patterns make 173355 pairs; the assertion stops at the first that
    // differs instead of reporting thousands.
    const std::vector<std::string> texts = all("ab", 6);
    for (const std::string& pattern : all("ab?*", 5))
        for (const std::string& text : texts)
            ASSERT_EQ(Cli::Text::MatchesPattern(text, pattern), byDefinition(text, pattern))
                << text << " ~ " << pattern;
}

// Shapes on which one step back per mismatch compares the pattern again at every place of the text:
// minutes of work that a matcher linear in its input does at once.
TEST(CliTextTest, LongPatternsCostTimeLinearInTheirInput)
{
    // A matcher that restarts one place further on would compare up to 200000 characters at about
    // 200000 places. The three calls put the "b" at the end, before a second star, and in the
    // middle of the text where it is found.
    const std::string text(400000, 'a');
    const std::string run(199999, 'a');
    EXPECT_FALSE(Cli::Text::MatchesPattern(text, "*" + run + "b"));
    EXPECT_FALSE(Cli::Text::MatchesPattern(text, "*" + run + "b*"));
    EXPECT_TRUE(Cli::Text::MatchesPattern(text + "b" + text, "*" + run + "b*"));
    // A "?" inside the piece rules out a plain search for a fixed string. The matching text needs
    // 4999 + 1 + 4999 = 9999 letters before its "b" and has 100000.
    const std::string half(4999, 'a');
    EXPECT_FALSE(Cli::Text::MatchesPattern(text.substr(0, 100000), "*" + half + "?" + half + "b*"));
    EXPECT_TRUE(Cli::Text::MatchesPattern(text.substr(0, 100000) + "b", "*" + half + "?" + half + "b*"));
}

TEST(CliManifestTest, TheReadmeExampleIsAValidManifest)
{
    const std::string readme = ReadFile(STRM_CLI_README);
    const size_t begin = readme.find("```json\n");
    ASSERT_NE(begin, std::string::npos);
    // The opening fence with its line break is 8 characters long; searching from behind it keeps
    // the opening fence from being taken for the closing one.
    const size_t end = readme.find("```", begin + 8);
    // The second argument is the folder under which the expected paths below lie.
    const Cli::Manifest manifest =
        Cli::Manifest::Parse(readme.substr(begin + 8, end - begin - 8), "/data/night", "README");
    ASSERT_EQ(manifest.GetStreams().size(), 5u);
    const Cli::StreamEntry& whole = manifest.GetStreams()[0];
    ASSERT_TRUE(whole.m_WholeFile.has_value());
    EXPECT_EQ(whole.m_WholeFile->m_pathFile, std::filesystem::path("/data/night/psg.edf"));
    EXPECT_EQ(whole.m_vecSignalPatterns, (std::vector<std::string>{"C3*", "C4*", "ECG"}));
    ASSERT_EQ(whole.m_vecTimeBins.size(), 1u);
    EXPECT_EQ(whole.m_vecTimeBins[0].m_strAnnotations, "Sleep stage *");
    const Cli::StreamEntry& phys = manifest.GetStreams()[1];
    EXPECT_EQ(phys.m_eKind, Cli::EStreamKind::ePhys);
    ASSERT_EQ(phys.m_vecFiles.size(), 2u);
    // The signal selector stays part of the path here; it is not split off by parsing.
    EXPECT_EQ(phys.m_vecFiles[0].m_pathFile, std::filesystem::path("/data/night/psg.edf#1"));
    // Positions count from zero, so this is the second file of the second stream.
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
    // Must be set before the proxy is made, so that the peak cache lands in the temporary folder.
    setenv("STRM_PEAK_CACHE_DIR", (folder.GetPath() / "peaks").c_str(), 1);
    const auto file = folder.GetPath() / "t.wav";
    std::vector<std::int16_t> frames;
    // Left runs from -10000 to 10993, within 16 bits; right alternates between the two extremes,
    // so swapped channels or clipping would show.
    for (int i = 0; i < 3000; ++i) {
        frames.push_back(static_cast<std::int16_t>(i * 7 - 10000));
        frames.push_back(static_cast<std::int16_t>(i % 2 == 0 ? 32767 : -32768));
    }
    Cli::WavWriter writer(file, 22050, 2);
    writer.Write(frames.data(), 1000);
    // Counts are in frames but the pointer moves in values: 1000 stereo frames are 2000 values.
    writer.Write(frames.data() + 2000, 2000);
    // Must come before the file is read: a WAV header states the size of the data, which is known
    // only once all frames are written.
    writer.Finish();

    const KCSndAudioStreamProxy proxy(file.wstring(), L"t");
    EXPECT_EQ(proxy.GetNrOfChannels(), 2u);
    EXPECT_EQ(proxy.GetNrOfSamples(), 3000);
    EXPECT_EQ(proxy.GetSampleRate(), 22050.0);
    EXPECT_EQ(proxy.GetBitsPerSample(), 16);
    // The first and last frame, and both sides of the seam between the two writes.
    for (const std::int64_t i : {0, 999, 1000, 2999}) {
        EXPECT_EQ(proxy.GetY(0, i, KCSndAudioStreamProxy::ePrecisionExact), frames[static_cast<size_t>(2 * i)]) << i;
        EXPECT_EQ(proxy.GetY(1, i, KCSndAudioStreamProxy::ePrecisionExact), frames[static_cast<size_t>(2 * i + 1)])
            << i;
    }
}

TEST(CliLaneStyleTest, AudioLanesRemoveExactlyTheLiftTheLibraryAdds)
{
    // Silence on six channels: every channel's value is its lift alone, which drawing must take back to 0.
    KCTempFolder folder;
    setenv("STRM_PEAK_CACHE_DIR", (folder.GetPath() / "peaks").c_str(), 1);
    const auto file = folder.GetPath() / "six.wav";
    const std::vector<std::int16_t> silence(6 * 100, 0);
    Cli::WavWriter writer(file, 8000, 6);
    writer.Write(silence.data(), 100);
    writer.Finish();

    const auto stream = std::make_shared<KCStrmAudioStreamPlot>(Base::PathToWide(file), L"six");
    for (std::int32_t c = 0; c < 6; ++c)
        stream->AddChannel(std::make_shared<KCStrmAudioChannel>(stream, L"", c));
    for (size_t c = 0; c < 6; ++c) {
        const Cli::LaneStyle::AudioFullScale fullScale =
            Cli::LaneStyle::GetAudioFullScale(*stream->GetAudioStreamProxy(), c);
        // 16-bit samples reach down to -32768, which this factor maps to -1.
        EXPECT_EQ(fullScale.m_dScale, 1.0 / 32768);
        // The lift is in sample units, so it is subtracted before scaling. The result is compared
        // with exactly 0, without tolerance.
        EXPECT_EQ((stream->GetChannel(c)->GetSample(50)->m_dValue - fullScale.m_dLift) * fullScale.m_dScale, 0.0)
            << "channel " << c;
    }
    // The colours repeat, so that lanes 0 and 8 share one; the text is compared, not the pointer.
    EXPECT_STREQ(Cli::LaneStyle::GetColor(0), Cli::LaneStyle::GetColor(8));
    EXPECT_STRNE(Cli::LaneStyle::GetColor(0), Cli::LaneStyle::GetColor(1));
}
