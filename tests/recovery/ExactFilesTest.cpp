// SPDX-License-Identifier: GPL-3.0-or-later
// The acceptance card: real files of every family, made at test time by two or
// more independent producers (ffmpeg, GStreamer, mkvmerge, ImageMagick, cjpeg,
// exiftool, sox), are written to a FAT32 card with junk between some of them,
// the card is formatted over, and corvalen-cli with every format ticked must
// give each file back byte for byte, each reported "complete" — no video cut
// by a JPEG frame or any other start inside it.
//
// A second card, laid out sector by sector, holds videos split in two around
// another file and videos cut short by the next file: those come back as
// "damaged" with exactly the bytes of their first piece, and the file after
// each comes back whole on its own. It also holds streams without an end
// code that fill whole sectors, directly followed by the next file: those
// come back whole and complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CardRun.h"
#include "support/TempDir.h"

namespace {

constexpr size_t Sector = 512;

struct TOriginal {
    const char* Name;    // file name on the card; also the case's name
    const char* Tool;    // the program that writes it
    const char* Command; // shell line; %o is the output, %d the work folder
};

#define FF "ffmpeg -nostdin -hide_banner -loglevel error -y "
#define PICTURE "-f lavfi -i testsrc2=size=176x144:rate=25:duration=1 "
#define TONE "-f lavfi -i sine=frequency=440:sample_rate=16000:duration=1 "
#define STILL "-f lavfi -i testsrc2=size=64x48:rate=1:duration=1 -frames:v 1 "
#define GST "gst-launch-1.0 -q "
#define GST_PICTURE "videotestsrc num-buffers=25 ! video/x-raw,width=176,height=144,framerate=25/1 ! "
#define GST_TONE "audiotestsrc num-buffers=20 ! audioconvert ! "
#define CONVERT "/usr/bin/convert "
// Motion JPEG frames of varied sizes, muxed later by ffmpeg (see AlignMjpeg).
#define MJPEG_FRAMES "mkdir -p '%d/%o.frames' && " FF PICTURE "-c:v mjpeg -q:v 4 '%d/%o.frames/f%03d.jpg'"

// Every original. Commands naming "%d/<file>" use another original as input
// and run after the independent ones.
const std::vector<TOriginal>& Originals()
{
    static const std::vector<TOriginal> list = {
        {"ff.avi", "ffmpeg", FF PICTURE TONE "-c:v mpeg4 -c:a pcm_s16le '%o'"},
        {"ff-mjpeg.avi", "ffmpeg", MJPEG_FRAMES},
        {"g.avi", "gst-launch-1.0", GST GST_PICTURE "jpegenc ! avimux name=m ! filesink location='%o' " GST_TONE "m."},
        {"ff.mov", "ffmpeg", FF PICTURE "-c:v mpeg4 '%o'"},
        {"ff-mjpeg.mov", "ffmpeg", MJPEG_FRAMES},
        {"g.mov", "gst-launch-1.0", GST GST_PICTURE "jpegenc ! qtmux ! filesink location='%o'"},
        {"ff.mp4", "ffmpeg", FF PICTURE TONE "-c:v mpeg4 -c:a aac '%o'"},
        {"ff-fast.mp4", "ffmpeg", FF PICTURE "-c:v mpeg4 -movflags +faststart '%o'"},
        {"g.mp4", "gst-launch-1.0", GST GST_TONE "opusenc ! mp4mux ! filesink location='%o'"},
        {"ff.mkv", "ffmpeg", FF PICTURE TONE "-c:v mpeg4 -c:a aac -fflags +bitexact '%o'"}, // the same bytes each time (no random UIDs)
        {"m.mkv", "mkvmerge", "mkvmerge -q -o '%o' '%d/ff.avi'"},
        {"ff.webm", "ffmpeg", FF PICTURE "-c:v libvpx -deadline realtime '%o'"},
        {"g.webm", "gst-launch-1.0", GST GST_PICTURE "vp8enc deadline=1 ! webmmux ! filesink location='%o'"},
        {"ff.vob", "ffmpeg", FF PICTURE "-c:v mpeg2video -f dvd '%o'"},
        {"ff.mpg", "ffmpeg", FF PICTURE "-c:v mpeg2video -f vob '%o'"},
        {"ff-mpeg1.mpg", "ffmpeg", FF PICTURE "-c:v mpeg1video -f mpeg '%o'"},
        {"g.mpg", "gst-launch-1.0", GST GST_PICTURE "mpeg2enc ! mpegpsmux ! filesink location='%o'"},
        {"ff.ts", "ffmpeg", FF PICTURE "-c:v mpeg2video -f mpegts '%o'"},
        {"g.ts", "gst-launch-1.0", GST GST_PICTURE "mpeg2enc ! mpegvideoparse ! mpegtsmux ! filesink location='%o'"},
        {"ff.m2ts", "ffmpeg", FF PICTURE "-c:v mpeg2video -f mpegts -mpegts_m2ts_mode 1 '%o'"},
        {"g.m2ts", "gst-launch-1.0",
         GST GST_PICTURE "mpeg2enc ! mpegvideoparse ! mpegtsmux m2ts-mode=true ! filesink location='%o'"},
        {"ff.flv", "ffmpeg", FF PICTURE "-c:v flv1 '%o'"},
        {"g.flv", "gst-launch-1.0", GST GST_TONE "flvmux ! filesink location='%o'"},
        {"ff.wmv", "ffmpeg", FF PICTURE "-c:v wmv2 -f asf '%o'"},
        {"g.wmv", "gst-launch-1.0", GST GST_TONE "lamemp3enc ! asfmux ! filesink location='%o'"},
        {"ff.mxf", "ffmpeg", FF PICTURE "-c:v mpeg2video -f mxf '%o'"},
        {"g.mxf", "gst-launch-1.0",
         FF PICTURE "-c:v mpeg2video -f mpeg2video '%o.m2v' && " GST "filesrc location='%o.m2v' ! mpegvideoparse ! mxfmux ! "
                    "filesink location='%o'"},
        {"ff.dv", "ffmpeg",
         FF "-f lavfi -i testsrc2=size=176x144:rate=25:duration=0.2 -c:v dvvideo -s 720x576 -pix_fmt yuv420p -f dv '%o'"},
        {"ff.jpg", "ffmpeg", FF STILL "-f image2 '%o'"},
        {"convert.jpg", "/usr/bin/convert", CONVERT "-size 160x120 plasma:fractal -quality 95 jpg:'%o'"},
        {"cjpeg.jpg", "cjpeg",
         CONVERT "-size 96x64 gradient:red-blue ppm:'%o.ppm' && cjpeg -progressive -outfile '%o' '%o.ppm'"},
        // An Exif thumbnail: a whole JPEG with its own end marker inside APP1.
        {"exif.jpg", "exiftool",
         CONVERT "-size 64x48 gradient:green-blue jpg:'%o' && " CONVERT "-size 16x12 gradient:blue-red jpg:'%o.t.jpg' && "
                 "exiftool -q -overwrite_original '-ThumbnailImage<=%o.t.jpg' '%o'"},
        {"convert.png", "/usr/bin/convert", CONVERT "-size 64x48 plasma:fractal png:'%o'"},
        {"ff.png", "ffmpeg", FF STILL "-f image2 '%o'"},
        {"sox.wav", "sox", "sox -n -r 8000 '%o' synth 0.5 sine 440"},
        {"ff.wav", "ffmpeg", FF TONE "-c:a pcm_s16le '%o'"},
        {"ff.m4a", "ffmpeg", FF TONE "-c:a aac -f ipod '%o'"},
    };
    return list;
}

// Cases that do not come back as they should yet, with what goes wrong.
// Each still runs: while it fails, the card test names it and is skipped
// with the list; once it passes, the test fails until it leaves this list.
const std::map<std::string, std::string>& KnownFailures()
{
    // Cases known to come back wrong, each with its cause; empty while
    // every case comes back right.
    static const std::map<std::string, std::string> known = {};
    return known;
}

std::string Junk(size_t size, uint32_t seed) { return RandomBytes(size, seed); }

bool IsMjpeg(const std::string& name)
{
    return name.find("-mjpeg.") != std::string::npos;
}

// The file offsets, past the first sector, of sectors that start with a JPEG
// start of image: each is a start detected inside the file on a card.
std::vector<size_t> AlignedJpegStarts(const std::string& bytes)
{
    std::vector<size_t> out;
    for (size_t at = Sector; at + 3 <= bytes.size(); at += Sector)
        if (bytes.compare(at, 3, "\xFF\xD8\xFF") == 0)
            out.push_back(at);
    return out;
}

// Muxes the frames made for an MJPEG original into its container, first
// padding the first frame with a comment segment so that the second frame
// starts on a sector boundary of the file. The container's header does not
// depend on the frames' sizes, so one measurement is enough; it is checked
// all the same, and the padding is measured again when it missed.
bool AlignMjpeg(const std::string& dir, const std::string& name)
{
    const std::string frames = dir + "/" + name + ".frames";
    const std::string out = dir + "/" + name;
    const std::string mux = FF "-framerate 25 -i '" + frames + "/f%03d.jpg' -c:v copy '" + out + "' </dev/null";
    const std::string first = ReadFileText(frames + "/f001.jpg");
    const std::string second = ReadFileText(frames + "/f002.jpg");
    if (first.size() < 4 || second.empty())
        return false;
    size_t pad = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (pad > 0) {
            std::string padded = first.substr(0, 2) + "\xFF\xFE";
            padded += static_cast<char>((pad - 2) >> 8);
            padded += static_cast<char>((pad - 2) & 0xFF);
            padded += std::string(pad - 4, 'x') + first.substr(2);
            WriteFileText(frames + "/f001.jpg", padded);
        }
        if (!Shell(mux + " >/dev/null 2>&1"))
            return false;
        const std::string bytes = ReadFileText(out);
        const size_t at = bytes.find(second);
        if (at == std::string::npos)
            return false;
        if (at % Sector == 0)
            return true;
        size_t more = Sector - at % Sector;
        if (more < 4)
            more += Sector;
        pad += more;
    }
    return false;
}

