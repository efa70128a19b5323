// SPDX-License-Identifier: GPL-3.0-or-later
// The notes on a signature script: each line's verdict and what makes a test
// skipped, never passing, or ending a sector's detection; and that each
// verdict is what detection does with the line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue/DataStorage.h"
#include "catalogue/ScriptSyntax.h"
#include "detection/FileDetection.h"
#include "detection/ScriptCheck.h"

namespace {

// Each case runs one script through DescribeScriptLines and expects exactly its list of notes, in
// order. An empty or whitespace-only script gives a single note, not one per line. LF, CR and CRLF
// each end a line. A trailing comma adds no test. All the skipped tests of one line share a single
// sentence.
TEST(ScriptCheck, NotesSayWhatEachLineDoes)
{
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        std::string script;
        V notes;
    };
    const std::vector<Case> cases = {
        {"empty", "", V{"The script has no lines, so this format never matches."}},
        {"blank", " \r\n ", V{"The script has no lines, so this format never matches."}},
        {"good lines, any break, words between = and #, low-8-bit values", "0=#$52,1=#$49\n2=R#-1\r511=#0x0A",
         V{"Line 1 reads correctly (2 tests).", "Line 2 reads correctly (1 test).", "Line 3 reads correctly (1 test)."}},
        {"an empty line between two", "0=#1\r\n\r\n1=#2",
         V{"Line 1 reads correctly (1 test).", "Line 2 is empty and never matches.", "Line 3 reads correctly (1 test)."}},
        {"a comma at the end gives no test", "0=#1,", V{"Line 1 reads correctly (1 test)."}},
        {"offset not a number", "0=#1,x=5,1=#2",
         V{"Line 1: test \"x=5\": the offset \"x\" is not a number, so every sector that reaches it "
           "counts as no file start; the tests after it are never reached."}},
        {"value not a number", "1=#$5G",
         V{"Line 1: test \"1=#$5G\": the value \"$5G\" is not a number, so every sector "
           "that reaches it counts as no file start; it tests no byte and never matches."}},
        {"no # is skipped; last, it keeps the line from matching", "5=x,0=#1\n0=#1,5=x",
         V{"Line 1: test \"5=x\" has no \"#\" before its value and is skipped.",
           "Line 2: test \"5=x\" has no \"#\" before its value and is skipped; as the last test it "
           "keeps the line from matching."}},
        {"no = is skipped, an empty test too", "abc,,0=#1",
         V{"Line 1: test \"abc\" has no \"=\" and is skipped; an empty test is skipped."}},
        {"offsets outside a sector", "-1=#0\n512=#0\n0=#256",
         V{"Line 1: test \"-1=#0\": the offset -1 lies before the sector, so the line never matches.",
           "Line 2: test \"512=#0\": the offset 512 lies past the end of a 512-byte sector, so the line "
           "matches only on media with larger sectors.",
           "Line 3: test \"0=#256\": only the low 8 bits of 256 count; the byte tested is $00."}},
    };
    // The trace labels a failure with the case's description, since two differing note lists alone
    // would not say which case they came from.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DescribeScriptLines(c.script), c.notes);
    }
}

// What a line does to a sector that satisfies every test it can read.
enum class Verdict { Passes, NeverPasses, LargerSectorsOnly, StopsDetection };

// Verdicts are compared by name so that a mismatch prints words in the failure message. The final
// return is reached only for a value outside the four enumerators.
const char* Name(Verdict v)
{
    switch (v) {
    case Verdict::Passes: return "passes";
    case Verdict::NeverPasses: return "never passes";
    case Verdict::LargerSectorsOnly: return "passes only on larger sectors";
    case Verdict::StopsDetection: return "stops detection";
    }
    return "?";
}

// The phrase checks run in order because one note can carry several phrases. An unreadable value's
// note says both "counts as no file start" and "never matches", and it must count as stopping
// detection, so that phrase is tested first. A note with none of the phrases, such as "reads
// correctly" or a low-8-bit remark, counts as passing.
Verdict FromNote(const std::string& note)
{
    if (note.find("counts as no file start") != std::string::npos)
        return Verdict::StopsDetection;
    // A skipped test blocks its line only when it is last, and only then does its note say "keeps
    // the line from matching". A skipped test elsewhere falls through to Passes.
    if (note.find("never matches") != std::string::npos || note.find("keeps the line from matching") != std::string::npos)
        return Verdict::NeverPasses;
    if (note.find("larger sectors") != std::string::npos)
        return Verdict::LargerSectorsOnly;
    return Verdict::Passes;
}

// Detection with the line as the only line of format "A" and, tried after
// it, format "B" whose line matches every sector made here: "A" means the
// line matched, "B" that it did not (detection went on), nothing that it
// stopped detection.
class NotesAgreeWithDetection : public ::testing::Test {
protected:
    // Format B matches any sector holding $5A at offset 100. That offset must lie inside every
    // sector size Run is given, and no table line may write there, or the line's own bytes would
    // hide B's match.
    static constexpr uint32_t Marker = 100; // no line of the table tests this offset
    void SetUp() override { DataStorage = std::make_unique<TDataStorage>(); }
    // The catalogue is reset and detection is prepared again, so the formats built here do not
    // leak into later tests.
    void TearDown() override
    {
        DataStorage.reset();
        PrepareDetection();
    }

