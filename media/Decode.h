// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The check in the calling process, without a time limit or any protection:
// what the helper corvalen-check runs, and the fuzz target. In a library of
// its own (corvalen_media_decode, on FFmpeg), which the front ends do not
// link: they check files through TDecodeCheck only, so that a decoder's
// crash can never happen in their process. A build without FFmpeg has the
// functions too, saying that the check is not available.
#include <cstddef>
#include <cstdint>
#include <string>

#include "media/MediaCheck.h"

// The check in the calling process, without a time limit or any protection:
// what the helper runs, and the fuzz target. Progress, when given, is called
// every so often while frames decode (the helper's sign of life).
using TDecodeProgress = void (*)(void* Context, int64_t Frames);
TDecodeResult DecodeInThisProcess(const std::string& Path, const TDecodeOptions& Options,
                                  TDecodeProgress Progress = nullptr, void* Context = nullptr);
// The same on bytes in memory; a thumbnail is encoded but not written.
TDecodeResult DecodeBuffer(const uint8_t* Data, size_t Size, const TDecodeOptions& Options);