// Makes the originals whose tools are installed, two at a time, in Dir.
// Returns name -> bytes; a tool that is missing or failed leaves its file out
// and is named in Missing.
std::map<std::string, std::string> MakeOriginals(const TempDir& dir, std::vector<std::string>& missing,
                                                 const std::set<std::string>& only = {})
{
    std::string script, later;
    int n = 0;
    std::vector<const TOriginal*> made;
    for (const TOriginal& o : Originals()) {
        if (!only.empty() && !only.count(o.Name))
            continue;
        if (!Shell("command -v " + std::string(o.Tool) + " >/dev/null 2>&1")) {
            missing.push_back(std::string(o.Name) + " (" + o.Tool + " is not installed)");
            continue;
        }
        made.push_back(&o);
        const std::string line = Replace(Replace(o.Command, "%o", IsMjpeg(o.Name) ? o.Name : dir.File(o.Name)), "%d",
                                         dir.Path()) + " </dev/null";
        if (std::string(o.Command).find("%d/ff") != std::string::npos) {
            later += line + "\n";
            continue;
        }
        script += line + " &\n";
        if (++n % 2 == 0)
            script += "wait\n";
    }
    script += "wait\n" + later;
    WriteFileText(dir.File("make.sh"), script);
    Shell("sh '" + dir.File("make.sh") + "' >'" + dir.File("make.log") + "' 2>&1");
    std::map<std::string, std::string> out;
    for (const TOriginal* o : made) {
        if (IsMjpeg(o->Name) && !AlignMjpeg(dir.Path(), o->Name)) {
            missing.push_back(std::string(o->Name) + " (its frames could not be muxed with a frame on a sector boundary)");
            continue;
        }
        std::string bytes = ReadFileText(dir.File(o->Name));
        if (bytes.empty()) {
            missing.push_back(std::string(o->Name) + " (" + o->Tool + " failed; see make.log)");
            continue;
        }
        out[o->Name] = std::move(bytes);
    }
    return out;
}

