// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <random>

#include "catalogue/DataStorage.h"
#include "detection/FileDetection.h"
#include "support/ReferenceDetection.h"

namespace {

constexpr uint32_t SectorSize = 512;

class FileDetection : public ::testing::Test {
protected:
    void SetUp() override { DataStorage = std::make_unique<TDataStorage>(); }
    void TearDown() override
    {
        DataStorage.reset();
        PrepareDetection(); // leaves no compiled scripts behind
    }

    TFormat* Add(const std::string& script, int32_t order = 0, bool search = true, const std::string& ext = "")
    {
        auto f = std::make_unique<TFormat>();
        f->ScanBytes = script;
        f->Order = order;
        f->Search = search;
        f->FilePrefix = "p" + std::to_string(DataStorage->Formats.Count());
        f->FileExtension = ext.empty() ? "e" + std::to_string(DataStorage->Formats.Count()) : ext;
        TFormat* raw = f.get();
        DataStorage->Formats.Add(std::move(f));
        return raw;
    }

    // Extension of the detected format, "" for no start; checks the outputs
    // stay untouched on "no start" and that the reference agrees.
    static std::string Detect(const std::vector<uint8_t>& sector)
    {
        std::string prefix = "unchanged", ext = "unchanged";
        const bool found = DetectFileStart(sector.data(), static_cast<uint32_t>(sector.size()), prefix, ext);
        std::string rp = "unchanged", re = "unchanged";
        EXPECT_EQ(ReferenceDetect(sector.data(), static_cast<uint32_t>(sector.size()), rp, re), found);
        EXPECT_EQ(ext, re);
        EXPECT_EQ(prefix, rp);
        if (!found) {
            EXPECT_EQ(prefix, "unchanged");
            EXPECT_EQ(ext, "unchanged");
            return "";
        }
        return ext;
    }

    static std::vector<uint8_t> Sector(std::initializer_list<std::pair<size_t, uint8_t>> bytes, size_t size = SectorSize)
    {
        std::vector<uint8_t> s(size, 0xAA);
        for (auto [at, b] : bytes)
            s[at] = b;
        return s;
    }
};

} // namespace

TEST_F(FileDetection, EvaluatesScriptsTestByTest)
{
    struct Case {
        const char* script;
        std::initializer_list<std::pair<size_t, uint8_t>> bytes;
        bool match;
    };
    const Case cases[] = {
        {"0=#$52,1=#$49", {{0, 0x52}, {1, 0x49}}, true},
        {"0=#$52,1=#$49", {{0, 0x52}, {1, 0x48}}, false},
        {"0=#338", {{0, 0x52}}, true},                 // only the low 8 bits count
        {"0=#-1", {{0, 0xFF}}, true},
        {"0=#$1FF", {{0, 0xFF}}, true},
        {"0x10=#1,$10=#1,x10=#1,16=#1", {{16, 1}}, true},
        {"0=#1,", {{0, 1}}, true},                      // a comma at the end adds no test
        {"0=magic#1", {{0, 1}}, true},                  // text between = and # is ignored
        {"0=#1,5=x=y#3", {{0, 1}, {5, 3}}, true},       // so is a second =
        {"0=#1,5=nothing", {{0, 1}}, false},            // a last test without # never matches
        {"0=#1,nothing", {{0, 1}}, false},              // nor one without =
        {"0=#1,5=nothing,1=#2", {{0, 1}, {1, 2}}, true},// in the middle it is skipped
        {"0=#1,,1=#2", {{0, 1}, {1, 2}}, true},         // an empty test is skipped
        {",0=#1", {{0, 1}}, true},
        {"  0 = x # 1 ", {{0, 1}}, true},               // blanks around the numbers
        {"0=#1 2", {{0, 1}}, false},                    // a blank inside a number
        {"511=#7", {{511, 7}}, true},
        {"512=#$AA", {}, false},                        // outside the sector: never passes
        {"-1=#$AA", {}, false},
        {"$FFFFFFFF=#$AA", {}, false},
        {"", {}, false},
        {"   \r\n  ", {}, false},
        {"\r\n\r\n,\r\n", {}, false},
        {"9=#9\r0=#1", {{0, 1}}, true},                 // CR alone separates lines
        {"9=#9\n0=#1", {{0, 1}}, true},                 // and LF alone
        {"9=#9\r\n\r\n0=#1", {{0, 1}}, true},
    };
    for (const Case& c : cases) {
        SetUp();
        Add(c.script, 0, true, "hit");
        PrepareDetection();
        EXPECT_EQ(Detect(Sector(c.bytes)), c.match ? "hit" : "") << '"' << c.script << '"';
    }
}

TEST_F(FileDetection, MalformedNumbersEndOnlyTheSectorsThatReachThem)
{
    // Format 0's second line aborts detection where its first test passes;
    // format 1 would match every sector whose byte 0 is 5.
    Add("0=#9\r\n0=#5,1=#$ZZ", 1);
    Add("0=#5", 2, true, "later");
    PrepareDetection();
    EXPECT_EQ(Detect(Sector({{0, 5}, {1, 0}})), "");     // reached: the sector counts as no start
    EXPECT_EQ(Detect(Sector({{0, 9}})), "e0");           // first line matches before the bad test
    EXPECT_EQ(Detect(Sector({{0, 6}})), "");
    // The next sector is tested afresh.
    SetUp();
    Add("0=#1,word=#2", 1);
    Add("0=#1,2=#2", 2);
    Add("0=#3,x=5", 3, true, "skipped value");            // bad offset fails even without #
    Add("1=#3,5=x", 4, true, "skipped test");             // a bad value behind no # is never read
    PrepareDetection();
    EXPECT_EQ(Detect(Sector({{0, 1}, {2, 2}})), "");
    EXPECT_EQ(Detect(Sector({{0, 2}, {2, 2}})), "");
    EXPECT_EQ(Detect(Sector({{0, 3}})), "");
    EXPECT_EQ(Detect(Sector({{0, 0}, {1, 3}})), "");      // its last test is skipped: no match
    SetUp();
    Add("5=x,1=#3", 4, true, "hit");
    PrepareDetection();
    EXPECT_EQ(Detect(Sector({{1, 3}})), "hit");
}