    // Builds a two-format catalogue with the line as format A and the marker line as format B,
    // prepares detection, and builds a sector that satisfies A's readable tests. It returns the
    // prefix of the format detected, or an empty string when DetectFileStart returns false.
    static std::string Run(const std::string& line, uint32_t sectorSize)
    {
        DataStorage = std::make_unique<TDataStorage>();
        // B has Order 1 and A has Order 0, so B is only the fallback tried after A. The prefix,
        // title and extension are all the letter.
        for (const auto& [prefix, script, order] :
             {std::tuple{"A", line, 0}, std::tuple{"B", std::to_string(Marker) + "=#$5A", 1}}) {
            auto f = std::make_unique<TFormat>();
            f->Title = f->FilePrefix = f->FileExtension = prefix;
            f->ScanBytes = script;
            f->Order = order;
            f->Search = true;
            DataStorage->Formats.Add(std::move(f));
        }
        // Preparation runs on every call because each call replaces the whole catalogue.
        PrepareDetection();

        // The sector the line's readable tests ask for, up to the first test
        // that stops detection.
        std::vector<uint8_t> sector(sectorSize, 0);
        sector[Marker] = 0x5A;
        // The probe format is used only to split the line into its tests.
        TFormat probe;
        probe.ScanBytes = line;
        for (const std::string& test : probe.GetLineTests(0)) {
            const TScriptTest parsed = ParseScriptTest(test);
            // Tests after the first one that stops detection are left unwritten, since detection
            // never reaches them.
            if (parsed.StopsDetection())
                break;
            // Only compare tests whose offset fits this sector size write a byte, and the cast
            // keeps the low 8 bits. For example, "0=#338" writes 82, and "512=#0" writes nothing
            // in a 512-byte sector but writes offset 512 in an 8192-byte one.
            if (parsed.Kind == TScriptTestKind::Compare && parsed.Offset >= 0 &&
                static_cast<uint32_t>(parsed.Offset) < sectorSize)
                sector[static_cast<size_t>(parsed.Offset)] = static_cast<uint8_t>(parsed.Value);
        }
        std::string prefix, extension;
        return DetectFileStart(sector.data(), sectorSize, prefix, extension) ? prefix : "";
    }

    // The common sector size decides the verdict. Nothing detected means the line stops detection,
    // A means it passes, and B means A did not match. In that last case the 8192-byte run
    // separates the two remaining verdicts. For example, "512=#0" gives B, then A, so it is
    // LargerSectorsOnly, while "-1=#0" gives B twice, so it is NeverPasses.
    static Verdict Detected(const std::string& line)
    {
        const std::string small = Run(line, CommonSectorSize);
        const std::string large = Run(line, 8192);
        if (small.empty())
            return Verdict::StopsDetection;
        if (small == "A")
            return Verdict::Passes;
        return large == "A" ? Verdict::LargerSectorsOnly : Verdict::NeverPasses;
    }
};

// The whole table is described as one CRLF-joined script, so note i belongs to table line i. Each
// line is then run alone through detection, and the note's verdict must name the same outcome.
TEST_F(NotesAgreeWithDetection, OnEveryLineOfTheTable)
{
    const std::vector<std::string> script = {
        "0=#$52,1=#$49,2=#$46,3=#$46,8=#$41,9=#$56",
        "0=#1,",
        "2=R#-1",
        "0=magic#1,5=x=y#3",
        "0x10=#1,$10=#1,x10=#1,16=#1",
        "0=#338",
        "0=#$1FF",
        "0=#-129",
        " 4 = # 7 ",
        "5=x,0=#1",
        "0=#1,5=x",
        "abc,,0=#1",
        "0=#1,abc",
        ",",
        "x=5",
        "0=#1,x=5,1=#2",
        "1=#$5G",
        "0=#1,1=#",
        "=#1",
        "2147483648=#1",
        "-1=#0",
        "0=#1,-2147483648=#1",
        "$FFFFFFFF=#0",
        "512=#0",
        "0=#1,4095=#9",
        "4096=#0",
        "511=#0x0A",
        "1=#\t0X41\v",
    };
    std::string joined;
    for (const std::string& line : script)
        joined += line + "\r\n";
    const std::vector<std::string> notes = DescribeScriptLines(joined);
    // ASSERT rather than EXPECT: the loop indexes notes by table position, so a count mismatch
    // must end the test before it reads out of range.
    ASSERT_EQ(notes.size(), script.size());
    for (size_t i = 0; i < script.size(); ++i) {
        // The trace shows both the line and its note, so a disagreement can be read without
        // rerunning.
        SCOPED_TRACE(script[i] + "  /  " + notes[i]);
        const Verdict said = FromNote(notes[i]);
        const Verdict done = Detected(script[i]);
        EXPECT_EQ(Name(said), std::string(Name(done)));
    }
}

} // namespace