const TRow* RowAt(const std::vector<TRow>& rows, uint64_t sector)
{
    for (const TRow& r : rows)
        if (r.Kind == "file" && r.FirstSector == sector)
            return &r;
    return nullptr;
}

// What one case expects at one place of the card, and what came back there.
struct TCheck {
    std::string Case;     // the original's name, with how it was laid
    uint64_t Sector = 0;  // where it starts on the card
    std::string Expected; // the bytes that must come back
    std::string Verdict;  // the verdict the report must give
    uint64_t OriginalSize = 0;
    // Filled by Compare:
    const TRow* Row = nullptr;
    bool Identical = false;
    std::string Problem;  // empty when the case is right
};

void Compare(const TempDir& dir, const std::vector<TRow>& rows, TCheck& c)
{
    c.Row = RowAt(rows, c.Sector);
    if (!c.Row) {
        c.Problem = "no recovered file starts at sector " + std::to_string(c.Sector);
        return;
    }
    const std::string back = ReadFileText(dir.File("out/" + c.Row->Name));
    c.Identical = back == c.Expected;
    std::string why;
    if (!c.Identical)
        why += "bytes differ (" + std::to_string(back.size()) + " came back, " + std::to_string(c.Expected.size()) +
               " expected); ";
    if (c.Row->Verdict != c.Verdict)
        why += "verdict " + c.Row->Verdict + ", expected " + c.Verdict + "; ";
    if (c.Row->Bytes != back.size())
        why += "report says " + std::to_string(c.Row->Bytes) + " bytes; ";
    if (c.Verdict == "damaged" &&
        (c.Row->DamagedAt.empty() || std::stoull(c.Row->DamagedAt) > c.Expected.size()))
        why += "damaged_at '" + c.Row->DamagedAt + "' is not within the first piece; ";
    c.Problem = why;
}

