// SPDX-License-Identifier: GPL-3.0-or-later
// TDetector: the start signatures and the second-chance signatures of one
// catalogue compiled as two sets; the program's own detector
// (PrepareDetection) is the start set.
#include <gtest/gtest.h>

#include <random>

#include "catalogue/DataStorage.h"
#include "detection/FileDetection.h"

namespace {

constexpr uint32_t SectorSize = 512;
using TScripts = TDetector::TScripts;

struct FormatRow {
    const char* title;
    int32_t order;
    bool search;
    const char* scanBytes;
    const char* structure;
    const char* secondChance;
    const char* secondChanceStructure;
};

void Fill(TFormatsList& list, const std::vector<FormatRow>& rows)
{
    for (const FormatRow& s : rows) {
        auto f = std::make_unique<TFormat>();
        f->Title = s.title;
        f->Order = s.order;
        f->Search = s.search;
        f->ScanBytes = s.scanBytes;
        f->Structure = s.structure;
        f->SecondChance = s.secondChance;
        f->SecondChanceStructure = s.secondChanceStructure;
        f->FilePrefix = std::string("p-") + s.title;
        f->FileExtension = std::string("e-") + s.title;
        list.Add(std::move(f));
    }
    list.SortByOrder();
}

std::vector<uint8_t> Sector(std::initializer_list<std::pair<size_t, uint8_t>> bytes)
{
    std::vector<uint8_t> s(SectorSize, 0xAA);
    for (auto [at, b] : bytes)
        s[at] = b;
    return s;
}

// "title/structure" of the format found, "" for none.
std::string Found(const TDetector& detector, const std::vector<uint8_t>& sector)
{
    const TDetectedFormat* f = detector.Detect(sector.data(), static_cast<uint32_t>(sector.size()));
    if (!f)
        return "";
    EXPECT_EQ(f->Prefix, "p-" + f->Title);
    EXPECT_EQ(f->Extension, "e-" + f->Title);
    return f->Title + "/" + f->Structure;
}

class Detector : public ::testing::Test {
protected:
    void TearDown() override
    {
        DataStorage.reset();
        PrepareDetection(); // leaves no compiled scripts behind
    }
};

} // namespace

// One catalogue, both sets. A format takes part in the second-chance set only
// with a SecondChance script and a tick; what it finds is followed by its
// SecondChanceStructure, or its Structure when that is empty. The start set
// reads neither key.
TEST_F(Detector, EachSetCompilesItsOwnScriptOfTheSearchedFormats)
{
    TFormatsList list;
    Fill(list, {
                   {"A", 10, true, "0=#1", "riff", "0=#2", "riff-chunks"},
                   {"B", 20, true, "0=#3", "isobmff", "", ""},
                   {"C", 30, false, "0=#4", "", "0=#4", ""},
                   {"D", 40, true, "0=#5", "mpeg-ps", "0=#6\r\n1=#7,2=#7", ""},
                   {"E", 5, true, "9=#9", "", "0=#2,1=#9", "dv"},
                   {"F", 50, true, "", "", "0=#8", "flv"},
               });
    TDetector starts, second;
    starts.Prepare(list, TScripts::Starts);
    second.Prepare(list, TScripts::SecondChance);
    EXPECT_FALSE(starts.Empty());
    EXPECT_FALSE(second.Empty());

    struct Case {
        std::vector<uint8_t> sector;
        const char* start;
        const char* secondLook;
    };
    const Case cases[] = {
        {Sector({{0, 1}}), "A/riff", ""},
        {Sector({{0, 2}}), "", "A/riff-chunks"},
        {Sector({{0, 2}, {1, 9}}), "", "E/dv"},      // lower Order first, as in the start set
        {Sector({{0, 3}}), "B/isobmff", ""},         // no SecondChance: not in the second look
        {Sector({{0, 4}}), "", ""},                  // not searched: in neither
        {Sector({{0, 5}}), "D/mpeg-ps", ""},
        {Sector({{0, 6}}), "", "D/mpeg-ps"},         // no SecondChanceStructure: its Structure
        {Sector({{0, 0}, {1, 7}, {2, 7}}), "", "D/mpeg-ps"}, // the second line
        {Sector({{0, 8}}), "", "F/flv"},             // an empty start script leaves the second look
        {Sector({{9, 9}}), "E/", ""},
        {Sector({}), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("start ") + c.start + ", second look " + c.secondLook);
        EXPECT_EQ(Found(starts, c.sector), c.start);
        EXPECT_EQ(Found(second, c.sector), c.secondLook);
    }
    for (int i = 0; i < list.Count(); ++i)
        EXPECT_EQ(list[i]->LineCount, list[i]->GetLineCount()) << list[i]->Title;
}

