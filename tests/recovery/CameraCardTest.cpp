// SPDX-License-Identifier: GPL-3.0-or-later
// A card laid out as cameras leave it, formatted in the camera (FAT16 with
// 32 KiB clusters, as cameras format cards of up to 2 GB) and then formatted
// again, so that no file system entry is left:
//   - three video/proxy pairs recorded at once and written interleaved, three
//     clusters of the video, then one of the proxy (ffmpeg and GStreamer;
//     their movie boxes written last, after the media data);
//   - three recordings whose first clusters, holding the index, were written
//     after the media data (and so lie after it on the card);
//   - six recordings in three pieces each (AVI, Matroska, MPEG transport and
//     program streams, from ffmpeg, GStreamer and mkvmerge), their pieces
//     taking turns, with junk between them: random clusters and clusters
//     copied from the middle of other recordings;
//   - photos and a recording in one piece, which must stay as they were.
// corvalen-cli with every format ticked must give back every recording
// byte for byte, as a rebuilt file for the fragmented ones; no rebuilt file
// may hold a cluster of another file, and no file in one piece may come back
// worse than whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "CardRun.h"
#include "RecordingCache.h"
#include "support/TempDir.h"

namespace {

constexpr size_t Sector = 512;
constexpr size_t ClusterSectors = 64;
constexpr size_t Cluster = Sector * ClusterSectors;
constexpr size_t CardBytes = size_t(192) << 20;

#define FF "ffmpeg -nostdin -hide_banner -loglevel error -y "
#define GST "gst-launch-1.0 -q "
#define PICTURE(size, seconds) "-f lavfi -i testsrc2=size=" size ":rate=25:duration=" seconds " "
#define TONE(seconds) "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=" seconds " "
#define X264 "-c:v libx264 -preset veryfast -crf 30 "
#define X264_FINE "-c:v libx264 -preset veryfast -crf 18 "
#define GST_PICTURE(w, h) "videotestsrc num-buffers=75 ! video/x-raw,width=" w ",height=" h ",framerate=25/1 ! "

enum class TOrder { Pair, IndexLast, Pieces, Whole };

struct TRecording {
    const char* Name;
    const char* Tool;
    const char* Command; // {out}: the file; {rec}: the folder of the others
    TOrder Order;
};

const std::vector<TRecording>& Recordings()
{
    static const std::vector<TRecording> list = {
        // Pairs: a video and its proxy, recorded at once.
        {"pair1.mp4", "ffmpeg", FF PICTURE("640x360", "3") TONE("3") X264_FINE "-c:a aac -b:a 96k {out}", TOrder::Pair},
        {"pair1.lrv", "ffmpeg", FF PICTURE("320x180", "3") TONE("3") X264_FINE "-c:a aac -b:a 64k -f mp4 {out}",
         TOrder::Pair},
        {"pair2.mp4", "gst-launch-1.0",
         GST GST_PICTURE("640", "360") "openh264enc ! h264parse ! mp4mux name=m ! filesink location={out} "
         "audiotestsrc num-buffers=141 ! audio/x-raw,rate=48000 ! audioconvert ! voaacenc ! m.",
         TOrder::Pair},
        {"pair2.lrv", "gst-launch-1.0",
         GST GST_PICTURE("320", "180") "openh264enc ! h264parse ! mp4mux ! filesink location={out}", TOrder::Pair},
        {"pair3.mov", "ffmpeg", FF PICTURE("640x360", "3") TONE("3") "-c:v mpeg4 -q:v 4 -c:a pcm_s16le {out}",
         TOrder::Pair},
        {"pair3.lrv", "ffmpeg", FF PICTURE("320x180", "3") X264_FINE "-movflags +faststart -f mp4 {out}", TOrder::Pair},
        // The index reserved at the front and written last.
        {"last1.mp4", "ffmpeg", FF PICTURE("640x360", "3") TONE("3") X264 "-c:a aac -movflags +faststart {out}",
         TOrder::IndexLast},
        {"last2.mov", "gst-launch-1.0",
         GST GST_PICTURE("480", "270") "jpegenc quality=70 ! qtmux faststart=true ! filesink location={out}",
         TOrder::IndexLast},
        {"last3.mp4", "ffmpeg",
         FF PICTURE("640x360", "3") "-c:v libx265 -preset ultrafast -crf 32 -x265-params log-level=none -tag:v hvc1 "
            "-movflags +faststart {out}",
         TOrder::IndexLast},
        // In three pieces each.
        {"pieces.avi", "ffmpeg", FF PICTURE("480x270", "3") TONE("3") "-c:v mjpeg -q:v 6 -c:a pcm_s16le {out}",
         TOrder::Pieces},
        {"pieces.mkv", "ffmpeg", FF PICTURE("640x360", "3") TONE("3") X264 "-c:a aac {out}", TOrder::Pieces},
        {"pieces.ts", "ffmpeg", FF PICTURE("640x360", "3") TONE("3") X264 "-c:a aac -f mpegts {out}", TOrder::Pieces},
        {"gpieces.avi", "gst-launch-1.0",
         GST GST_PICTURE("480", "270") "jpegenc quality=70 ! avimux name=m ! filesink location={out} "
         "audiotestsrc num-buffers=141 ! audioconvert ! m.",
         TOrder::Pieces},
        {"mpieces.mkv", "mkvmerge", "mkvmerge -q -o {out} {rec}/pieces.avi", TOrder::Pieces},
        {"pieces.mpg", "ffmpeg", FF PICTURE("640x360", "3") TONE("3") "-c:v mpeg2video -q:v 5 -c:a mp2 -f dvd {out}",
         TOrder::Pieces},
        // In one piece.
        {"whole.mp4", "ffmpeg", FF PICTURE("320x240", "2") TONE("2") X264 "-c:a aac {out}", TOrder::Whole},
        {"photo1.jpg", "ffmpeg", FF "-f lavfi -i testsrc2=size=800x600:rate=1 -frames:v 1 -q:v 3 {out}", TOrder::Whole},
        {"photo2.jpg", "ffmpeg", FF "-f lavfi -i mandelbrot=size=640x480:rate=1 -frames:v 1 -q:v 3 {out}", TOrder::Whole},
    };
    return list;
}

// Recordings known not to come back whole yet, each with its cause. Each
// still runs: while it fails, the test names it and is skipped with the
// list; once it passes, the test fails until it leaves this list.
const std::map<std::string, std::string>& KnownFailures()
{
    static const std::map<std::string, std::string> known = {};
    return known;
}

struct TPlanted {
    std::string Name;
    TOrder Order = TOrder::Whole;
    std::string Bytes;
    struct TPiece {
        uint64_t FileCluster, CardCluster, Count;
    };
    std::vector<TPiece> Pieces; // as written
    std::vector<std::pair<uint64_t, uint64_t>> Runs; // card clusters (first, count), in file order
    uint64_t FirstSector = 0;
};

uint64_t Clusters(const std::string& bytes) { return (bytes.size() + Cluster - 1) / Cluster; }

class CameraCard : public ::testing::Test {
protected:
    void Make();
    void Lay();
    void Place(TPlanted& p, uint64_t fileCluster, uint64_t count);
    void Junk(uint64_t count);
    void CopyMiddle(const TPlanted& p);
    void Check();

