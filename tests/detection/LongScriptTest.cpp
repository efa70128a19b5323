// SPDX-License-Identifier: GPL-3.0-or-later
// A signature script of hundreds of thousands of lines is prepared whole:
// every line takes part in detection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue/DataStorage.h"
#include "detection/FileDetection.h"

namespace {

constexpr uint32_t Lines = 200000;
constexpr uint32_t SectorSize = 512;

// Line i tests bytes 1..3 for the three bytes of i, after byte 0 for $AB.
std::string LineOf(uint32_t i)
{
    return "0=#$AB,1=#" + std::to_string(i & 0xFF) + ",2=#" + std::to_string((i >> 8) & 0xFF) + ",3=#" +
           std::to_string(i >> 16);
}

std::vector<uint8_t> SectorOf(uint32_t i)
{
    std::vector<uint8_t> sector(SectorSize, 0);
    sector[0] = 0xAB;
    sector[1] = static_cast<uint8_t>(i);
    sector[2] = static_cast<uint8_t>(i >> 8);
    sector[3] = static_cast<uint8_t>(i >> 16);
    return sector;
}

TEST(LongScript, EveryLineOfATwoHundredThousandLineScriptIsReached)
{
    DataStorage = std::make_unique<TDataStorage>();
    std::string script;
    for (uint32_t i = 0; i < Lines; ++i)
        script += LineOf(i) + "\r\n";
    auto f = std::make_unique<TFormat>();
    f->ScanBytes = std::move(script);
    f->Search = true;
    f->FilePrefix = "long";
    TFormat* format = f.get();
    DataStorage->Formats.Add(std::move(f));
    // A format tried after it, to show detection goes on past the long script.
    auto after = std::make_unique<TFormat>();
    after->ScanBytes = "0=#$CD";
    after->Search = true;
    after->Order = 1;
    after->FilePrefix = "after";
    DataStorage->Formats.Add(std::move(after));

    PrepareDetection();
    EXPECT_EQ(format->LineCount, static_cast<int32_t>(Lines));

    // Lines spread over the whole script, the first and the last among them;
    // each sector matches its own line only.
    for (uint32_t i = 0; i < Lines; i += Lines / 97 + 1) {
        for (const uint32_t line : {i, Lines - 1 - i}) {
            SCOPED_TRACE(line);
            std::string prefix, extension;
            EXPECT_TRUE(DetectFileStart(SectorOf(line).data(), SectorSize, prefix, extension));
            EXPECT_EQ(prefix, "long");
        }
    }
    std::string prefix = "none", extension;
    EXPECT_FALSE(DetectFileStart(SectorOf(Lines).data(), SectorSize, prefix, extension)); // no such line
    EXPECT_EQ(prefix, "none");
    std::vector<uint8_t> other(SectorSize, 0);
    other[0] = 0xCD;
    EXPECT_TRUE(DetectFileStart(other.data(), SectorSize, prefix, extension));
    EXPECT_EQ(prefix, "after");

    DataStorage.reset();
    PrepareDetection();
}

} // namespace
