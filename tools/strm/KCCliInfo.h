#pragma once

#include <ostream>

class KCCliRecording;

// `strm info`: per stream and channel the kind, unit, samples, rate, start and end (seconds on the
// common axis and clock time), minimum and maximum; then the recording's span and its selections.
// For files given as they are, one row per data signal or audio channel of each file instead.
class KCCliInfo {
public:
    static void Write(const KCCliRecording& recording, bool bCsv, std::ostream& out);
    static void WriteFiles(const KCCliRecording& recording, bool bCsv, std::ostream& out);
};