    TempDir dir_;
    std::vector<TPlanted> planted_;
    std::string card_;
    uint64_t dataSector_ = 0; // where cluster 2 begins
    uint64_t next_ = 0;       // the next cluster to write (counted from the data area)
    uint64_t junkSeed_ = 1;
    std::string log_;
    std::vector<TRow> rows_;
};

void CameraCard::Make()
{
    std::vector<std::string> commands;
    for (const TRecording& r : Recordings())
        commands.push_back(r.Command);
    TRecordingCache cache(commands);
    std::string script, later;
    for (const TRecording& r : Recordings()) {
        if (cache.Has(r.Name))
            continue;
        ASSERT_TRUE(Shell("command -v " + std::string(r.Tool) + " >/dev/null 2>&1")) << r.Tool << " is needed";
        const std::string line = cache.Line(r.Name, r.Command);
        if (std::string(r.Command).find("{rec}") != std::string::npos)
            later += line + "\n";
        else
            script += line + " &\n";
    }
    // Two at a time: the machine's two cores.
    std::string paced;
    int n = 0;
    for (size_t at = 0, end; (end = script.find('\n', at)) != std::string::npos; at = end + 1) {
        paced += script.substr(at, end - at + 1);
        if (++n % 2 == 0)
            paced += "wait\n";
    }
    WriteFileText(dir_.File("make.sh"), paced + "wait\n" + later);
    Shell("sh '" + dir_.File("make.sh") + "'");
    for (const TRecording& r : Recordings()) {
        TPlanted p;
        p.Name = r.Name;
        p.Order = r.Order;
        p.Bytes = ReadFileText(cache.Dir() + "/" + r.Name);
        ASSERT_GT(p.Bytes.size(), Cluster) << r.Tool << " did not make " << r.Name << ": " << r.Command;
        planted_.push_back(std::move(p));
    }
}

// Writes clusters [fileCluster, + count) of the file at the next clusters
// of the card; the rest of a file's last cluster stays blank.
void CameraCard::Place(TPlanted& p, uint64_t fileCluster, uint64_t count)
{
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t at = (dataSector_ + (next_ + k) * ClusterSectors) * Sector;
        const size_t from = static_cast<size_t>((fileCluster + k) * Cluster);
        const size_t n = std::min(Cluster, p.Bytes.size() - from);
        card_.replace(at, n, p.Bytes, from, n);
    }
    p.Pieces.push_back({fileCluster, next_, count});
    next_ += count;
}

