#pragma once

#include "platform/base/ByteSource.h"

#include <strm/base/KCBaseTime.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Bio::Edf {

// One signal of the header, its fields trimmed.
struct KCSignalHeader {
    std::string m_strLabel;
    std::string m_strTransducer;
    std::string m_strUnit;
    std::string m_strPrefilter;
    bool m_bAnnotation = false;
    std::uint64_t m_nSamplesPerRecord = 0;
    std::uint64_t m_nOffsetInRecord = 0;  // bytes
    double m_dGain = 1.0;                 // physical value = gain × stored value + offset
    double m_dOffset = 0.0;
};

// The fixed header and the signal headers: everything the file says before its data records.
struct KCHeader {
    bool m_bBdf = false;
    bool m_bPlus = false;
    bool m_bDiscontinuous = false;
    std::string m_strFormat;  // "EDF", "EDF+C", … "BDF+D"
    std::string m_strPatient;
    std::string m_strRecording;
    std::string m_strDate;  // the fields as they stand, for the record plan and its faults
    std::string m_strTime;
    std::string m_strRecords;
    std::string m_strDuration;
    std::uint64_t m_nHeaderBytes = 0;
    std::uint64_t m_nBytesPerSample = 2;
    std::uint64_t m_nRecordBytes = 0;
    std::vector<KCSignalHeader> m_vecSignals;
    std::vector<std::size_t> m_vecDataSignals;        // indices into m_vecSignals
    std::vector<std::size_t> m_vecAnnotationSignals;  // the first holds the time keeping
};

// True when the source starts like an EDF or BDF header.
bool IsEdf(const Base::KCBaseByteSource& source);
// Reads and checks the fixed header and every signal header; raises the first fault.
KCHeader ReadHeader(const Base::KCBaseByteSource& source);
// The header's start date-time; raises the fault when its fields do not give one.
KCBaseTime ParseStart(const KCHeader& header);

}  // namespace Bio::Edf