std::string Table(const std::vector<TCheck>& checks)
{
    char line[400];
    std::string text = "case                                 original  sector  recovered       format                     "
                       "bytes  verdict     identical\n";
    for (const TCheck& c : checks) {
        std::snprintf(line, sizeof line, "%-36s %8llu %7llu  %-15s %-24s %8llu  %-10s  %s\n", c.Case.c_str(),
                      static_cast<unsigned long long>(c.OriginalSize), static_cast<unsigned long long>(c.Sector),
                      c.Row ? c.Row->Name.c_str() : "-", c.Row ? c.Row->Format.c_str() : "-",
                      static_cast<unsigned long long>(c.Row ? c.Row->Bytes : 0), c.Row ? c.Row->Verdict.c_str() : "-",
                      c.Identical ? "yes" : "no");
        text += line;
    }
    return text;
}

// Judges the checks: a known failure that still fails is listed, not failed;
// one that passes fails the test until it leaves the list. Returns the
// known failures seen.
std::vector<std::string> Judge(const std::vector<TCheck>& checks, const std::vector<TRow>& rows, const std::string& log)
{
    std::vector<std::string> known;
    bool failed = false;
    for (const TCheck& c : checks) {
        const auto k = KnownFailures().find(c.Case);
        if (k != KnownFailures().end()) {
            if (c.Problem.empty())
                ADD_FAILURE() << c.Case << " now comes back right: take it off the known failures";
            else
                known.push_back(c.Case + ": " + c.Problem + "[" + k->second + "]");
            continue;
        }
        if (!c.Problem.empty()) {
            ADD_FAILURE() << c.Case << ": " << c.Problem;
            failed = true;
        }
    }
    if (failed || !known.empty()) {
        std::string report;
        for (const TRow& r : rows)
            report += r.Kind + "\t" + r.Name + "\t" + r.Format + "\t" + std::to_string(r.FirstSector) + "\t" +
                      std::to_string(r.Sectors) + "\t" + std::to_string(r.Bytes) + "\t" + r.Verdict + "\t" +
                      r.DamagedAt + "\t" + r.Note + "\n";
        std::printf("What came back:\n%s\nRun report:\n%s\ncorvalen-cli:\n%s\n", Table(checks).c_str(), report.c_str(),
                    log.c_str());
    }
    return known;
}

