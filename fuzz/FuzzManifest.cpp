// Manifest text: every input either loads or is refused with the loader's own error, which names
// the entry; no other exception, crash or sanitizer report.
#include "Error.h"
#include "Manifest.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const Cli::Manifest manifest = Cli::Manifest::Parse(text, "/nonexistent/recording", "fuzz.json");
        for (const Cli::StreamEntry& stream : manifest.GetStreams())
            Cli::Manifest::GetKindName(stream.m_eKind);
    } catch (const Cli::Error& error) {
        if (std::string(error.what()).empty())
            __builtin_trap();
    }
    return 0;
}
