// SPDX-License-Identifier: GPL-3.0-or-later
// Any script compiles without harm, and the compiled detection agrees with
// the test-by-test evaluation on sectors made from the same input.
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/DataStorage.h"
#include "detection/FileDetection.h"
#include "support/ReferenceDetection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Input: script bytes, then a 0xFF byte, then bytes that seed the sectors.
    const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0xFF, size));
    const size_t scriptSize = split ? static_cast<size_t>(split - data) : size;
    const std::string script(reinterpret_cast<const char*>(data), scriptSize);

    DataStorage = std::make_unique<TDataStorage>();
    for (int i = 0; i < 2; ++i) {
        auto f = std::make_unique<TFormat>();
        f->ScanBytes = i == 0 ? script : "0=#0";
        f->Search = true;
        f->Order = i;
        f->FileExtension = std::to_string(i);
        DataStorage->Formats.Add(std::move(f));
    }
    PrepareDetection();

    std::vector<uint8_t> sector(512, 0);
    const uint8_t* seed = split ? split + 1 : data + size;
    const size_t seedSize = static_cast<size_t>(data + size - seed);
    for (int round = 0; round < 4; ++round) {
        for (size_t i = 0; i < sector.size(); ++i)
            sector[i] = seedSize ? static_cast<uint8_t>(seed[(i + round) % seedSize] + round) : static_cast<uint8_t>(round);
        std::string p1, e1, p2, e2;
        const bool a = DetectFileStart(sector.data(), 512, p1, e1);
        const bool b = ReferenceDetect(sector.data(), 512, p2, e2);
        if (a != b || e1 != e2)
            __builtin_trap();
    }
    return 0;
}
