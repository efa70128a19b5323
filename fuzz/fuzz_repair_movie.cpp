// SPDX-License-Identifier: GPL-3.0-or-later
// The movie-box reader of the repair on arbitrary bytes: read as the payload
// of a movie box, and as a whole reference recording whose set-up the repair
// learns (sample tables, codec configuration, the reference's own samples).
// It must never read outside the bytes, allocate what hostile counts claim,
// or loop.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "repair/IsoMovie.h"
#include "repair/IsoRepair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace repair;
    TMovie movie;
    std::string why;
    ParseMovie(data, size, movie, why);

    const TMemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
    TReader reader(source, 1 << 16);
    TReferenceModel model;
    if (LearnReference(reader, model, why)) {
        // A reference that teaches something is used on its own bytes.
        TReader again(source, 1 << 16);
        ScanMediaData(again, 0, size, true, model);
    }
    return 0;
}
