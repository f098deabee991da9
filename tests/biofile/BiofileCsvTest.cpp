// CSV signals: uneven times, invalid cells, rate and start lines, selectors.

#include "BiofileFixtures.h"

#include <strm/biofile/KCBioBiofile.h>

#include <gtest/gtest.h>

#include <limits>

namespace {

using BiofileTest::KCTempDir;

// Small CSV texts go into a temporary directory and are read back through KCBioBiofile, with
// expected values worked out by hand. The first column holds times in seconds, which the reader
// reports in microseconds, and each further column is a signal. One test lets rate and validity
// follow from the rows; the other declares them ahead of the header in '#' lines and compares that
// rate with the written times. IsValid is asserted first, because the later checks mean nothing
// for a file that did not open.
TEST(BiofileCsvTest, UnevenTimesAndInvalidCells)
{
    KCTempDir dir;
    // An empty cell, NaN, plain text and two rows at 2 s. All five rows count as samples, while
    // the blank last line adds none.
    const std::filesystem::path path = dir.Write("uneven.csv", "time,ecg,resp\r\n"
                                                               "0,1.5,3\r\n"
                                                               "0.5,,4\r\n"
                                                               "0.75,NaN,5\r\n"
                                                               "2,-2.25,x\r\n"
                                                               "2,7,6\r\n"
                                                               "\r\n");
    const KCBioBiofile file(path, Bio::eFileModeRead);
    ASSERT_TRUE(file.IsValid()) << file.GetErrorText();
    EXPECT_EQ(file.GetField(KCBioBiofile::ePredefinedFieldLabel), L"ecg");
    EXPECT_EQ(file.GetField(KCBioBiofile::ePredefinedFieldFormat), L"CSV");
    ASSERT_EQ(file.GetNrOfSamples(), 5);
    EXPECT_TRUE(file.IsNonEquidistant());
    EXPECT_DOUBLE_EQ(file.GetSampleRate(), 2.0);  // (5 − 1) ÷ 2 s
    EXPECT_FALSE(file.GetStartDateTime().IsValid());
    EXPECT_EQ(file.GetOffset().GetTimeDiff(), 0);
    // Values are compared only where m_bValid is set, so the zeros in the invalid rows are
    // fillers.
    const struct {
        long long m_llTime;
        bool m_bValid;
        double m_dValue;
    } samples[] = {{0, true, 1.5}, {500000, false, 0}, {750000, false, 0}, {2000000, true, -2.25}, {2000000, true, 7}};
    for (std::uint64_t i = 0; i < 5; ++i) {
        const KCBiofileSample s = file.GetSample(i);
        EXPECT_EQ(s.m_tdTime.GetTimeDiff(), samples[i].m_llTime) << i;
        EXPECT_EQ(s.m_bValid, samples[i].m_bValid) << i;
        if (s.m_bValid) {
            EXPECT_EQ(s.m_dValue, samples[i].m_dValue) << i;
        }
    }
    EXPECT_EQ(file.GetMinValue(), -2.25);
    EXPECT_EQ(file.GetMaxValue(), 7.0);
    // The last sample at or before the time is found, valid or not: 600000 gives the invalid
    // sample 1, and 2000000 gives 4, the later of two equal times. Before sample 0 the result is
    // the largest 64-bit value.
    const struct {
        long long m_llTime;
        std::uint64_t m_nIndex;
    } lookups[] = {
        {-1, std::numeric_limits<std::uint64_t>::max()}, {0, 0}, {499999, 0}, {600000, 1}, {1999999, 2}, {2000000, 4},
        {std::numeric_limits<long long>::max(), 4}};
    for (const auto& l : lookups)
        EXPECT_EQ(file.FindLastSampleBefore(KCBaseTimeDiff(l.m_llTime)), l.m_nIndex) << l.m_llTime;

    double min = 0, max = 0;
    EXPECT_FALSE(file.GetSampleRangeStatistic(1, 3, &min, &max));  // only invalid samples
    // The end index is exclusive: samples 0 to 3 leave 1.5 and −2.25, and the 7 at index 4 stays
    // out.
    ASSERT_TRUE(file.GetSampleRangeStatistic(0, 4, &min, &max));
    EXPECT_EQ(min, -2.25);
    EXPECT_EQ(max, 1.5);

    const KCBioBiofile resp(path.string() + "#resp", Bio::eFileModeRead);
    ASSERT_TRUE(resp.IsValid()) << resp.GetErrorText();
    EXPECT_FALSE(resp.GetSample(3).m_bValid);
    EXPECT_EQ(resp.GetSample(4).m_dValue, 6.0);
    // A number counts signal columns from 1 and leaves out the time column.
    const KCBioBiofile second(path.string() + "#2", Bio::eFileModeRead);
    EXPECT_EQ(second.GetField(KCBioBiofile::ePredefinedFieldLabel), L"resp");
}

TEST(BiofileCsvTest, RateAndStartLinesAndAnEvenGrid)
{
    KCTempDir dir;
    const KCBioBiofile file(dir.Write("even.csv", "# start: 2024-05-06T07:08:09.5Z\n"
                                                  "# rate: 4\n"
                                                  "t,\"v\"\n0,1\n0.25,2\n0.5,3\n0.75,4\n"),
                            Bio::eFileModeRead);
    ASSERT_TRUE(file.IsValid()) << file.GetErrorText();
    EXPECT_EQ(file.GetField(KCBioBiofile::ePredefinedFieldLabel), L"v");
    EXPECT_EQ(file.GetStartDateTime(), KCBaseTime::FromCivil(2024, 5, 6, 7, 8, 9, 500000));
    EXPECT_DOUBLE_EQ(file.GetSampleRate(), 4.0);
    // A 4 Hz grid gives 0, 250000, 500000 and 750000, which the time column matches row by row.
    EXPECT_FALSE(file.IsNonEquidistant());
    EXPECT_EQ(file.FindLastSampleBefore(KCBaseTimeDiff(600000)), 2u);

    // The same times declared at another rate do not lie on its grid.
    const KCBioBiofile shifted(dir.Write("shifted.csv", "# rate: 2\nt,v\n0,1\n0.25,2\n0.5,3\n"), Bio::eFileModeRead);
    ASSERT_TRUE(shifted.IsValid()) << shifted.GetErrorText();
    EXPECT_DOUBLE_EQ(shifted.GetSampleRate(), 2.0);
    EXPECT_TRUE(shifted.IsNonEquidistant());
    // A 2 Hz grid would put sample 1 at 500000, but the written 0.25 s is kept.
    EXPECT_EQ(shifted.GetTimeRelative(1).GetTimeDiff(), 250000);
}

}  // namespace