const char* const MkfsCard = "mkfs.vfat -F 32 -s 4 -n CARD ";
constexpr size_t ClusterBytes = 4 * Sector;

bool EndsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The formatted card: every original copied one after another onto a fresh
// FAT32 file system (4-sector clusters, so most files leave slack), junk files
// after some of them and after the last, then the card formatted over.
TEST(ExactFiles, FormattedCardGivesEveryFileBackWholeAndComplete)
{
    if (!Shell("command -v mkfs.vfat >/dev/null && command -v mcopy >/dev/null"))
        FAIL() << "dosfstools and mtools are needed (scripts/install-deps.sh)";
    TempDir dir;
    std::vector<std::string> missing;
    const std::map<std::string, std::string> made = MakeOriginals(dir, missing);
    EXPECT_TRUE(missing.empty()) << "originals not made:" << Joined(missing);
    ASSERT_FALSE(made.empty());

    // The MJPEG videos must hold a frame on a sector boundary, or the check
    // that such frames do not cut them would be empty.
    if (made.count("exif.jpg")) {
        const std::string& exif = made.at("exif.jpg");
        EXPECT_NE(exif.find("\xFF\xD8\xFF", 3), std::string::npos) << "exif.jpg holds no thumbnail";
    }
    for (const char* name : {"ff-mjpeg.avi", "ff-mjpeg.mov"})
        if (made.count(name)) {
            EXPECT_FALSE(AlignedJpegStarts(made.at(name)).empty()) << name << " has no JPEG frame on a sector boundary";
        }

    const std::string image = dir.File("card.img");
    ASSERT_TRUE(Shell("truncate -s 160M '" + image + "' && " + MkfsCard + "'" + image + "' >/dev/null"));
    std::string copies = "export MTOOLS_SKIP_CHECK=1\n";
    int n = 0;
    std::set<std::string> junkAfter; // originals with a junk file right after them
    for (const TOriginal& o : Originals()) {
        if (!made.count(o.Name))
            continue;
        ++n;
        copies += "mcopy -i '" + image + "' '" + dir.File(o.Name) + "' ::/F" + std::to_string(n) + "\n";
        if (n % 3 == 1) {
            junkAfter.insert(o.Name);
            const std::string junk = dir.File("junk" + std::to_string(n));
            WriteFileText(junk, Junk(700 + static_cast<size_t>(n) * 1531 % 9000, static_cast<uint32_t>(n)));
            copies += "mcopy -i '" + image + "' '" + junk + "' ::/J" + std::to_string(n) + "\n";
        }
    }
    WriteFileText(dir.File("last-junk"), Junk(20000, 4242));
    copies += "mcopy -i '" + image + "' '" + dir.File("last-junk") + "' ::/JLAST\n";
    copies += MkfsCard + std::string("'") + image + "' >/dev/null\n";
    WriteFileText(dir.File("copy.sh"), copies);
    ASSERT_TRUE(Shell("sh -e '" + dir.File("copy.sh") + "'")) << copies;

    // Where each original lies on the card: FAT puts each file in one piece
    // at a cluster boundary.
    const std::string card = ReadFileText(image);
    std::vector<TCheck> checks;
    for (const auto& [name, bytes] : made) {
        TCheck c;
        c.Case = name;
        c.Expected = bytes;
        // A stream whose format marks no end (program and transport streams,
        // DV) is complete only where a start or blank follows it: one that
        // fills its last cluster, with a junk file in the next, cannot be
        // confirmed.
        const bool unmarked = EndsWith(name, ".mpg") || EndsWith(name, ".vob") || EndsWith(name, ".ts") ||
                              EndsWith(name, ".m2ts") || EndsWith(name, ".dv");
        c.Verdict = unmarked && junkAfter.count(name) && bytes.size() % ClusterBytes == 0 ? "end-unconfirmed" : "complete";
        c.OriginalSize = bytes.size();
        size_t at = 0;
        for (at = 0; at + bytes.size() <= card.size(); at += Sector)
            if (card.compare(at, Sector, bytes, 0, Sector) == 0 && card.compare(at, bytes.size(), bytes) == 0)
                break;
        ASSERT_LE(at + bytes.size(), card.size()) << name << " is not on the card in one piece";
        c.Sector = at / Sector;
        checks.push_back(std::move(c));
    }

    std::sort(checks.begin(), checks.end(), [](const TCheck& a, const TCheck& b) { return a.Sector < b.Sector; });

    std::string log;
    const std::vector<TRow> rows = Recover(dir, image, log);
    ASSERT_FALSE(rows.empty()) << "no report: " << log;
    for (TCheck& c : checks)
        Compare(dir, rows, c);
    const std::vector<std::string> known = Judge(checks, rows, log);
    if (!known.empty() && !HasFailure())
        GTEST_SKIP() << "known failures, still failing:" << Joined(known);
}