void CameraCard::Junk(uint64_t count)
{
    std::mt19937_64 gen(junkSeed_++ * 7919);
    for (uint64_t k = 0; k < count; ++k) {
        const size_t at = static_cast<size_t>((dataSector_ + (next_ + k) * ClusterSectors) * Sector);
        for (size_t i = 0; i < Cluster; i += 8) {
            const uint64_t v = gen();
            std::memcpy(&card_[at + i], &v, 8);
        }
    }
    next_ += count;
}

// A copy of a cluster from the middle of another recording.
void CameraCard::CopyMiddle(const TPlanted& p)
{
    const size_t from = static_cast<size_t>(Clusters(p.Bytes) / 2 * Cluster);
    const size_t at = static_cast<size_t>((dataSector_ + next_ * ClusterSectors) * Sector);
    card_.replace(at, Cluster, p.Bytes, from, Cluster);
    ++next_;
}

// The card: a FAT16 file system with 32 KiB clusters, the files written
// into its data area as a camera lays them out, then formatted over.
void CameraCard::Lay()
{
    const std::string image = dir_.File("card.img");
    ASSERT_TRUE(Shell("truncate -s " + std::to_string(CardBytes) + " '" + image + "' && mkfs.vfat -F 16 -s " +
                      std::to_string(ClusterSectors) + " -n CAMERA '" + image + "' >/dev/null"))
        << "mkfs.vfat failed";
    card_ = ReadFileText(image);
    ASSERT_EQ(card_.size(), CardBytes);
    auto le = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | static_cast<uint8_t>(card_[at + static_cast<size_t>(i)]);
        return v;
    };
    ASSERT_EQ(le(13, 1), ClusterSectors);
    const uint64_t reserved = le(14, 2), fats = le(16, 1), rootEntries = le(17, 2), fatSectors = le(22, 2);
    dataSector_ = reserved + fats * fatSectors + (rootEntries * 32 + Sector - 1) / Sector;

    std::map<std::string, TPlanted*> by;
    for (TPlanted& p : planted_)
        by[p.Name] = &p;
    auto whole = [&](const char* name) { Place(*by[name], 0, Clusters(by[name]->Bytes)); };
    // Three clusters of the video, then one of the proxy, while both last.
    auto pair = [&](const char* video, const char* proxy) {
        TPlanted& v = *by[video];
        TPlanted& p = *by[proxy];
        uint64_t iv = 0, ip = 0;
        const uint64_t nv = Clusters(v.Bytes), np = Clusters(p.Bytes);
        while (iv < nv || ip < np) {
            const uint64_t a = std::min<uint64_t>(3, nv - iv), b = std::min<uint64_t>(1, np - ip);
            if (a > 0)
                Place(v, iv, a);
            if (b > 0)
                Place(p, ip, b);
            iv += a;
            ip += b;
        }
    };
    // The media data first, the clusters holding the index after it.
    auto indexLast = [&](const char* name, uint64_t between) {
        TPlanted& p = *by[name];
        const size_t moov = p.Bytes.find("moov");
        const size_t mdat = p.Bytes.find("mdat");
        ASSERT_TRUE(moov != std::string::npos && mdat != std::string::npos && moov < mdat) << name;
        const uint64_t head = (mdat + 4 + Cluster - 1) / Cluster; // the clusters up to the media data's header
        Place(p, head, Clusters(p.Bytes) - head);
        Junk(between);
        Place(p, 0, head);
    };
    next_ = 2;
    whole("photo1.jpg");
    pair("pair1.mp4", "pair1.lrv");
    Junk(2);
    CopyMiddle(*by["pair2.mp4"]);
    Junk(1);
    pair("pair2.mp4", "pair2.lrv");
    Junk(1);
    CopyMiddle(*by["pieces.ts"]);
    pair("pair3.mov", "pair3.lrv");
    Junk(2);
    indexLast("last1.mp4", 0);
    Junk(1);
    CopyMiddle(*by["last1.mp4"]);
    indexLast("last2.mov", 1);
    Junk(1);
    indexLast("last3.mp4", 0);
    Junk(2);
    // Three pieces each, taking turns, junk between.
    const char* pieces[] = {"pieces.avi", "pieces.mkv", "pieces.ts", "gpieces.avi", "mpieces.mkv", "pieces.mpg"};
    std::map<std::string, uint64_t> done;
    for (int round = 0; round < 3; ++round) {
        int k = 0;
        for (const char* name : pieces) {
            TPlanted& p = *by[name];
            const uint64_t n = Clusters(p.Bytes);
            const uint64_t want = round == 0 ? n * 2 / 6 : round == 1 ? n * 3 / 6 : n - done[name];
            const uint64_t count = std::max<uint64_t>(1, std::min(want, n - done[name]));
            Place(p, done[name], count);
            done[name] += count;
            // Junk between: random clusters, and now and then a copy of the
            // middle of another recording of the same kind.
            Junk(1 + (round + k) % 3);
            if ((round + k) % 2 == 0)
                CopyMiddle(*by[pieces[(k + 3) % 6]]);
            ++k;
        }
    }
    whole("whole.mp4");
    whole("photo2.jpg");
    for (TPlanted& p : planted_) {
        std::sort(p.Pieces.begin(), p.Pieces.end(),
                  [](const TPlanted::TPiece& a, const TPlanted::TPiece& b) { return a.FileCluster < b.FileCluster; });
        for (const TPlanted::TPiece& piece : p.Pieces) {
            if (!p.Runs.empty() && p.Runs.back().first + p.Runs.back().second == piece.CardCluster)
                p.Runs.back().second += piece.Count;
            else
                p.Runs.push_back({piece.CardCluster, piece.Count});
        }
        p.FirstSector = dataSector_ + p.Runs.front().first * ClusterSectors;
    }
    ASSERT_LT((dataSector_ + next_ * ClusterSectors) * Sector, CardBytes) << "the card is too small";
    WriteFileText(image, card_);
    // Formatted over in the camera: the file system's area is new, the data stays.
    ASSERT_TRUE(Shell("mkfs.vfat -F 16 -s " + std::to_string(ClusterSectors) + " -n CAMERA '" + image + "' >/dev/null"));
}

