// SPDX-License-Identifier: GPL-3.0-or-later
// The decode check on arbitrary bytes, in this process (the program runs it
// in corvalen-check, which only adds the process around it): opening,
// decoding every frame, counting the sound, and encoding the thumbnail.
// Seed it with media files (fuzz/media-seeds.sh makes some, and takes the
// walker corpora under fuzz/corpus/ when there are any).
#include <cstddef>
#include <cstdint>

#include "media/Decode.h"
#include "media/MediaCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const TDecodeOptions options = [] {
        TDecodeOptions o;
        o.CountAudio = true;
        o.MakeThumbnail = true;
        return o;
    }();
    const TDecodeResult result = DecodeBuffer(data, size, options);
    // What the caller relies on: figures that make sense.
    if (result.Frames < 0 || result.DecodeErrors < 0 || (!result.Opened && result.Frames != 0) ||
        !result.Thumbnail.empty())
        __builtin_trap();
    return 0;
}