TEST_F(FileDetection, FirstMatchingFormatInOrderWins)
{
    Add("0=#1", 5, true, "five");
    Add("0=#1", 2, true, "two");
    Add("0=#1", 1, false, "not searched");
    Add("0=#1,1=#1\r\n0=#1", 3, true, "three");
    PrepareDetection();
    EXPECT_EQ(Detect(Sector({{0, 1}})), "two");
    EXPECT_EQ(DataStorage->Formats[0]->Order, 1); // sorted for the run
    for (int i = 0; i < DataStorage->Formats.Count(); ++i) {
        EXPECT_TRUE(DataStorage->Formats[i]->Prepared);
        EXPECT_EQ(DataStorage->Formats[i]->LineCount, DataStorage->Formats[i]->GetLineCount());
    }

    SetUp();
    Add("0=#1", 0, true, "A");
    Add("0=#1", 0, true, "B");
    PrepareDetection(); // equal orders swap at every sort
    EXPECT_EQ(Detect(Sector({{0, 1}})), "B");
    PrepareDetection();
    EXPECT_EQ(Detect(Sector({{0, 1}})), "A");
}

TEST_F(FileDetection, SectorsOfOtherSizesAreReadWithinBounds)
{
    Add("0=#1,1000=#2", 0, true, "far");
    Add("0=#1", 1, true, "near");
    PrepareDetection();
    EXPECT_EQ(Detect(Sector({{0, 1}, {1000, 2}}, 2048)), "far");
    EXPECT_EQ(Detect(Sector({{0, 1}}, 512)), "near");
    const std::vector<uint8_t> empty;
    std::string p, e;
    EXPECT_FALSE(DetectFileStart(empty.data(), 0, p, e));
}

TEST_F(FileDetection, EveryLineOfALargeCatalogueIsReached)
{
    // 200 formats, each with a line on byte 0 and one on byte 300.
    for (int i = 0; i < 200; ++i)
        Add("0=#" + std::to_string(i) + ",1=#7\r\n300=#" + std::to_string(i) + ",301=#8", i, true,
            std::to_string(i));
    PrepareDetection();
    for (int i : {0, 63, 64, 127, 128, 199}) {
        EXPECT_EQ(Detect(Sector({{0, static_cast<uint8_t>(i)}, {1, 7}})), std::to_string(i));
        EXPECT_EQ(Detect(Sector({{300, static_cast<uint8_t>(i)}, {301, 8}})), std::to_string(i));
    }
}

TEST_F(FileDetection, FileEndIsNeverDetected)
{
    Add("0=#1");
    PrepareDetection();
    const auto s = Sector({{0, 1}});
    std::string p = "x", e = "y";
    EXPECT_FALSE(DetectFileEnd(s.data(), SectorSize, p, e));
    EXPECT_EQ(p + e, "xy");
}

// Random scripts over a small alphabet of offsets, values and malformed
// pieces, random sectors biased towards matching: the compiled detection and
// the step-by-step one agree on every sector.
TEST_F(FileDetection, CompiledDetectionAgreesWithStepByStepOnRandomScripts)
{
    std::mt19937 rng(1215);
    auto pick = [&](std::initializer_list<const char*> xs) { return *(xs.begin() + rng() % xs.size()); };
    for (int round = 0; round < 400; ++round) {
        SetUp();
        // Now and then enough lines to need more than one 64-bit line set.
        const int formats = round % 10 == 0 ? 60 : 1 + static_cast<int>(rng() % 5);
        for (int f = 0; f < formats; ++f) {
            std::string script;
            const int lines = static_cast<int>(rng() % 4);
            for (int l = 0; l < lines; ++l) {
                if (l > 0)
                    script += pick({"\r\n", "\r", "\n", "\r\n\r\n"});
                const int tests = static_cast<int>(rng() % 5);
                for (int t = 0; t < tests; ++t) {
                    if (t > 0)
                        script += ",";
                    script += pick({"0", "1", "2", "$1", "x0", "511", "512", "-1", "w", "", " 1 "});
                    script += pick({"=#", "=", "=#", "=t#", "", "=#"});
                    script += pick({"0", "1", "2", "257", "$FF", "-255", "z", "1 2", ""});
                }
                if (rng() % 6 == 0)
                    script += ",";
            }
            Add(script, static_cast<int32_t>(rng() % 3), rng() % 5 != 0);
        }
        PrepareDetection();
        for (int s = 0; s < 60; ++s) {
            std::vector<uint8_t> sector(SectorSize);
            for (auto& b : sector)
                b = static_cast<uint8_t>(rng() % 3);
            sector[511] = static_cast<uint8_t>(rng() % 3);
            Detect(sector); // asserts agreement
            if (HasFailure())
                return;
        }
    }
}
