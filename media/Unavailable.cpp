// SPDX-License-Identifier: GPL-3.0-or-later
// A build without FFmpeg: the interface stays, and every check says that it
// is not available.
#include "media/Decode.h"
#include "media/MediaCheck.h"

namespace {
TDecodeResult Unavailable()
{
    TDecodeResult result;
    result.Error = MediaCheckUnavailableText;
    return result;
}
} // namespace

bool MediaCheckAvailable()
{
    return false;
}

TDecodeResult TDecodeCheck::Check(const std::string&)
{
    return Unavailable();
}

TDecodeResult DecodeInThisProcess(const std::string&, const TDecodeOptions&, TDecodeProgress, void*)
{
    return Unavailable();
}

TDecodeResult DecodeBuffer(const uint8_t*, size_t, const TDecodeOptions&)
{
    return Unavailable();
}
