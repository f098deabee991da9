/*
 * Finds out what a file holds by trying readers in turn: first the recognised data formats, then
 * sound, then video.
 */
#include <strm/FileKind.h>

#include "platform/base/ByteSource.h"
#include "platform/biofile/FileFormat.h"
#include "platform/snd/SoundFile.h"
#include "platform/video/MediaFile.h"

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace Strm {

EFileKind RecogniseFile(const std::filesystem::path& file)
{
    try {
        std::string error;
        std::shared_ptr<const Base::KCBaseByteSource> source = Base::KCBaseByteSource::OpenFile(file, error);
        if (!source)
            return eFileKindNone;
        switch (Bio::FileFormat::Recognise(*source)) {
        case Bio::FileFormat::EFormat::eEdf: return eFileKindSignalFile;
        case Bio::FileFormat::EFormat::eEventTable: return eFileKindEventTable;
        case Bio::FileFormat::EFormat::eCsv: return eFileKindSignalTable;
        case Bio::FileFormat::EFormat::eNone: break;
        }
        // The sound reader reports an unsuitable file by throwing, so a runtime_error here only
        // leads on to the video attempt.
        try {
            const Snd::KCSndSoundFile sound(file, std::string());
            return eFileKindAudio;
        } catch (const std::runtime_error&) {
        }
        // Comes last because it gives the byte source away.
        return Video::KCMediaFile::Open(std::move(source), error) ? eFileKindVideo : eFileKindNone;
    } catch (const std::bad_alloc&) {
        // Running out of memory is answered like an unknown file.
        return eFileKindNone;
    }
}

}  // namespace Strm
