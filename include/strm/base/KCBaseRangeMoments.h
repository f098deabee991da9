#pragma once

// Count, extremes and moments of the valid samples of an index range, in the reader's values.
// Every figure but the count is 0.0 when the range holds no valid sample.
struct KCBaseRangeMoments {
    long long m_nCount = 0;
    double m_dMin = 0.0;
    double m_dMax = 0.0;
    double m_dMean = 0.0;
    double m_dStdDev = 0.0;  // of the population: divided by the count
    double m_dRms = 0.0;
};