// A card laid out sector by sector, without a file system: every piece
// starts on a sector boundary, as on a file system, and the slack after a
// piece's last byte holds junk.
class LaidOutCard : public ::testing::Test {
protected:
    // Makes the originals named, and the files that follow the cases.
    void Make(std::vector<std::string> names)
    {
        names.insert(names.end(), Followers.begin(), Followers.end());
        std::vector<std::string> missing;
        made_ = MakeOriginals(dir_, missing, std::set<std::string>(names.begin(), names.end()));
        EXPECT_TRUE(missing.empty()) << "originals not made:" << Joined(missing);
        for (const std::string& f : Followers)
            ASSERT_TRUE(made_.count(f)) << f;
        Junk(3);
    }
    bool Has(const std::string& name) const { return made_.count(name) > 0; }
    const std::string& Bytes(const std::string& name) const { return made_.at(name); }
    // The next file to put after a case.
    const std::string& Follower() { return made_.at(Followers[follower_++ % Followers.size()]); }

    void Junk(size_t sectors) { image_ += ::Junk(sectors * Sector, ++seed_); }
    // Places bytes at the next sector, the rest of its last sector junk;
    // returns that sector.
    uint64_t Place(const std::string& bytes)
    {
        const uint64_t sector = image_.size() / Sector;
        image_ += bytes;
        if (image_.size() % Sector)
            image_ += ::Junk(Sector - image_.size() % Sector, ++seed_);
        return sector;
    }
    void Expect(const std::string& name, uint64_t sector, const std::string& bytes, const char* verdict,
                size_t originalSize)
    {
        TCheck c;
        c.Case = name;
        c.Sector = sector;
        c.Expected = bytes;
        c.Verdict = verdict;
        c.OriginalSize = originalSize;
        checks_.push_back(std::move(c));
    }
    // Recovers the card and judges every case.
    void RecoverAndJudge()
    {
        Junk(40);
        ASSERT_FALSE(checks_.empty());
        WriteFileText(dir_.File("card.img"), image_);
        std::string log;
        const std::vector<TRow> rows = Recover(dir_, dir_.File("card.img"), log);
        ASSERT_FALSE(rows.empty()) << "no report: " << log;
        for (TCheck& c : checks_)
            Compare(dir_, rows, c);
        known_ = Judge(checks_, rows, log);
    }
    std::vector<std::string> known_;

private:
    const std::vector<std::string> Followers = {"sox.wav", "convert.png", "ff.jpg"};
    TempDir dir_;
    std::map<std::string, std::string> made_;
    std::string image_;
    uint32_t seed_ = 100;
    size_t follower_ = 0;
    std::vector<TCheck> checks_;
};