// Recovers the card and judges what came back.
void CameraCard::Check()
{
    rows_ = Recover(dir_, dir_.File("card.img"), log_);
    ASSERT_FALSE(rows_.empty()) << "no report: " << log_;
    struct TOutput {
        const TRow* Row;
        std::string Bytes;
    };
    std::vector<TOutput> outputs;
    for (const TRow& r : rows_)
        if (r.Kind == "file")
            outputs.push_back({&r, r.Verdict == "unidentified" ? std::string() : ReadFileText(dir_.File("out/" + r.Name))});
    std::vector<std::pair<std::string, std::string>> problems; // case, what went wrong
    std::string table = "original       order       bytes   pieces  came back as  verdict        on the card\n";
    for (const TPlanted& p : planted_) {
        const bool fragmented = p.Runs.size() > 1;
        const TOutput* exact = nullptr;
        const TOutput* first = nullptr; // the output that starts where it starts, last found
        for (const TOutput& o : outputs) {
            if (o.Row->FirstSector == p.FirstSector && o.Row->Verdict != "unidentified")
                first = &o;
            // A fragmented recording comes back rebuilt, or complete where the
            // second look already joined its pieces in order.
            if (o.Bytes == p.Bytes && (o.Row->Verdict == "complete" || (fragmented && o.Row->Verdict == "rebuilt")))
                exact = &o;
        }
        std::string runs;
        for (const auto& [c, n] : p.Runs)
            runs += (runs.empty() ? "" : ";") + std::to_string(dataSector_ + c * ClusterSectors) + "+" +
                std::to_string(n * ClusterSectors);
        const TOutput* shown = exact ? exact : first;
        char line[512];
        std::snprintf(line, sizeof line, "%-14s %-10s %8zu  %6zu  %-13s %-14s %s\n", p.Name.c_str(),
                      p.Order == TOrder::Pair ? "pair" : p.Order == TOrder::IndexLast ? "index last"
                          : p.Order == TOrder::Pieces                                 ? "3 pieces"
                                                                                       : "one piece",
                      p.Bytes.size(), p.Runs.size(), shown ? shown->Row->Name.c_str() : "-",
                      shown ? shown->Row->Verdict.c_str() : "-", runs.c_str());
        table += line;
        if (exact)
            continue;
        std::string how = first ? first->Row->Name + " is " + first->Row->Verdict + " (" +
                std::to_string(first->Bytes.size()) + " bytes" +
                (first->Row->DamagedAt.empty() ? "" : ", damaged at " + first->Row->DamagedAt) + "; " +
                first->Row->Note + ")"
                                : "no output starts where it starts";
        problems.push_back({p.Name, std::string(fragmented ? "not rebuilt whole" : "not complete and exact") + ": " + how});
    }
    // Nothing foreign: every rebuilt file is a recording that was on the
    // card, and every file the reassembly stopped holds a recording's first
    // bytes up to where it stops.
    for (const TOutput& o : outputs) {
        const TRow& r = *o.Row;
        const bool rebuiltRow = r.Verdict == "rebuilt" || r.Note.rfind("rebuilt from", 0) == 0 ||
            r.Note.rfind("pieces of", 0) == 0;
        if (!rebuiltRow)
            continue;
        const TPlanted* same = nullptr;
        for (const TPlanted& p : planted_)
            if (p.FirstSector == r.FirstSector)
                same = &p;
        if (!same) {
            problems.push_back({r.Name, "rebuilt, but it starts where no recording starts"});
            continue;
        }
        const size_t upTo = r.Verdict == "damaged" ? static_cast<size_t>(std::stoull(r.DamagedAt)) : o.Bytes.size();
        if (r.Verdict == "rebuilt" ? o.Bytes != same->Bytes
                                   : o.Bytes.compare(0, upTo, same->Bytes, 0, upTo) != 0 || upTo > same->Bytes.size())
            problems.push_back({r.Name, "holds bytes that are not " + same->Name + "'s (" + r.Verdict + ", pieces " +
                                            r.Pieces + ")"});
    }
    std::set<std::string> seen;
    std::vector<std::string> known;
    for (const auto& [what, why] : problems) {
        seen.insert(what);
        const auto k = KnownFailures().find(what);
        if (k != KnownFailures().end())
            known.push_back(what + ": " + why + " [" + k->second + "]");
        else
            ADD_FAILURE() << what << ": " << why;
    }
    for (const auto& [what, why] : KnownFailures())
        if (!seen.count(what))
            ADD_FAILURE() << what << " now comes back right: take it off the known failures";
    if (HasFailure() || !known.empty() || std::getenv("CORVALEN_TEST_VERBOSE")) {
        std::string report;
        for (const TRow& r : rows_)
            if (r.Kind == "file")
                report += r.Name + "\t" + std::to_string(r.FirstSector) + "\t" + std::to_string(r.Bytes) + "\t" +
                    r.Verdict + "\t" + r.DamagedAt + "\t" + r.Pieces + "\t" + r.Note + "\n";
        std::printf("How the recordings came back:\n%s\nOutputs:\n%s\ncorvalen-cli:\n%s\n", table.c_str(),
                    report.c_str(), log_.c_str());
    }
    if (const char* keep = std::getenv("CORVALEN_TEST_KEEP"))
        Shell(std::string("mkdir -p '") + keep + "' && cp -r '" + dir_.File("card.img") + "' '" + dir_.File("out") +
              "' '" + keep + "/'");
    if (!known.empty() && !HasFailure())
        GTEST_SKIP() << "known failures, still failing:" << Joined(known);
}

TEST_F(CameraCard, EveryRecordingComesBackWholeAndNoRebuiltFileHoldsAForeignCluster)
{
    if (!Shell("command -v mkfs.vfat >/dev/null"))
        FAIL() << "dosfstools is needed (scripts/install-deps.sh)";
    ASSERT_NO_FATAL_FAILURE(Make());
    ASSERT_NO_FATAL_FAILURE(Lay());
    // The card holds what it is meant to: the pairs interleaved, the index
    // after the media data, three pieces each.
    for (const TPlanted& p : planted_) {
        if (p.Order == TOrder::Whole)
            EXPECT_EQ(p.Runs.size(), 1u) << p.Name;
        else if (p.Order == TOrder::IndexLast)
            EXPECT_TRUE(p.Runs.size() == 2 && p.Runs[0].first > p.Runs[1].first) << p.Name;
        else if (p.Order == TOrder::Pieces)
            EXPECT_EQ(p.Runs.size(), 3u) << p.Name;
        else
            EXPECT_GE(p.Runs.size(), 4u) << p.Name;
    }
    ASSERT_NO_FATAL_FAILURE(Check());
}

} // namespace