// Empty(): no line of the set can ever match.
TEST_F(Detector, EmptyWhenNoLineOfTheSetCanMatch)
{
    EXPECT_TRUE(TDetector().Empty());
    const std::vector<uint8_t> any = Sector({{0, 1}});
    EXPECT_EQ(TDetector().Detect(any.data(), SectorSize), nullptr);

    struct Case {
        const char* what;
        std::vector<FormatRow> formats;
        bool startsEmpty;
        bool secondEmpty;
    };
    const std::vector<Case> cases = {
        {"no formats", {}, true, true},
        {"no key", {{"A", 1, true, "0=#1", "", "", ""}}, false, true},
        {"a key", {{"A", 1, true, "0=#1", "", "0=#1", ""}}, false, false},
        {"a key, not searched", {{"A", 1, false, "0=#1", "", "0=#1", ""}}, true, true},
        {"a key of blanks and line breaks", {{"A", 1, true, "0=#1", "", " \r\n\r\n ", "riff"}}, false, true},
        {"a key whose last test is skipped", {{"A", 1, true, "0=#1", "", "0=#1,1=x", ""}}, false, true},
        {"a key that stops detection", {{"A", 1, true, "0=#1", "", "0=#zz", ""}}, false, true},
        {"only the key", {{"A", 1, true, "", "", "0=#1", ""}}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TFormatsList list;
        Fill(list, c.formats);
        TDetector starts, second;
        starts.Prepare(list, TScripts::Starts);
        second.Prepare(list, TScripts::SecondChance);
        EXPECT_EQ(starts.Empty(), c.startsEmpty);
        EXPECT_EQ(second.Empty(), c.secondEmpty);
    }

    // Prepared again from a catalogue without keys, a set is empty again; a
    // detector moved from keeps what it compiled.
    TFormatsList with, without;
    Fill(with, {{"A", 1, true, "0=#1", "", "0=#1", ""}});
    Fill(without, {{"A", 1, true, "0=#1", "", "", ""}});
    TDetector second;
    second.Prepare(with, TScripts::SecondChance);
    TDetector moved = std::move(second);
    EXPECT_FALSE(moved.Empty());
    EXPECT_NE(moved.Detect(any.data(), SectorSize), nullptr);
    moved.Prepare(without, TScripts::SecondChance);
    EXPECT_TRUE(moved.Empty());
    EXPECT_EQ(moved.Detect(any.data(), SectorSize), nullptr);
}

// Random scripts: the second-chance set of a catalogue finds exactly what the
// start set finds in the same catalogue with each SecondChance script put in
// place of its ScanBytes (the start set is checked against the step-by-step
// detection in FileDetectionTest), and adding the keys changes nothing in
// the start set.
TEST_F(Detector, SecondChanceSetMatchesAsTheStartSetWouldAndLeavesItAlone)
{
    std::mt19937 rng(4242);
    int secondLookMatches = 0;
    auto pick = [&](std::initializer_list<const char*> xs) { return *(xs.begin() + rng() % xs.size()); };
    auto script = [&] {
        std::string s;
        const int lines = static_cast<int>(rng() % 4);
        for (int l = 0; l < lines; ++l) {
            if (l > 0)
                s += pick({"\r\n", "\r", "\n"});
            const int tests = static_cast<int>(rng() % 4);
            for (int t = 0; t < tests; ++t)
                s += std::string(t > 0 ? "," : "") + pick({"0", "1", "2", "511", "512", "w"}) + pick({"=#", "=", "=t#"}) +
                     pick({"0", "1", "2", "$FF", "z"});
        }
        return s;
    };
    for (int round = 0; round < 200; ++round) {
        const int formats = round % 10 == 0 ? 70 : 1 + static_cast<int>(rng() % 5);
        TFormatsList plain, keyed, swapped;
        for (int f = 0; f < formats; ++f) {
            const std::string title = "F" + std::to_string(f), scan = script(), second = script();
            const auto order = static_cast<int32_t>(f * 7919 % 1009); // distinct: no two swap at a sort
            const bool search = rng() % 5 != 0;
            const FormatRow rows[] = {
                {title.c_str(), order, search, scan.c_str(), "", "", ""},
                {title.c_str(), order, search, scan.c_str(), "", second.c_str(), rng() % 2 ? "riff" : ""},
                {title.c_str(), order, search, second.c_str(), "", "", ""},
            };
            Fill(plain, {rows[0]});
            Fill(keyed, {rows[1]});
            Fill(swapped, {rows[2]});
        }
        TDetector plainStarts, keyedStarts, keyedSecond, swappedStarts;
        plainStarts.Prepare(plain, TScripts::Starts);
        keyedStarts.Prepare(keyed, TScripts::Starts);
        keyedSecond.Prepare(keyed, TScripts::SecondChance);
        swappedStarts.Prepare(swapped, TScripts::Starts);
        EXPECT_EQ(keyedSecond.Empty(), swappedStarts.Empty());
        for (int s = 0; s < 60; ++s) {
            std::vector<uint8_t> sector(SectorSize);
            for (auto& b : sector)
                b = static_cast<uint8_t>(rng() % 3);
            auto title = [&](const TDetector& d) {
                const TDetectedFormat* f = d.Detect(sector.data(), SectorSize);
                return f ? f->Title : std::string("-");
            };
            ASSERT_EQ(title(keyedStarts), title(plainStarts)) << "round " << round;
            ASSERT_EQ(title(keyedSecond), title(swappedStarts)) << "round " << round;
            secondLookMatches += title(keyedSecond) != "-" ? 1 : 0;
        }
    }
    // Sectors of bytes 0-2 against tests of bytes 0-2: many match.
    EXPECT_GT(secondLookMatches, 500);
}

// The program's detector is the start set of DataStorage: the keys change
// nothing in DetectFileStart and DetectFileStartFormat, and the walker it
// names is the format's Structure.
TEST_F(Detector, PrepareDetectionFillsTheProgramsDetectorWithTheStartSet)
{
    DataStorage = std::make_unique<TDataStorage>();
    Fill(DataStorage->Formats, {
                                   {"A", 2, true, "0=#1", "riff", "0=#2", "riff-chunks"},
                                   {"B", 1, true, "0=#2,1=#2", "", "0=#1", "mpeg-ts"},
                               });
    PrepareDetection();
    const auto one = Sector({{0, 1}}), two = Sector({{0, 2}}), twoTwo = Sector({{0, 2}, {1, 2}});
    const TDetectedFormat* a = DetectFileStartFormat(one.data(), SectorSize);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Title + "/" + a->Structure, "A/riff");
    EXPECT_EQ(PreparedDetector().Detect(one.data(), SectorSize), a);
    EXPECT_EQ(DetectFileStartFormat(two.data(), SectorSize), nullptr);
    const TDetectedFormat* b = DetectFileStartFormat(twoTwo.data(), SectorSize);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Title + "/" + b->Structure, "B/");
    std::string prefix = "unchanged", extension = "unchanged";
    EXPECT_FALSE(DetectFileStart(two.data(), SectorSize, prefix, extension));
    EXPECT_EQ(prefix + extension, "unchangedunchanged");
    EXPECT_TRUE(DetectFileStart(one.data(), SectorSize, prefix, extension));
    EXPECT_EQ(prefix + " " + extension, "p-A e-A");

    // Without a catalogue the program's detector finds nothing.
    DataStorage.reset();
    PrepareDetection();
    EXPECT_TRUE(PreparedDetector().Empty());
    EXPECT_EQ(DetectFileStartFormat(one.data(), SectorSize), nullptr);
}
