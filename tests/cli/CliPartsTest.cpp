// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of corvalen-cli that work without a terminal or a drive: the
// option parser, the progress line and the sector-range source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "cli/CliObserver.h"
#include "cli/CliOptions.h"
#include "cli/RangeSource.h"

namespace {

// A short name for the parser, so every test calls it the same way.
TCliAction Parse(const std::vector<std::string>& args, TCliOptions& opts, std::string& error)
{
    return ParseCliOptions(args, opts, error);
}

// Brackets around each argument make empty arguments, and ones holding spaces, visible in failure
// messages.
std::string Joined(const std::vector<std::string>& args)
{
    std::string s;
    for (const std::string& a : args)
        s += "[" + a + "] ";
    return s;
}

// Every spelling of the same command line gives the same options: long
// options with the value apart or after "=", short ones apart, attached or
// clustered, the source after "--" even when it looks like an option.
TEST(CliOptions, EverySpellingOfAnOptionParsesTheSame)
{
    // These are the options every spelling must produce. Source starts with "-", so only "--" can
    // make it an operand.
    TCliOptions expected;
    expected.Source = "-weird.img";
    expected.Out = "dest dir";
    expected.HaveOut = true;
    expected.Catalogue = "c.ini";
    expected.Formats = "avi,mov";
    expected.AllFormats = expected.ListFormats = expected.Quiet = expected.NoSecondLook = expected.OriginalNames = expected.ReadInline = true;
    expected.HaveSectors = true;
    expected.Sectors = 64;
    expected.HaveRetries = true;
    expected.Retries = 3;
    expected.HaveFrom = true;
    expected.From = 100;
    expected.HaveTo = true;
    expected.To = 200;
    // The spellings differ in order and form. The cluster "-alqs64" sets three flags and the
    // sector count in one argument.
    const std::vector<std::vector<std::string>> spellings = {
        {"--out", "dest dir", "--catalogue", "c.ini", "--formats", "avi,mov", "--all-formats", "--list-formats",
         "--sectors", "64", "--retries", "3", "--from", "100", "--to", "200", "--no-second-look", "--original-names",
         "--quiet", "--read-inline", "--", "-weird.img"},
        {"--out=dest dir", "--catalogue=c.ini", "--formats=avi,mov", "--all-formats", "--list-formats", "--sectors=64",
         "--retries=3", "--from=100", "--to=200", "--quiet", "--original-names", "--no-second-look", "--read-inline", "--", "-weird.img"},
        {"-o", "dest dir", "-c", "c.ini", "-f", "avi,mov", "-a", "-l", "-s", "64", "-r", "3", "--from", "100", "--to",
         "200", "-q", "--no-second-look", "--original-names", "--read-inline", "--", "-weird.img"},
        {"-odest dir", "-cc.ini", "-favi,mov", "-alqs64", "-r3", "--original-names", "--to=200", "--from=100",
         "--no-second-look", "--read-inline", "--", "-weird.img"},
        // A value given twice keeps the last; "--" may come before other operands only.
        {"-o", "elsewhere", "--sectors=8", "-q", "--no-second-look", "--", "-weird.img", "-a", "-l", "-s", "64", "-r", "3", "-o", "dest dir",
         "-c", "c.ini", "-f", "avi,mov", "--from", "100", "--to", "200"},
    };
    for (size_t i = 0; i < spellings.size(); ++i) {
        TCliOptions opts;
        std::string error;
        const TCliAction action = Parse(spellings[i], opts, error);
        // Only the last spelling is meant to fail, so it gets its own checks and skips the
        // comparison with expected.
        if (i + 1 == spellings.size()) {
            // Everything after "--" is an operand: the second one is refused.
            EXPECT_EQ(action, TCliAction::Error) << Joined(spellings[i]);
            EXPECT_NE(error.find("more than one source given: -weird.img and -a"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(action, TCliAction::Run) << Joined(spellings[i]) << error;
        // The options are compared whole with ==. On a mismatch, the message prints the fields
        // most likely to differ.
        EXPECT_TRUE(opts == expected) << Joined(spellings[i]) << " gave out=" << opts.Out << " source=" << opts.Source
                                      << " formats=" << opts.Formats << " sectors=" << opts.Sectors
                                      << " from=" << opts.From << " to=" << opts.To;
    }
}

TEST(CliOptions, ValuesAndOperandsThatLookLikeOptions)
{
    struct Case {
        std::vector<std::string> args;
        std::string out, source, formats;
    };
    // An empty expected source marks the one case that must fail.
    const std::vector<Case> cases = {
        // A value is taken as it is, even when it starts with "-".
        {{"--out", "-dir", "card.img"}, "-dir", "card.img", ""},
        {{"-o", "--", "card.img"}, "--", "card.img", ""},
        {{"--formats=a=b", "--out=", "x"}, "", "x", "a=b"},
        // "-" alone is an operand; the source may come before the options.
        {{"-", "-o", "d"}, "d", "-", ""},
        {{"card.img", "-o", "d", "--", "--help"}, "", "", ""}, // two sources
    };
    for (const Case& c : cases) {
        TCliOptions opts;
        std::string error;
        const TCliAction action = Parse(c.args, opts, error);
        // In that case the second operand is the literal "--help" after "--". The parser treats it
        // as a second source and names it in the error.
        if (c.source.empty()) {
            EXPECT_EQ(action, TCliAction::Error) << Joined(c.args);
            EXPECT_NE(error.find("--help"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(action, TCliAction::Run) << Joined(c.args) << error;
        EXPECT_EQ(opts.Out, c.out) << Joined(c.args);
        EXPECT_EQ(opts.Source, c.source) << Joined(c.args);
        EXPECT_EQ(opts.Formats, c.formats) << Joined(c.args);
    }
}

// Help and version end the parse where they stand; every fault names the
// option (or argument) at fault.
TEST(CliOptions, ActionsAndFaults)
{
    struct Case {
        std::vector<std::string> args;
        TCliAction action;
        std::string inError;
    };
    // "--bogus --help" fails because the fault comes first, while "--" turns "--help" into the
    // source, so that case runs. Long names are never abbreviated, as "--ou" shows. In "-qo", the
    // o ends the cluster with no argument left for its folder.
    const std::vector<Case> cases = {
        {{"--help"}, TCliAction::Help, ""},
        {{"-h", "--bogus"}, TCliAction::Help, ""},
        {{"--version"}, TCliAction::Version, ""},
        {{"-qV"}, TCliAction::Version, ""},
        {{"--", "--help"}, TCliAction::Run, ""},
        {{"--bogus", "--help"}, TCliAction::Error, "unknown option --bogus"},
        {{"--bogus=1"}, TCliAction::Error, "unknown option --bogus"},
        {{"-x"}, TCliAction::Error, "unknown option -x"},
        {{"-qx"}, TCliAction::Error, "unknown option -x"},
        {{"--ou", "d"}, TCliAction::Error, "unknown option --ou"},
        {{"--out"}, TCliAction::Error, "option --out needs a folder"},
        {{"-o"}, TCliAction::Error, "option -o needs a folder"},
        {{"card.img", "-qo"}, TCliAction::Error, "option -o needs a folder"},
        {{"--catalogue"}, TCliAction::Error, "option --catalogue needs a file"},
        {{"-f"}, TCliAction::Error, "option -f needs"},
        {{"--to"}, TCliAction::Error, "option --to needs a sector number"},
        {{"--quiet=yes"}, TCliAction::Error, "option --quiet takes no value"},
        {{"--original-names=yes"}, TCliAction::Error, "option --original-names takes no value"},
        {{"--help=x"}, TCliAction::Error, "option --help takes no value"},
        {{"--sectors", "0"}, TCliAction::Error, "option --sectors needs a whole number of 1 or more, not \"0\""},
        {{"-s", "64k"}, TCliAction::Error, "option -s needs a whole number of 1 or more, not \"64k\""},
        {{"--retries=-1"}, TCliAction::Error, "option --retries needs a whole number of 0 or more, not \"-1\""},
        {{"-r", "99999999999"}, TCliAction::Error, "option -r needs"},
        {{"--from", " 5"}, TCliAction::Error, "option --from needs a sector number, not \" 5\""},
        {{"--to=99999999999999999999999"}, TCliAction::Error, "option --to needs a sector number"},
        {{"a.img", "b.img"}, TCliAction::Error, "more than one source given: a.img and b.img"},
        {{"--", ""}, TCliAction::Error, "empty name"},
    };
    for (const Case& c : cases) {
        TCliOptions opts;
        std::string error;
        EXPECT_EQ(Parse(c.args, opts, error), c.action) << Joined(c.args) << error;
        // Only error cases check their text, and only as a piece of the full message.
        if (c.action == TCliAction::Error) {
            EXPECT_NE(error.find(c.inError), std::string::npos) << Joined(c.args) << " gave: " << error;
        }
    }
    TCliOptions opts;
    std::string error;
    // The largest 64-bit value is a valid start sector. A retry count of 0 still marks retries as
    // given.
    ASSERT_EQ(Parse({"--from", "18446744073709551615", "-r", "0", "x"}, opts, error), TCliAction::Run) << error;
    EXPECT_EQ(opts.From, UINT64_MAX);
    EXPECT_TRUE(opts.HaveRetries);
    EXPECT_EQ(opts.Retries, 0);
}

// --check and --no-check override the saved setting for one run; the last
// one given counts, and neither takes a value.
TEST(CliOptions, CheckOrNoCheckTheLastOneCounts)
{
    struct Case {
        std::vector<std::string> args;
        bool have, check;
    };
    // Without either option, HaveCheck stays false and Check keeps its default of true.
    const std::vector<Case> cases = {
        {{"card.img"}, false, true},
        {{"card.img", "--check"}, true, true},
        {{"--no-check", "card.img"}, true, false},
        {{"--check", "--no-check", "card.img"}, true, false},
        {{"--no-check", "card.img", "--check"}, true, true},
        {{"card.img", "--original-names"}, false, true}, // another option leaves the check alone
    };
    for (const Case& c : cases) {
        TCliOptions opts;
        std::string error;
        // ASSERT here, since the flag checks mean nothing if the parse failed.
        ASSERT_EQ(Parse(c.args, opts, error), TCliAction::Run) << Joined(c.args) << error;
        EXPECT_EQ(opts.HaveCheck, c.have) << Joined(c.args);
        EXPECT_EQ(opts.Check, c.check) << Joined(c.args);
    }
    TCliOptions opts;
    std::string error;
    // Here the error text is compared whole, not as a piece.
    EXPECT_EQ(Parse({"--no-check=1", "card.img"}, opts, error), TCliAction::Error);
    EXPECT_EQ(error, "option --no-check takes no value");
}

// The end of the summary names the files to look at: cut short, not
// written whole, or not decoding whole, with the verdict, flags and the
// check's figures; whole files are left out, and beyond the limit a line
// counts the rest.
TEST(CliProblemFiles, NamesTheFilesToLookAtUpToAScreenful)
{
    TRunResult result;
    // Every file gets DamagedAt 4096, but only the Damaged verdict prints it, as video3 shows.
    auto add = [&](const std::string& name, TFileVerdict verdict, uint32_t flags, bool checked, bool opened,
                   int64_t frames, int64_t errors) {
        TRecoveredFile f;
        f.Name = name;
        f.Verdict = verdict;
        f.DamagedAt = 4096;
        f.Flags = flags;
        f.Check.Checked = checked;
        f.Check.Opened = opened;
        f.Check.Frames = frames;
        f.Check.DecodeErrors = errors;
        result.Files.Add(f);
    };
    // video1 is complete with no flags and file5 is unidentified. Both are left out, so the header
    // counts the other four.
    add("video1.mp4", TFileVerdict::Complete, 0, true, true, 50, 0);
    add("video2.mp4", TFileVerdict::Complete, FlagDecodeErrors, true, true, 122, 18);
    add("video3.avi", TFileVerdict::Damaged, FlagUnreadableSectors, false, false, 0, 0);
    // photo4 was checked but did not open, so its figures give way to "does not open as media".
    add("photo4.jpg", TFileVerdict::Complete, FlagDecodeErrors, true, false, 0, 0);
    add("file5.bin", TFileVerdict::Unidentified, 0, false, false, 0, 0);
    add("video6.mts", TFileVerdict::MediumEnd, 0, false, false, 0, 0);
    EXPECT_EQ(ProblemFilesText(result, 20), "4 file(s) damaged or not decoding whole:\n"
                                            "  video2.mp4: complete, decode-errors (122 frame(s) decoded, 18 decode error(s))\n"
                                            "  video3.avi: damaged at byte 4096, unreadable-sectors\n"
                                            "  photo4.jpg: complete, decode-errors (does not open as media)\n"
                                            "  video6.mts: medium-end\n");
    // With a limit of 2, the first two problem files are listed and one line counts the remaining
    // two.
    EXPECT_EQ(ProblemFilesText(result, 2), "4 file(s) damaged or not decoding whole:\n"
                                           "  video2.mp4: complete, decode-errors (122 frame(s) decoded, 18 decode error(s))\n"
                                           "  video3.avi: damaged at byte 4096, unreadable-sectors\n"
                                           "  ... and 2 more (see the report)\n");
    // A result holding only a whole file gives empty text, with no header either.
    TRunResult whole;
    whole.Files.Add(result.Files.All().front());
    EXPECT_EQ(ProblemFilesText(whole, 20), "");
}

// --repair and --no-repair: the last one given counts, neither leaves the
// saved setting; --reference takes a file, also an empty one.
TEST(CliOptions, RepairAndReference)
{
    struct Case {
        std::vector<std::string> args;
        bool haveRepair, repair, haveReference;
        std::string reference;
    };
    // "-odd name.mov" after "=" is taken as a file name, not as options. The later --reference
    // then replaces it.
    const std::vector<Case> cases = {
        {{"x"}, false, false, false, ""},
        {{"x", "--no-repair"}, true, false, false, ""},
        {{"--repair", "x"}, true, true, false, ""},
        {{"--repair", "x", "--no-repair"}, true, false, false, ""},
        {{"--no-repair", "--repair", "x"}, true, true, false, ""},
        {{"x", "--reference", "/media/ref.mp4"}, false, false, true, "/media/ref.mp4"},
        {{"x", "--reference=-odd name.mov", "--reference", "b.mp4"}, false, false, true, "b.mp4"},
        {{"x", "--reference="}, false, false, true, ""},
        {{"x", "--reference", "", "--no-repair"}, true, false, true, ""},
    };
    for (const Case& c : cases) {
        TCliOptions opts;
        std::string error;
        ASSERT_EQ(Parse(c.args, opts, error), TCliAction::Run) << Joined(c.args) << error;
        EXPECT_EQ(opts.HaveRepair, c.haveRepair) << Joined(c.args);
        EXPECT_EQ(opts.Repair, c.repair) << Joined(c.args);
        EXPECT_EQ(opts.HaveReference, c.haveReference) << Joined(c.args);
        EXPECT_EQ(opts.Reference, c.reference) << Joined(c.args);
        // Every case keeps x as the source, so no option value was taken for an operand.
        EXPECT_EQ(opts.Source, "x") << Joined(c.args);
    }
    // Each fault pairs its arguments with a piece of the expected error.
    const std::vector<std::pair<std::vector<std::string>, std::string>> faults = {
        {{"x", "--reference"}, "option --reference needs a file"},
        {{"x", "--repair=yes"}, "option --repair takes no value"},
        {{"x", "--no-repair=1"}, "option --no-repair takes no value"},
        {{"x", "--repairs"}, "unknown option --repairs"},
    };
    for (const auto& [args, says] : faults) {
        TCliOptions opts;
        std::string error;
        EXPECT_EQ(Parse(args, opts, error), TCliAction::Error) << Joined(args);
        EXPECT_NE(error.find(says), std::string::npos) << Joined(args) << " gave: " << error;
    }
}

TEST(CliOptions, ListItemsAreTrimmedAndLowerCased)
{
    // Items are split at commas, trimmed and lower-cased. Empty items vanish; inner spaces and a
    // leading dot stay.
    EXPECT_EQ(ListItems(" AVI , mov,,.Mp4 ,"), (std::vector<std::string>{"avi", "mov", ".mp4"}));
    EXPECT_EQ(ListItems(""), std::vector<std::string>{});
    EXPECT_EQ(ListItems("QuickTime MOV"), std::vector<std::string>{"quicktime mov"});
}

// The progress line never reaches a terminal's last column: the bar shrinks,
// then the rate goes first, the percentage last.
TEST(CliProgressLine, FitsEveryWidth)
{
    // The figures show as 50.0%, 1234.5e6 bytes a second as 1234.5 MB/s, 3725 seconds left as
    // 01:02:05 (3600 + 2·60 + 5), then 123456 files and 99999 read errors.
    const TProgressFigures busy{0.5, 1234.5e6, 3725, 123456, 99999};
    struct Case {
        int width;
        bool bar;
        std::vector<std::string> shown, dropped;
    };
    // As the width falls, the rate goes first (at 80), then time left (60), read errors (40) and
    // files (30). At 18 the bar is gone. At 5 only four characters fit, so even the percentage
    // loses its "%" and shows as "50.".
    const std::vector<Case> cases = {
        {200, true, {"50.0%", "1234.5 MB/s", "left 01:02:05", "files 123456", "read errors 99999"}, {}},
        {120, true, {"50.0%", "1234.5 MB/s", "left 01:02:05", "files 123456", "read errors 99999"}, {}},
        {80, true, {"50.0%", "left 01:02:05", "files 123456", "read errors 99999"}, {"MB/s"}},
        {60, true, {"50.0%", "files 123456", "read errors 99999"}, {"MB/s", "left"}},
        {40, true, {"50.0%", "files 123456"}, {"MB/s", "left", "read errors"}},
        {30, true, {"50.0%"}, {"MB/s", "left", "read errors", "files"}},
        {20, true, {"50.0%"}, {"MB/s", "left", "read errors", "files"}},
        {18, false, {"50.0%"}, {"files", "["}},
        {5, false, {"50."}, {"%"}},
    };
    for (const Case& c : cases) {
        const std::string line = ProgressLine(busy, c.width);
        EXPECT_LE(line.size(), static_cast<size_t>(c.width - 1)) << c.width << ": " << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
        // rfind from position 0 can only match at the start, so this asks whether the line begins
        // with the bar.
        EXPECT_EQ(line.rfind("[", 0) == 0, c.bar) << c.width << ": " << line;
        for (const std::string& s : c.shown)
            EXPECT_NE(line.find(s), std::string::npos) << c.width << " lacks " << s << ": " << line;
        for (const std::string& s : c.dropped)
            EXPECT_EQ(line.find(s), std::string::npos) << c.width << " keeps " << s << ": " << line;
        if (c.bar) {
            // Half done: half the cells filled, whatever the bar's length.
            const size_t close = line.find(']');
            ASSERT_NE(close, std::string::npos);
            // The bar opens at index 0, so its cells lie between index 1 and the closing bracket,
            // and close - 1 counts them. '#' is counted over the whole line.
            const size_t cells = close - 1, filled = std::count(line.begin(), line.end(), '#');
            EXPECT_GE(cells, 10u);
            EXPECT_LE(cells, 30u);
            EXPECT_EQ(filled, cells / 2) << line;
        }
    }
    // Every width gets a line within it, and a wider terminal never shows less.
    size_t previous = 0;
    // Width 0 must give an empty line, with the limit held at 0 rather than going to -1.
    for (int width = 0; width <= 240; ++width) {
        const std::string line = ProgressLine(busy, width);
        ASSERT_LE(line.size(), static_cast<size_t>(width > 0 ? width - 1 : 0)) << width;
        EXPECT_GE(line.size(), previous) << width;
        previous = line.size();
    }
    // Unknown time left, an empty or finished run.
    EXPECT_NE(ProgressLine({0, 0, -1, 0, 0}, 80).find("left --:--:--"), std::string::npos);
    // A finished run fills all 30 cells at width 120.
    EXPECT_NE(ProgressLine({1, 1e6, 0, 2, 0}, 120).find("[##############################] 100.0%"), std::string::npos)
        << ProgressLine({1, 1e6, 0, 2, 0}, 120);
}

// A drive of 100 sectors of 4 bytes, each holding its own number.
class TNumberedDrive : public TSectorSource {
public:
    // Reports 100 sectors of 4 bytes, so a range's geometry can be checked against known totals.
    bool GetDriveGeometry(uint8_t, TDriveGeometry& g) override
    {
        g.BytesPerSector = 4;
        g.TotalSectors = 100;
        return true;
    }
    // Counts every call, refused ones too, so a test can tell whether a read reached the drive. It
    // refuses any read ending past sector 100. Otherwise it writes each sector's number in host
    // byte order, so the data shows which sectors were read.
    bool ReadSectors(uint8_t, uint64_t first, uint16_t count, void* buffer) override
    {
        ++reads;
        if (first + count > 100)
            return false;
        for (uint16_t k = 0; k < count; ++k) {
            const uint32_t n = static_cast<uint32_t>(first + k);
            std::memcpy(static_cast<uint8_t*>(buffer) + 4 * k, &n, 4);
        }
        return true;
    }
    // Records the total it was asked about, and calls the medium shrunk when more than its 100
    // sectors are wanted.
    std::string MediumChange(uint8_t, uint64_t total) override
    {
        askedTotal = total;
        return total > 100 ? "shrank" : "";
    }
    int reads = 0;
    uint64_t askedTotal = 0;
};

TEST(CliRangeSource, ShowsTheStretchAsTheWholeMedium)
{
    struct Case {
        uint64_t first, count, total;
    };
    // A count of 0 runs to the drive's end, so 10 with count 0 gives 90. A stretch is clipped to
    // the drive, so 95 with count 20 gives 5. A start at or past sector 100 gives 0.
    for (const Case& c : {Case{10, 20, 20}, Case{10, 0, 90}, Case{95, 20, 5}, Case{0, 0, 100}, Case{100, 0, 0},
                          Case{150, 5, 0}}) {
        TNumberedDrive drive;
        TRangeSectorSource range(drive, c.first, c.count);
        TDriveGeometry g;
        ASSERT_TRUE(range.GetDriveGeometry(1, g));
        EXPECT_EQ(g.TotalSectors, c.total) << c.first << "+" << c.count;
        EXPECT_EQ(g.BytesPerSector, 4u);
    }
    TNumberedDrive drive;
    TRangeSectorSource range(drive, 10, 20);
    TDriveGeometry g;
    ASSERT_TRUE(range.GetDriveGeometry(1, g));
    // Sector 0 of the range is drive sector 10, so got[2] holds 12.
    uint32_t got[3] = {};
    ASSERT_TRUE(range.ReadSectors(1, 0, 3, got));
    EXPECT_EQ(got[0], 10u);
    EXPECT_EQ(got[2], 12u);
    // Range sectors 18 and 19 are the last two of the stretch, drive sectors 28 and 29.
    ASSERT_TRUE(range.ReadSectors(1, 18, 2, got));
    EXPECT_EQ(got[1], 29u);
    // Past the stretch (though inside the drive): refused without a read.
    const int reads = drive.reads;
    // 19 plus 2 ends one past the stretch. A start of UINT64_MAX would wrap a start-plus-count
    // sum. All three must be refused without a drive read.
    EXPECT_FALSE(range.ReadSectors(1, 19, 2, got));
    EXPECT_FALSE(range.ReadSectors(1, 20, 1, got));
    EXPECT_FALSE(range.ReadSectors(1, UINT64_MAX, 1, got));
    EXPECT_EQ(drive.reads, reads);
    // The drive must still reach the stretch's end.
    EXPECT_EQ(range.MediumChange(1, 20), "");
    EXPECT_EQ(drive.askedTotal, 30u);
    // From 90 to the end the tail has 10 sectors. Asking about 11 makes the drive see 101, beyond
    // its 100, so it reports "shrank".
    TRangeSectorSource tail(drive, 90, 0);
    ASSERT_TRUE(tail.GetDriveGeometry(1, g));
    EXPECT_EQ(tail.MediumChange(1, 11), "shrank");
}

} // namespace
