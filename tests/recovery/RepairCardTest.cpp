// SPDX-License-Identifier: GPL-3.0-or-later
// A card of recordings cut by a power loss, as corvalen-cli finds them. Each
// kind of recording (ffmpeg's and GStreamer's MP4, MOV, 3GP and AVI) lies on
// a FAT32 card three times: a healthy recording made with the same settings
// (its sibling), one cut before its index, and one whose recorder was killed
// while it recorded; then the card is formatted over. One more MOV has no
// recording of its set-up on the card. corvalen-cli must
//   - write a repaired copy beside every cut recording, which opens in
//     ffprobe and decodes at least 95 % of the pictures whose data lies
//     whole in the cut recording (counted from the uncut original), with a
//     row of its own naming the sibling it took its set-up from;
//   - leave the one without a sibling as recovered, its row saying why, and
//     repair it too once a reference is named with --reference;
//   - with --no-repair, write the same files and report as without the
//     repair, less the copies and the notes that name them.
// The recordings come from tests/repair/CutRecordings.h and are shared with
// the repair's own tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CardRun.h"
#include "CutRecordings.h"
#include "MediaTools.h"
#include "support/TempDir.h"

namespace {

constexpr size_t Sector = 512;

// The kinds of recording on the card, in the order they are written to it.
// The first one's sibling lies after its cut recordings: nothing that fits
// them lies before.
const char* const Kinds[] = {"ff-h264-aac.mp4", "ff-h264-pcm.mov", "ff-mjpeg.mov", "ff-h263-aac.3gp", "ff-mjpeg.avi",
                             "g-h264-aac.mp4",  "g-h264-pcm.mov",  "g-mjpeg.mov",  "g-mjpeg.avi"};

enum class TRole { Sibling, Cut, Killed, Lonely };

// A file written to the card.
struct TPlanted {
    std::string Name;      // on the card (8.3)
    const TCase* Kind = nullptr; // null for the lonely MOV
    TRole Role = TRole::Sibling;
    std::string Bytes;
    std::string Original;  // the uncut recording it was cut from (cut ones)
    std::string CutFile;   // its bytes as a file of their own (cut ones)
    uint64_t FirstSector = 0;
};

const char* RoleName(TRole role)
{
    switch (role) {
    case TRole::Sibling: return "sibling";
    case TRole::Cut: return "cut before its index";
    case TRole::Killed: return "killed";
    case TRole::Lonely: return "without sibling";
    }
    return "";
}

std::string Extension(const std::string& name)
{
    return name.substr(name.rfind('.'));
}

// One run's report rows by file name.
std::map<std::string, TRow> ByName(const std::vector<TRow>& rows)
{
    std::map<std::string, TRow> byName;
    for (const TRow& r : rows)
        if (r.Kind == "file")
            byName[r.Name] = r;
    return byName;
}

// The row of the file recovered from where Planted begins (not a copy).
const TRow* RecoveredRow(const std::vector<TRow>& rows, const TPlanted& planted)
{
    for (const TRow& r : rows)
        if (r.Kind == "file" && r.FirstSector == planted.FirstSector && r.Verdict != "repaired")
            return &r;
    return nullptr;
}

// The name of the copy a recovered row's note names; empty when none.
std::string CopyNamed(const TRow& row)
{
    static const std::string Mark = "repaired copy: ";
    const size_t at = row.Note.find(Mark);
    if (at == std::string::npos)
        return {};
    const size_t end = row.Note.find(';', at);
    return row.Note.substr(at + Mark.size(), end == std::string::npos ? std::string::npos : end - at - Mark.size());
}

// A note's parts, as the passes join them with "; ".
std::vector<std::string> NoteParts(const std::string& note)
{
    std::vector<std::string> parts;
    for (size_t at = 0; at < note.size();) {
        const size_t end = std::min(note.find("; ", at), note.size());
        parts.push_back(note.substr(at, end - at));
        at = end + 2;
    }
    return parts;
}

// Cases known to come back wrong, each with its cause. Each still runs:
// while it fails, the test names it and is skipped with the list; once it
// passes, the test fails until it leaves this list.
const std::map<std::string, std::string>& KnownFailures()
{
    static const std::map<std::string, std::string> known = {};
    return known;
}

class RepairCard : public ::testing::Test {
protected:
    void Plant();
    void Layout();
    // Checks the copy of a cut recording in the run's folder; its share of
    // pictures decoding as the original's.
    void CheckCopy(const std::vector<TRow>& rows, const std::string& out, const TPlanted& p, const std::string& sibling,
                   std::string& summary);
    // A case that comes back wrong: a failure, or a known one (KnownFailures).
    void Problem(const std::string& what, const std::string& why);

