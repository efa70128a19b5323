// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of the check that every build has.
#include "media/MediaCheck.h"

#include "platform/AppPath.h"

const char* const MediaCheckUnavailableText = "the decode check is not available in this build (built without FFmpeg)";

// Other and any value outside the three listed give "other". These words are the ones ParseReport
// reads back.
const char* MediaKindName(TMediaFileKind Kind)
{
    switch (Kind) {
    case TMediaFileKind::Video: return "video";
    case TMediaFileKind::Photo: return "photo";
    case TMediaFileKind::Other: break;
    }
    return "other";
}

// A non-empty HelperProgram is used as given; otherwise the name is appended to GetAppPath() with
// no separator added between them.
std::string CheckHelperPath(const TDecodeOptions& Options)
{
    if (!Options.HelperProgram.empty())
        return Options.HelperProgram;
#ifdef _WIN32
    return GetAppPath() + "corvalen-check.exe";
#else
    return GetAppPath() + "corvalen-check";
#endif
}
