// SPDX-License-Identifier: GPL-3.0-or-later
// The readers of cut AVI, Matroska and ISO files on arbitrary bytes: what
// they find must lie inside the file, and they must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "repair/AviRepair.h"
#include "repair/IsoRepair.h"
#include "repair/MatroskaRepair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace repair;
    const TMemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string why;
    {
        TReader reader(source, 1 << 16);
        TAviLayout avi;
        if (ReadAvi(reader, avi, why)) {
            for (const TAviChunk& c : avi.Chunks)
                if (c.Offset + 8 + c.Size > size)
                    std::abort();
            AviNeedsRepair(avi, size, why);
        }
    }
    {
        TReader reader(source, 1 << 16);
        TMatroskaLayout mkv;
        if (ReadMatroska(reader, mkv, why) && mkv.End > size)
            std::abort();
    }
    {
        TReader reader(source, 1 << 16);
        TCutIso iso;
        if (ReadCutIso(reader, iso, why) && (iso.PayloadStart > iso.PayloadEnd || iso.PayloadEnd > size))
            std::abort();
    }
    return 0;
}