// Each video split in two around another file and a little junk: the second
// look finds the second piece and puts the video back together, whole; the
// file between comes back on its own. Each video cut short by the next file
// comes back as its first piece, damaged, and the file after it whole.
TEST_F(LaidOutCard, SplitVideosComeBackWholeAndCutOnesDamaged)
{
    const std::vector<std::string> videos = {"ff.avi", "ff.mov", "ff.mp4", "ff.mkv", "ff.webm", "ff.vob", "ff.ts",
                                             "ff.m2ts", "ff.flv", "ff.wmv", "ff.mxf", "g.avi", "g.mov"};
    Make(videos);
    for (const std::string& v : videos) {
        if (!Has(v))
            continue;
        const std::string& bytes = Bytes(v);
        ASSERT_GT(bytes.size(), 4 * Sector) << v;
        // Split: the first half, another file, junk, the second half.
        const size_t half = bytes.size() / 2 / Sector * Sector;
        const std::string& after1 = Follower();
        const uint64_t first = Place(bytes.substr(0, half));
        const uint64_t other = Place(after1);
        Junk(2);
        Place(bytes.substr(half));
        Junk(1);
        // Program and transport streams have no end mark of their own, and
        // junk follows the last sector here: their end cannot be confirmed.
        const bool unmarked = v == "ff.ts" || v == "ff.m2ts" || v == "ff.vob";
        Expect(v + " split", first, bytes, unmarked ? "end-unconfirmed" : "complete", bytes.size());
        Expect(v + " split, file after", other, after1, "complete", after1.size());
        // Cut short: about 60 % of it, then the next file at once.
        const size_t cut = bytes.size() * 3 / 5 / Sector * Sector;
        const std::string& after2 = Follower();
        const uint64_t cutAt = Place(bytes.substr(0, cut));
        const uint64_t next = Place(after2);
        Junk(2);
        Expect(v + " cut", cutAt, bytes.substr(0, cut), "damaged", bytes.size());
        Expect(v + " cut, file after", next, after2, "complete", after2.size());
    }
    RecoverAndJudge();
    if (!known_.empty() && !HasFailure())
        GTEST_SKIP() << "known failures, still failing:" << Joined(known_);
}

// Streams without an end code that fill whole sectors, with the next file in
// the very next sector: each ends where its last pack or packet ends, whole
// and complete, and the next file comes back on its own.
TEST_F(LaidOutCard, StreamsEndingRightBeforeTheNextFileComeBackWholeAndComplete)
{
    const std::vector<std::string> streams = {"ff.vob", "ff.mpg", "ff-mpeg1.mpg", "ff.m2ts"};
    Make(streams);
    for (const std::string& v : streams) {
        if (!Has(v))
            continue;
        const std::string& bytes = Bytes(v);
        const std::string& after = Follower();
        EXPECT_EQ(bytes.size() % Sector, 0u) << v << " does not fill whole sectors; this case needs one that does";
        const uint64_t at = Place(bytes);
        const uint64_t next = Place(after);
        Junk(1);
        Expect(v + " back to back", at, bytes, "complete", bytes.size());
        Expect(v + " back to back, file after", next, after, "complete", after.size());
    }
    RecoverAndJudge();
    if (!known_.empty() && !HasFailure())
        GTEST_SKIP() << "known failures, still failing:" << Joined(known_);
}

} // namespace
