#pragma once

// Every public class of the library and the base types they use.

#include <strm/base/KCBaseMathUtils.h>
#include <strm/base/KCBasePathText.h>
#include <strm/base/KCBaseProgressScope.h>
#include <strm/base/KCBaseRangeMoments.h>
#include <strm/base/KCBaseRefCount.h>
#include <strm/base/KCBaseStringDefines.h>
#include <strm/base/KCBaseTime.h>
#include <strm/base/KCBaseTimeDiff.h>
#include <strm/base/KCBaseUnit.h>
#include <strm/biofile/EFileMode.h>
#include <strm/biofile/KCBioAnnotation.h>
#include <strm/biofile/KCBioAnnotationFile.h>
#include <strm/biofile/KCBiofileSample.h>
#include <strm/biofile/KCBioBiofile.h>
#include <strm/biofile/Events.h>
#include <strm/export.h>
#include <strm/version.h>

#include <strm/FileKind.h>
#include <strm/StrmInterfaces.h>
#include <strm/KCStrmSample.h>
#include <strm/KCStrmChannel.h>
#include <strm/KCStrmSelectionItem.h>
#include <strm/KCStrmSelection.h>
#include <strm/KCStrmStream.h>
#include <strm/KCStrmPhysStream.h>
#include <strm/KCStrmPhysChannel.h>
#include <strm/KCStrmStreamManager.h>
#include <strm/KCStrmVideoStream.h>

#include <strm/snd/KCSndAudioStreamProxy.h>
#include <strm/snd/KCSndError.h>
#include <strm/snd/Onsets.h>
#include <strm/video/LedFlashes.h>
#include <strm/KCStrmAudioStreamBase.h>
#include <strm/KCStrmAudioStreamPlot.h>
#include <strm/KCStrmAudioStreamDisplay.h>
#include <strm/KCStrmAudioChannel.h>

#include <strm/sync/ClockFit.h>