    std::map<std::string, std::string> known_; // known failures seen, and what was wrong

    TempDir dir_;
    std::string image_;
    std::vector<TPlanted> planted_;
    std::string lonelyReference_;
};

// Makes the recordings: for every kind its sibling, the full take cut where
// its index begins, and the killed take; and the lonely MOV with a reference
// that stays off the card.
void RepairCard::Plant()
{
    std::vector<std::pair<const TCase*, TTake>> wanted;
    for (const char* name : Kinds) {
        const TCase* c = FindCase(name);
        ASSERT_NE(c, nullptr) << name;
        for (TTake t : {TTake::Sibling, TTake::Full, TTake::Long, TTake::Killed})
            wanted.push_back({c, t});
    }
    const std::vector<std::string> takes = Takes(wanted);
    for (size_t i = 0; i < takes.size(); ++i)
        ASSERT_FALSE(takes[i].empty()) << "a take of " << wanted[i].first->Name << " was not made";
    int n = 0;
    auto add = [&](const TCase* c, TRole role, std::string bytes, const std::string& original) {
        TPlanted p;
        char name[16];
        std::snprintf(name, sizeof name, "R%03d", ++n);
        p.Name = name + Extension(c ? c->Name : ".mov");
        p.Kind = c;
        p.Role = role;
        p.Bytes = std::move(bytes);
        p.Original = original;
        if (role != TRole::Sibling) {
            p.CutFile = dir_.File("cut-" + p.Name);
            ASSERT_TRUE(WriteFileText(p.CutFile, p.Bytes));
        }
        planted_.push_back(std::move(p));
    };
    for (size_t k = 0; k < std::size(Kinds); ++k) {
        const TCase* c = wanted[k * 4].first;
        const std::string& sibling = takes[k * 4];
        const std::string& full = takes[k * 4 + 1];
        const std::string& longTake = takes[k * 4 + 2];
        const std::string& killed = takes[k * 4 + 3];
        std::string cut = ReadFileText(full);
        const uint64_t at = IndexOffset(*c, full);
        ASSERT_GT(at, 1000u) << c->Name;
        cut.resize(at);
        if (k > 0)
            add(c, TRole::Sibling, ReadFileText(sibling), "");
        add(c, TRole::Cut, cut, full);
        add(c, TRole::Killed, ReadFileText(killed), longTake);
        if (k == 0)
            add(c, TRole::Sibling, ReadFileText(sibling), "");
    }
    // A MOV of a frame size no other recording on the card has.
    const std::string lonely = dir_.File("lonely.mov");
    lonelyReference_ = dir_.File("lonely-reference.mov");
    const std::string make = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i %s=size=176x144:rate=25:duration=%d "
                             "-f lavfi -i sine=frequency=%d:sample_rate=16000:duration=%d -c:v mjpeg -q:v 5 "
                             "-c:a pcm_s16le '%s'";
    char line[1024];
    std::snprintf(line, sizeof line, make.c_str(), "testsrc2", 4, 440, 4, lonely.c_str());
    ASSERT_TRUE(Shell(line));
    std::snprintf(line, sizeof line, make.c_str(), "testsrc", 2, 1000, 2, lonelyReference_.c_str());
    ASSERT_TRUE(Shell(line));
    std::string cut = ReadFileText(lonely);
    cut.resize(TopBoxOffset(lonely, "moov"));
    add(nullptr, TRole::Lonely, cut, lonely);
}

// Writes the recordings one after the other onto a fresh FAT32 file system,
// then formats the card over; finds where each one lies.
void RepairCard::Layout()
{
    size_t bytes = 0;
    for (const TPlanted& p : planted_)
        bytes += p.Bytes.size() + 4096;
    const size_t megabytes = std::max<size_t>(64, bytes / (1 << 20) * 3 / 2 + 8);
    image_ = dir_.File("card.img");
    const std::string mkfs = "mkfs.vfat -F 32 -s 1 -n CARD '" + image_ + "' >/dev/null";
    ASSERT_TRUE(Shell("truncate -s " + std::to_string(megabytes) + "M '" + image_ + "' && " + mkfs));
    std::string write = "export MTOOLS_SKIP_CHECK=1\nset -e\n";
    for (const TPlanted& p : planted_) {
        ASSERT_TRUE(WriteFileText(dir_.File(p.Name), p.Bytes));
        write += "mcopy -i '" + image_ + "' '" + dir_.File(p.Name) + "' ::/" + p.Name + "\n";
    }
    WriteFileText(dir_.File("write.sh"), write);
    ASSERT_TRUE(Shell("sh '" + dir_.File("write.sh") + "' >'" + dir_.File("write.log") + "' 2>&1"))
        << ReadFileText(dir_.File("write.log"));
    ASSERT_TRUE(Shell(mkfs)); // formatted over
    // Each file lies whole after the one before it, from a sector's start.
    const std::string card = ReadFileText(image_);
    uint64_t from = 0;
    for (TPlanted& p : planted_) {
        bool found = false;
        for (uint64_t s = from; (s + 1) * Sector <= card.size() && !found; ++s)
            if (card.compare(s * Sector, p.Bytes.size(), p.Bytes) == 0) {
                p.FirstSector = s;
                from = s + (p.Bytes.size() + Sector - 1) / Sector;
                found = true;
            }
        ASSERT_TRUE(found) << p.Name << " is not whole on the card";
    }
}

void RepairCard::CheckCopy(const std::vector<TRow>& rows, const std::string& out, const TPlanted& p,
                           const std::string& sibling, std::string& summary)
{
    const size_t inCut = PicturesWhollyIn(p.Original, p.CutFile);
    ASSERT_GE(inCut, 20u) << "the recording holds too few pictures to judge a repair";
    const TRow* row = RecoveredRow(rows, p);
    ASSERT_NE(row, nullptr) << "nothing was recovered from where it begins";
    const std::string what = std::string(p.Kind ? p.Kind->Name : "lonely.mov") + " " + RoleName(p.Role);
    if (ReadFileText(out + "/" + row->Name).compare(0, p.Bytes.size(), p.Bytes) != 0)
        Problem(what, row->Name + " does not hold the whole recording (" + std::to_string(row->Bytes) + " of " +
                          std::to_string(p.Bytes.size()) + " bytes)");
    const std::string copyName = CopyNamed(*row);
    ASSERT_FALSE(copyName.empty()) << row->Name << " (" << row->Verdict << ", " << row->Flags
                                   << "): its note names no copy: " << row->Note;
    const std::map<std::string, TRow> byName = ByName(rows);
    ASSERT_TRUE(byName.count(copyName)) << copyName << " has no row";
    const TRow& copy = byName.at(copyName);
    EXPECT_EQ(copy.Verdict, "repaired");
    EXPECT_EQ(copy.FirstSector, row->FirstSector);
    EXPECT_EQ(copyName, Replace(row->Name, Extension(row->Name), ".repaired" + Extension(row->Name)));
    EXPECT_EQ(copy.Note.rfind("copy of " + row->Name + " repaired", 0), 0u) << copy.Note;
    if (!sibling.empty()) {
        EXPECT_NE(copy.Note.find("repaired with the set-up of " + sibling + ":"), std::string::npos) << copy.Note;
    }
    const std::string file = out + "/" + copyName;
    EXPECT_EQ(ReadFileText(file).size(), copy.Bytes);
    ASSERT_TRUE(ProbeOpens(file)) << "ffprobe does not open " << copyName << ": " << copy.Note;

    // Pictures the original shows at the same time with the same content.
    const std::vector<std::string> want = DecodedPictures(p.Original);
    const std::set<std::string> known(want.begin(), want.end());
    size_t same = 0;
    for (const std::string& picture : DecodedPictures(file))
        same += known.count(picture);
    if (double(same) < std::ceil(0.95 * double(inCut)))
        Problem(what, copyName + ": " + std::to_string(same) + " pictures are the original's; " + std::to_string(inCut) +
                          " lie whole in the cut recording");
    char line[400];
    std::snprintf(line, sizeof line, "  %-16s %-21s %-22s %4zu of %4zu pictures (%5.1f %%)\n",
                  p.Kind ? p.Kind->Name : "lonely.mov", RoleName(p.Role), copyName.c_str(), same, inCut,
                  100.0 * double(same) / double(inCut));
    summary += line;
}

void RepairCard::Problem(const std::string& what, const std::string& why)
{
    if (KnownFailures().count(what))
        known_[what] += (known_[what].empty() ? "" : "; ") + why;
    else
        ADD_FAILURE() << what << ": " << why;
}

TEST_F(RepairCard, EveryCutRecordingGetsACopyThatPlays)
{
    if (!Shell("command -v mkfs.vfat >/dev/null && command -v mcopy >/dev/null"))
        FAIL() << "dosfstools and mtools are needed (scripts/install-deps.sh)";
    for (const char* name : Kinds)
        if (!ToolsFor(*FindCase(name)))
            GTEST_SKIP() << "ffmpeg, ffprobe or gst-launch-1.0 is not installed";
    ASSERT_NO_FATAL_FAILURE(Plant());
    ASSERT_NO_FATAL_FAILURE(Layout());
    const std::string cardBefore = ReadFileText(image_);

    // The recovered name of each sibling, for the notes.
    std::string log;
    const std::string out = dir_.File("out");
    const std::vector<TRow> rows = Recover(dir_, image_, out, {}, log);
    ASSERT_FALSE(rows.empty()) << log;
    std::map<const TCase*, std::string> siblingName;
    for (const TPlanted& p : planted_)
        if (p.Role == TRole::Sibling) {
            const TRow* r = RecoveredRow(rows, p);
            ASSERT_NE(r, nullptr) << p.Name;
            EXPECT_EQ(r->Verdict, "complete") << p.Name << ": " << r->Note;
            siblingName[p.Kind] = r->Name;
        }
    std::string summary;
    for (const TPlanted& p : planted_) {
        if (p.Role != TRole::Cut && p.Role != TRole::Killed)
            continue;
        SCOPED_TRACE(std::string(p.Kind->Name) + " " + RoleName(p.Role));
        // AVI takes no reference.
        const std::string sibling = p.Kind->Container == repair::TContainer::Iso ? siblingName[p.Kind] : "";
        CheckCopy(rows, out, p, sibling, summary);
    }
    const TPlanted& lonely = planted_.back();
    const TRow* left = RecoveredRow(rows, lonely);
    ASSERT_NE(left, nullptr);
    EXPECT_NE(left->Note.find("not repaired: no healthy recording with the same set-up was found on the card, and no "
                              "reference was named"),
              std::string::npos)
        << left->Note;
    EXPECT_FALSE(std::filesystem::exists(out + "/" + Replace(left->Name, ".mov", ".repaired.mov")));
    EXPECT_NE(log.find(left->Name + ": not repaired: no healthy recording"), std::string::npos) << log;
    std::printf("Repaired copies on the card (pictures whole in the cut recording that decode as the original's):\n%s",
                summary.c_str());

    // The lonely MOV with a reference named; the other copies come out the
    // same as before.
    const std::string withReference = dir_.File("with-reference");
    const std::vector<TRow> referenced =
        Recover(dir_, image_, withReference, {"--reference", lonelyReference_}, log);
    {
        SCOPED_TRACE("lonely.mov with --reference");
        std::string line;
        CheckCopy(referenced, withReference, lonely, "lonely-reference.mov", line);
        const TRow* row = RecoveredRow(referenced, lonely);
        ASSERT_NE(row, nullptr);
        EXPECT_NE(ByName(referenced)[CopyNamed(*row)].Note.find("; the reference named for the run"), std::string::npos);
        std::printf("%s", line.c_str());
    }
    for (const TRow& r : rows)
        if (r.Verdict == "repaired") {
            EXPECT_TRUE(ReadFileText(out + "/" + r.Name) == ReadFileText(withReference + "/" + r.Name))
                << r.Name << " came out otherwise in the second run";
        }

    // Without the repair: the same files and rows, less the copies and the
    // notes naming them or why there is none.
    const std::string without = dir_.File("without");
    const std::vector<TRow> plain = Recover(dir_, image_, without, {"--no-repair"}, log);
    std::vector<TRow> expected;
    for (const TRow& r : rows)
        if (r.Verdict != "repaired")
            expected.push_back(r);
    ASSERT_EQ(plain.size(), expected.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        const TRow& a = plain[i];
        const TRow& b = expected[i];
        SCOPED_TRACE(a.Kind + " " + a.Name + " at " + std::to_string(a.FirstSector));
        EXPECT_EQ(a.Name, b.Name);
        EXPECT_EQ(a.Kind, b.Kind);
        EXPECT_EQ(a.Format, b.Format);
        EXPECT_EQ(a.FirstSector, b.FirstSector);
        EXPECT_EQ(a.Sectors, b.Sectors);
        EXPECT_EQ(a.Bytes, b.Bytes);
        EXPECT_EQ(a.Verdict, b.Verdict);
        EXPECT_EQ(a.DamagedAt, b.DamagedAt);
        EXPECT_EQ(a.Flags, b.Flags);
        EXPECT_EQ(a.Pieces, b.Pieces);
        // The notes' parts, less the one the repair adds ("repaired copy:
        // ..." or "not repaired: ..."); later passes may add theirs after it.
        std::vector<std::string> left;
        int repairParts = 0;
        for (const std::string& part : NoteParts(b.Note)) {
            if (part.rfind("repaired copy: ", 0) == 0 || part.rfind("not repaired: ", 0) == 0)
                ++repairParts;
            else
                left.push_back(part);
        }
        EXPECT_LE(repairParts, 1) << b.Note;
        EXPECT_EQ(left, NoteParts(a.Note)) << "with the repair: " << b.Note << "\nwithout: " << a.Note;
        if (a.Kind == "file") {
            EXPECT_TRUE(ReadFileText(without + "/" + a.Name) == ReadFileText(out + "/" + a.Name));
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(without))
        EXPECT_EQ(entry.path().filename().string().find(".repaired"), std::string::npos) << entry.path();

    // With original names: the recordings the card's old folder names move
    // to their original paths, and their copies go beside them, named after
    // them ("MVI_0012.repaired.MOV"); no entry names a copy. Every copy is
    // the same as without the names.
    const std::string named = dir_.File("named");
    const std::vector<TRow> namedRows = Recover(dir_, image_, named, {"--original-names"}, log);
    std::map<uint64_t, const TRow*> recordingAt, copyAt;
    for (const TRow& r : namedRows)
        if (r.Kind == "file")
            (r.Verdict == "repaired" ? copyAt : recordingAt)[r.FirstSector] = &r;
    size_t copies = 0, moved = 0;
    for (const TRow& r : rows) {
        if (r.Verdict != "repaired")
            continue;
        ++copies;
        SCOPED_TRACE(r.Name + " with --original-names");
        ASSERT_TRUE(copyAt.count(r.FirstSector) && recordingAt.count(r.FirstSector));
        const TRow& copy = *copyAt.at(r.FirstSector);
        const TRow& recording = *recordingAt.at(r.FirstSector);
        EXPECT_EQ(copy.OriginalPath, "");
        EXPECT_EQ(copy.Flags.find("entry-size-differs"), std::string::npos) << copy.Flags;
        EXPECT_EQ(copy.Note.find("directory entry"), std::string::npos) << copy.Note;
        EXPECT_TRUE(ReadFileText(named + "/" + copy.Name) == ReadFileText(out + "/" + r.Name));
        EXPECT_EQ(CopyNamed(recording), copy.Name) << recording.Note;
        EXPECT_EQ(copy.Note.rfind("copy of " + recording.Name + " ", 0), 0u) << copy.Note;
        if (recording.OriginalPath.empty()) {
            EXPECT_EQ(copy.Name, r.Name); // its entry went with the format
            continue;
        }
        ++moved;
        EXPECT_EQ(recording.Name, recording.OriginalPath) << "not moved to its original path";
        const size_t dot = recording.Name.rfind('.');
        EXPECT_EQ(copy.Name, recording.Name.substr(0, dot) + ".repaired" + recording.Name.substr(dot));
        EXPECT_FALSE(std::filesystem::exists(named + "/" + r.Name)) << "left under its numbered name too";
    }
    EXPECT_GE(copies, 18u);
    EXPECT_GE(moved, 5u) << "too few recordings kept their folder entries to tell";
    EXPECT_TRUE(ReadFileText(image_) == cardBefore) << "the card was changed";
    // For a closer look: the card and what came back, copied to a folder.
    if (const char* keep = std::getenv("CORVALEN_TEST_KEEP"))
        Shell(std::string("mkdir -p '") + keep + "' && cp -r '" + image_ + "' '" + out + "' '" + withReference + "' '" +
              without + "' '" + named + "' '" + keep + "/'");
    std::vector<std::string> known;
    for (const auto& [what, cause] : KnownFailures()) {
        const auto seen = known_.find(what);
        if (seen == known_.end())
            ADD_FAILURE() << what << " now comes back right: take it off the known failures";
        else
            known.push_back(what + ": " + seen->second + " [" + cause + "]");
    }
    if (!known.empty() && !HasFailure())
        GTEST_SKIP() << "known failures, still failing:" << Joined(known);
}

} // namespace
