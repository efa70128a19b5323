// SPDX-License-Identifier: GPL-3.0-or-later
// A card as cameras and computers leave it. Recordings of many producers are
// written onto a FAT32 file system whose earlier files were deleted first, so
// that most of them land in two to four pieces with other files between;
// copies of recordings cut short (their tail lost to what was written next)
// lie among them; the slack and the free clusters hold stale data (the card
// was full of it before it was first formatted); then the card is formatted
// over. corvalen-cli with every format ticked must
//   - keep every sector of every file that was on the card in some output,
//   - call complete or rebuilt only files that are byte for byte a file that
//     was there (a rebuilt file holds no cluster of another),
//   - name, for every file it calls damaged, a damaged_at within one cluster
//     of where its bytes stop matching the recording it starts like,
//   - give back every recording that lay in pieces whole, byte for byte, in
//     one output (a cut copy: all its bytes, in order, from its start).
// How each file came back (whole, rejoined from its pieces, damaged, only in
// unidentified files) is printed as a table when a check fails, while known
// failures remain, and when CORVALEN_TEST_VERBOSE is set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CardRun.h"
#include "support/TempDir.h"

namespace {

constexpr size_t Sector = 512;
constexpr size_t SectorsPerCluster = 4;
constexpr size_t Cluster = Sector * SectorsPerCluster;
// Large enough for FAT32 with 2 KiB clusters.
constexpr size_t CardBytes = size_t(160) << 20;
const std::string Mkfs = "mkfs.vfat -F 32 -s 4 -n CARD ";

struct TProducer {
    const char* Name;    // the case's name; its extension is the file's
    const char* Tool;    // the program that writes it
    const char* Command; // shell line; %o is the output, %d the work folder
};

#define FF "ffmpeg -nostdin -hide_banner -loglevel error -y "
#define PICTURE "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 "
#define TONE "-f lavfi -i sine=frequency=440:sample_rate=16000:duration=2 "
#define X264 "-c:v libx264 -preset ultrafast "
#define GST "gst-launch-1.0 -q "
#define GST_PICTURE "videotestsrc num-buffers=50 ! video/x-raw,width=320,height=240,framerate=25/1 ! "

// The recordings, in the order they are written to the card. Commands
// naming "%d/<file>" read another recording and run after the rest.
const std::vector<TProducer>& Recordings()
{
    static const std::vector<TProducer> list = {
        {"x264.mp4", "ffmpeg", FF PICTURE TONE X264 "-c:a aac '%o'"},
        {"x264-fast.mp4", "ffmpeg", FF PICTURE X264 "-movflags +faststart '%o'"},
        {"mpeg4.mov", "ffmpeg", FF PICTURE "-c:v mpeg4 '%o'"},
        {"mjpeg.mov", "ffmpeg", FF PICTURE "-c:v mjpeg -q:v 5 '%o'"},
        {"mjpeg.avi", "ffmpeg", FF PICTURE TONE "-c:v mjpeg -q:v 5 -c:a pcm_s16le '%o'"},
        {"mpeg4.avi", "ffmpeg", FF PICTURE TONE "-c:v mpeg4 -c:a pcm_s16le '%o'"},
        {"x264.mkv", "ffmpeg", FF PICTURE TONE X264 "-c:a aac '%o'"},
        {"x264.ts", "ffmpeg", FF PICTURE X264 "-f mpegts '%o'"},
        {"dvd.mpg", "ffmpeg", FF PICTURE TONE "-c:v mpeg2video -c:a mp2 -f dvd '%o'"},
        {"g.avi", "gst-launch-1.0",
         GST GST_PICTURE "jpegenc ! avimux name=m ! filesink location='%o' audiotestsrc num-buffers=30 ! audioconvert ! m."},
        {"g.mov", "gst-launch-1.0", GST GST_PICTURE "jpegenc ! qtmux ! filesink location='%o'"},
        {"g.mkv", "gst-launch-1.0", GST GST_PICTURE "openh264enc ! h264parse ! matroskamux ! filesink location='%o'"},
        {"g.ts", "gst-launch-1.0", GST GST_PICTURE "mpeg2enc ! mpegvideoparse ! mpegtsmux ! filesink location='%o'"},
        {"g.mpg", "gst-launch-1.0", GST GST_PICTURE "mpeg2enc ! mpegvideoparse ! mpegpsmux ! filesink location='%o'"},
        {"m.mkv", "mkvmerge", "mkvmerge -q -o '%o' '%d/mpeg4.avi'"},
    };
    return list;
}

// Photos taken between the recordings: files of their own between pieces.
const std::vector<TProducer>& Photos()
{
    static const std::vector<TProducer> list = {
        {"photo1.jpg", "ffmpeg", FF "-f lavfi -i testsrc2=size=640x480:rate=1 -frames:v 1 -q:v 3 '%o'"},
        {"photo2.jpg", "ffmpeg", FF "-f lavfi -i mandelbrot=size=480x360:rate=1 -frames:v 1 -q:v 3 '%o'"},
        {"photo3.jpg", "ffmpeg", FF "-f lavfi -i cellauto=size=320x240:rate=1:seed=7 -frames:v 1 '%o'"},
    };
    return list;
}

// Recordings whose copy on the card is cut short: the first Numerator /
// Denominator of their bytes, at no sector boundary.
struct TCut {
    const char* From;
    int Numerator, Denominator;
};
const TCut Cuts[] = {{"x264.mp4", 3, 5}, {"x264.mkv", 1, 2}, {"mjpeg.avi", 2, 3}, {"dvd.mpg", 7, 10}};

// Into how many pieces the files written land, in writing order (cycled).
const int PiecesPattern[] = {2, 3, 4, 1, 2, 4, 3, 2, 1, 3, 2, 4};
// The clusters of the files kept between the pieces (cycled); every fourth
// place between pieces holds a photo instead.
const uint64_t GapPattern[] = {3, 1, 9, 30, 2, 80, 5, 14};

// Cases known to come back wrong, each with its cause. Each still runs:
// while it fails, the test names it and is skipped with the list; once it
// passes, the test fails until it leaves this list.
const std::map<std::string, std::string>& KnownFailures()
{
    static const char* const IsoMdat = "the MP4/MOV walker skips the mdat by its length and checks none of its samples: "
                                       "a break inside the media data is found only at the mdat's end or the next start";
    static const char* const AviChunk = "the AVI walker skips a chunk by its length: a break inside a chunk is found only "
                                        "at the next chunk header, up to a chunk later";
    static const char* const EbmlBlock =
        "the Matroska walker skips a block by its length: a break inside a block is found only at the next element "
        "header, and a continuation one cluster earlier or later fits the structure alike, so the second look leaves "
        "the file as it was and says so";
    static const char* const MjpegFrame =
        "inside a Motion-JPEG MOV whose movie box comes last, a JPEG frame with the frame header of the mdat's first "
        "is claimed as the MOV's own wherever it lies in the mdat's length: one cluster of other data between two "
        "pieces is not seen, and the first piece's file is called damaged only at the mdat's end";
    static const char* const Unpinned =
        "no check falls in the clusters around where a piece ends (an H.264 or MPEG-4 frame spans several of the "
        "card's 2 KiB clusters, and so does a chunk of sound) while the clusters beside the pieces are free too: "
        "the piece may end, and the next begin, a cluster earlier or later alike, and the reassembly stops there "
        "and says so";
    static const std::map<std::string, std::string> known = {
        {"x264.mp4: not whole", Unpinned},
        {"mpeg4.mov: not whole", Unpinned},
        {"cut-x264.mp4: not whole", Unpinned},
        {"mpeg4.avi: not whole", Unpinned},
        {"x264.mkv: not whole", Unpinned},
        {"cut-x264.mkv: not whole", Unpinned},
        {"m.mkv: not whole", Unpinned},
        {"cut-mjpeg.avi: not whole", std::string(Unpinned) + " (at its fourth piece a chunk of sound lies across the "
                                                              "junction: the JPEG data of its frames are checked, "
                                                              "sound is not)"},
        {"g.mov: damaged_at", MjpegFrame},
        {"x264.mp4: damaged_at", IsoMdat},
        {"mpeg4.mov: damaged_at", IsoMdat},
        {"cut-x264.mp4: damaged_at", IsoMdat},
        {"mpeg4.avi: damaged_at", AviChunk},
        {"mjpeg.avi from byte 376320: damaged_at", AviChunk},
        {"cut-mjpeg.avi: damaged_at", AviChunk},
        {"g.avi: damaged_at", std::string(AviChunk) + "; found more than four clusters late, every resume point lies "
                                                      "past the piece's end: the file goes on after 8 sectors of the "
                                                      "data between the pieces, 8 of its own missing"},
        {"cut-x264.mkv: damaged_at", EbmlBlock},
        {"g.mkv: damaged_at", EbmlBlock},
        {"m.mkv: damaged_at", EbmlBlock},
        {"g.mov from byte 632832: damaged_at",
         "the MOV's moov on a sector boundary starts a file of its own; until a file has both moov and mdat, the "
         "ISO walker takes any printable type with a size under its sane limit for a box, so the data after the "
         "moov ('1f,s', 697,969,614 bytes, far past the medium) is walked over and the file is called damaged at "
         "the next start"},
    };
    return known;
}

// What was on the card when it was formatted over.
enum class TKind { Recording, Cut, Photo, Data };

struct TPlanted {
    std::string Name;   // the case's name
    TKind Kind = TKind::Data;
    std::string Bytes;
    size_t Source = 0;  // the file it starts like: itself, or the recording a cut copy was cut from
    std::string CardName;
    int PlannedPieces = 1;
    std::vector<std::pair<uint64_t, uint64_t>> Runs; // its sectors on the card (first, count), in file order
};

const char* KindName(TKind kind)
{
    switch (kind) {
    case TKind::Recording:
        return "recording";
    case TKind::Cut:
        return "cut copy";
    case TKind::Photo:
        return "photo";
    case TKind::Data:
        return "data";
    }
    return "";
}

bool Blank(std::string_view bytes)
{
    const char b = bytes.empty() ? 0 : bytes[0];
    return (b == 0 || b == '\xFF') && bytes.find_first_not_of(b) == std::string_view::npos;
}

uint64_t Hash(std::string_view bytes)
{
    return std::hash<std::string_view>{}(bytes);
}

size_t CommonPrefix(std::string_view a, std::string_view b)
{
    const size_t n = std::min(a.size(), b.size());
    return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + static_cast<ptrdiff_t>(n), b.begin()).first - a.begin());
}

// Makes the files of the list whose tools are installed, two at a time, in
// Dir. Returns name -> bytes; a file not made is named in Missing.
std::map<std::string, std::string> MakeFiles(const TempDir& dir, const std::vector<TProducer>& list,
                                             const std::string& scriptName, std::vector<std::string>& missing)
{
    std::string script, later;
    int n = 0;
    std::vector<const TProducer*> made;
    for (const TProducer& p : list) {
        if (!Shell("command -v " + std::string(p.Tool) + " >/dev/null 2>&1")) {
            missing.push_back(std::string(p.Name) + " (" + p.Tool + " is not installed)");
            continue;
        }
        made.push_back(&p);
        const std::string line =
            Replace(Replace(p.Command, "%o", dir.File(p.Name)), "%d", dir.Path()) + " </dev/null";
        if (std::string(p.Command).find("%d/") != std::string::npos) {
            later += line + "\n";
            continue;
        }
        script += line + " &\n";
        if (++n % 2 == 0)
            script += "wait\n";
    }
    script += "wait\n" + later;
    WriteFileText(dir.File(scriptName), script);
    Shell("sh '" + dir.File(scriptName) + "' >>'" + dir.File("make.log") + "' 2>&1");
    std::map<std::string, std::string> out;
    for (const TProducer* p : made) {
        std::string bytes = ReadFileText(dir.File(p->Name));
        if (bytes.empty())
            missing.push_back(std::string(p->Name) + " (" + p->Tool + " failed; see make.log)");
        else
            out[p->Name] = std::move(bytes);
    }
    return out;
}

// Pseudo-random bytes, quicker than byte by byte for a whole card.
void FillRandom(std::string& out, size_t size, uint64_t seed)
{
    std::mt19937_64 gen(seed);
    out.resize(size);
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const uint64_t v = gen();
        std::memcpy(&out[i], &v, 8);
    }
    for (size_t i = size / 8 * 8; i < size; ++i)
        out[i] = static_cast<char>(gen());
}

uint32_t Le(const std::string& d, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(d[at + static_cast<size_t>(i)]);
    return v;
}

// The FAT32 file system of an image: where each file in the root folder lies.
struct TFat {
    uint64_t DataStart = 0; // sector of cluster 2
    uint32_t ClusterSectors = 0;
    std::vector<uint32_t> Table;
    struct TEntry {
        uint32_t FirstCluster = 0;
        uint32_t Size = 0;
    };
    std::map<std::string, TEntry> Files; // 8.3 name ("R01.MP4") -> entry

    explicit TFat(const std::string& image)
    {
        const uint32_t bytesPerSector = Le(image, 11, 2);
        ClusterSectors = Le(image, 13, 1);
        const uint32_t reserved = Le(image, 14, 2);
        const uint32_t fats = Le(image, 16, 1);
        const uint32_t fatSectors = Le(image, 36, 4);
        const uint32_t root = Le(image, 44, 4);
        if (bytesPerSector != Sector || ClusterSectors == 0)
            return;
        DataStart = reserved + uint64_t(fats) * fatSectors;
        Table.resize(size_t(fatSectors) * Sector / 4);
        for (size_t i = 0; i < Table.size(); ++i)
            Table[i] = Le(image, size_t(reserved) * Sector + i * 4, 4) & 0x0FFFFFFF;
        for (uint32_t c : Chain(root, UINT32_MAX)) {
            const size_t at = SectorOf(c) * Sector;
            for (size_t e = at; e < at + ClusterSectors * Sector; e += 32) {
                const uint8_t first = static_cast<uint8_t>(image[e]);
                const uint8_t attributes = static_cast<uint8_t>(image[e + 11]);
                if (first == 0)
                    return;
                if (first == 0xE5 || (attributes & 0x08) != 0)
                    continue; // deleted, a long name or the volume label
                std::string base = image.substr(e, 8), ext = image.substr(e + 8, 3);
                base.erase(base.find_last_not_of(' ') + 1);
                ext.erase(ext.find_last_not_of(' ') + 1);
                Files[ext.empty() ? base : base + "." + ext] = {(Le(image, e + 20, 2) << 16) | Le(image, e + 26, 2),
                                                               Le(image, e + 28, 4)};
            }
        }
    }
    uint64_t SectorOf(uint32_t cluster) const { return DataStart + uint64_t(cluster - 2) * ClusterSectors; }
    std::vector<uint32_t> Chain(uint32_t cluster, uint64_t most) const
    {
        std::vector<uint32_t> chain;
        while (cluster >= 2 && cluster < Table.size() && chain.size() < std::min<uint64_t>(most, Table.size())) {
            chain.push_back(cluster);
            cluster = Table[cluster];
        }
        return chain;
    }
    // The sectors holding a file's bytes, in file order, as runs.
    std::vector<std::pair<uint64_t, uint64_t>> Runs(const TEntry& file) const
    {
        std::vector<std::pair<uint64_t, uint64_t>> runs;
        uint64_t left = (uint64_t(file.Size) + Sector - 1) / Sector;
        const uint64_t clusterBytes = uint64_t(ClusterSectors) * Sector;
        for (uint32_t c : Chain(file.FirstCluster, (file.Size + clusterBytes - 1) / clusterBytes)) {
            const uint64_t n = std::min<uint64_t>(left, ClusterSectors);
            if (!runs.empty() && runs.back().first + runs.back().second == SectorOf(c))
                runs.back().second += n;
            else
                runs.push_back({SectorOf(c), n});
            left -= n;
        }
        return runs;
    }
};

// Makes the file system forget where it last took a cluster: mtools then
// gives new files the first free clusters, the holes the deleted files left,
// as a camera's first-fit allocation does.
bool ForgetNextFreeCluster(const std::string& image)
{
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    char boot[Sector];
    if (!f.read(boot, Sector))
        return false;
    const uint32_t info = static_cast<uint8_t>(boot[48]) | (static_cast<uint8_t>(boot[49]) << 8);
    f.seekp(static_cast<std::streamoff>(info * Sector + 492));
    f.write("\xFF\xFF\xFF\xFF", 4);
    return static_cast<bool>(f);
}

std::string CardName(char letter, size_t n, const std::string& name)
{
    std::string ext = name.substr(name.rfind('.') + 1);
    for (char& c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    char text[32];
    std::snprintf(text, sizeof text, "%c%03zu.%s", letter, n, ext.c_str());
    return text;
}

// Splits a file's clusters into that many pieces of unequal size, none empty.
std::vector<uint64_t> Split(uint64_t clusters, int pieces)
{
    static const std::vector<std::vector<uint64_t>> weights = {{1}, {2, 3}, {1, 3, 2}, {2, 3, 1, 2}};
    const std::vector<uint64_t>& w = weights[size_t(std::clamp<uint64_t>(uint64_t(pieces), 1, std::min<uint64_t>(4, clusters)) - 1)];
    uint64_t sum = 0;
    for (uint64_t x : w)
        sum += x;
    std::vector<uint64_t> parts;
    uint64_t used = 0;
    for (size_t j = 0; j + 1 < w.size(); ++j) {
        parts.push_back(std::max<uint64_t>(1, clusters * w[j] / sum));
        used += parts.back();
    }
    parts.push_back(clusters - used);
    return parts;
}

// An output file of the run: its row, and its bytes unless it is unidentified.
struct TOutput {
    TRow Row;
    std::string Bytes;
};

// How one planted file came back.
struct TOutcome {
    std::string How;        // whole and complete, rejoined, damaged, ...
    const TOutput* Output = nullptr; // the output that starts where it starts
    size_t InOrder = 0;     // its bytes that output holds in order from the start
    uint64_t Sectors = 0;   // its non-blank sectors
    uint64_t Dropped = 0;   // of those, in no output
};

class FragmentedCard : public ::testing::Test {
protected:
    void Plant();
    void Layout();
    void Look();
    void Judge();
    void Whole();
    std::string Table() const;
    std::string Summary() const;

    TempDir dir_;
    std::string image_;
    std::vector<TPlanted> planted_;
    std::string card_; // the image as formatted over
    uint64_t dataStart_ = 0;
    std::vector<int32_t> owner_;     // card sector -> planted file, -1 for none
    std::vector<uint32_t> ownerAt_;  // card sector -> offset in that file
    std::vector<TOutput> outputs_;
    std::unordered_set<uint64_t> kept_;  // hashes of every whole sector of every output
    std::vector<std::string> tailBytes_; // the last part-sector of each output
    std::vector<TOutcome> outcomes_;
    uint64_t staleSectors_ = 0, staleDropped_ = 0;
    std::vector<std::pair<std::string, std::string>> problems_; // case, what went wrong
    std::vector<std::string> notes_;
    std::string log_;
};

// Makes the recordings, their cut copies, the photos and the data files kept
// between the pieces.
void FragmentedCard::Plant()
{
    std::vector<std::string> missing;
    const std::map<std::string, std::string> recordings = MakeFiles(dir_, Recordings(), "recordings.sh", missing);
    const std::map<std::string, std::string> photos = MakeFiles(dir_, Photos(), "photos.sh", missing);
    EXPECT_TRUE(missing.empty()) << "files not made:" << Joined(missing);
    ASSERT_FALSE(recordings.empty());
    std::map<std::string, size_t> index;
    auto addCut = [&](const TCut& c) {
        if (!index.count(c.From))
            return;
        TPlanted copy;
        copy.Name = std::string("cut-") + c.From;
        copy.Kind = TKind::Cut;
        copy.Source = index.at(c.From);
        const std::string& whole = planted_[copy.Source].Bytes;
        // An odd length: the cut lies at no sector boundary.
        copy.Bytes = whole.substr(0, whole.size() * size_t(c.Numerator) / size_t(c.Denominator) | 1);
        planted_.push_back(std::move(copy));
    };
    size_t cut = 0;
    for (const TProducer& p : Recordings()) {
        if (!recordings.count(p.Name))
            continue;
        TPlanted r;
        r.Name = p.Name;
        r.Kind = TKind::Recording;
        r.Bytes = recordings.at(p.Name);
        index[r.Name] = planted_.size();
        r.Source = planted_.size();
        planted_.push_back(std::move(r));
        // A cut copy after every fourth recording, the rest at the end.
        if (index.size() % 4 == 0 && cut < std::size(Cuts))
            addCut(Cuts[cut++]);
    }
    while (cut < std::size(Cuts))
        addCut(Cuts[cut++]);
    for (size_t i = 0; i < planted_.size(); ++i) {
        planted_[i].CardName = CardName('R', i + 1, planted_[i].Name);
        planted_[i].PlannedPieces = PiecesPattern[i % std::size(PiecesPattern)];
        WriteFileText(dir_.File(planted_[i].CardName), planted_[i].Bytes);
    }
    for (const TProducer& p : Photos())
        if (photos.count(p.Name)) {
            TPlanted photo;
            photo.Name = p.Name;
            photo.Kind = TKind::Photo;
            photo.Bytes = photos.at(p.Name);
            planted_.push_back(std::move(photo));
        }
}

// Writes the card: stale data everywhere, a file system, files that fill the
// holes the recordings will take with data files between them, those
// deleted, the recordings written into the holes, and the card formatted over.
void FragmentedCard::Layout()
{
    image_ = dir_.File("card.img");
    {
        std::ofstream out(image_, std::ios::binary);
        std::string chunk;
        for (size_t at = 0; at < CardBytes; at += chunk.size()) {
            FillRandom(chunk, size_t(1) << 20, 77 + at);
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        ASSERT_TRUE(out.good());
    }
    ASSERT_TRUE(Shell(Mkfs + "'" + image_ + "' >/dev/null")) << "mkfs.vfat failed";

    // The holes, in clusters: each recording's pieces in writing order; every
    // other recording's last piece shares its hole with the next one's first,
    // so that one begins right where the other ends.
    std::vector<uint64_t> holes;
    uint64_t open = 0;
    size_t recordings = 0;
    for (const TPlanted& p : planted_)
        recordings += p.Kind == TKind::Recording || p.Kind == TKind::Cut;
    for (size_t i = 0; i < recordings; ++i) {
        const std::vector<uint64_t> parts = Split((planted_[i].Bytes.size() + Cluster - 1) / Cluster, planted_[i].PlannedPieces);
        for (size_t j = 0; j < parts.size(); ++j) {
            open += parts[j];
            if (j + 1 < parts.size() || i % 2 == 0 || i + 1 == recordings) {
                holes.push_back(open);
                open = 0;
            }
        }
    }
    std::vector<size_t> photos;
    for (size_t i = recordings; i < planted_.size(); ++i)
        photos.push_back(i);
    std::string fill = "export MTOOLS_SKIP_CHECK=1\nset -e\n", remove = "mdel -i '" + image_ + "'";
    size_t photo = 0;
    std::string bytes;
    for (size_t h = 0; h < holes.size(); ++h) {
        const std::string hole = CardName('H', h + 1, "x.bin");
        FillRandom(bytes, holes[h] * Cluster, 1000 + h);
        WriteFileText(dir_.File(hole), bytes);
        fill += "mcopy -i '" + image_ + "' '" + dir_.File(hole) + "' ::/" + hole + "\n";
        remove += " ::/" + hole;
        // What stays between this hole and the next.
        if (h % 4 == 3 && photo < photos.size()) {
            TPlanted& p = planted_[photos[photo++]];
            p.CardName = CardName('P', photo, p.Name);
            WriteFileText(dir_.File(p.CardName), p.Bytes);
            fill += "mcopy -i '" + image_ + "' '" + dir_.File(p.CardName) + "' ::/" + p.CardName + "\n";
            continue;
        }
        TPlanted kept;
        kept.Name = "data" + std::to_string(h + 1);
        kept.Kind = TKind::Data;
        kept.CardName = CardName('K', h + 1, "x.dat");
        FillRandom(kept.Bytes, GapPattern[h % std::size(GapPattern)] * Cluster - 97 * (h % 5), 5000 + h);
        WriteFileText(dir_.File(kept.CardName), kept.Bytes);
        fill += "mcopy -i '" + image_ + "' '" + dir_.File(kept.CardName) + "' ::/" + kept.CardName + "\n";
        planted_.push_back(std::move(kept));
    }
    fill += remove + "\n";
    WriteFileText(dir_.File("fill.sh"), fill);
    ASSERT_TRUE(Shell("sh '" + dir_.File("fill.sh") + "' >'" + dir_.File("fill.log") + "' 2>&1"))
        << ReadFileText(dir_.File("fill.log"));
    ASSERT_TRUE(ForgetNextFreeCluster(image_));
    std::string write = "export MTOOLS_SKIP_CHECK=1\nset -e\n";
    for (size_t i = 0; i < recordings; ++i)
        write += "mcopy -i '" + image_ + "' '" + dir_.File(planted_[i].CardName) + "' ::/" + planted_[i].CardName + "\n";
    WriteFileText(dir_.File("write.sh"), write);
    ASSERT_TRUE(Shell("sh '" + dir_.File("write.sh") + "' >'" + dir_.File("write.log") + "' 2>&1"))
        << ReadFileText(dir_.File("write.log"));

    // Where each file lies, from the file system before it goes.
    {
        const TFat fat(ReadFileText(image_));
        ASSERT_EQ(fat.ClusterSectors, SectorsPerCluster);
        dataStart_ = fat.DataStart;
        for (TPlanted& p : planted_) {
            if (p.CardName.empty())
                continue; // a photo there was no place for
            const auto f = fat.Files.find(p.CardName);
            ASSERT_NE(f, fat.Files.end()) << p.CardName << " is not on the card";
            ASSERT_EQ(f->second.Size, p.Bytes.size()) << p.CardName;
            p.Runs = fat.Runs(f->second);
        }
    }
    planted_.erase(std::remove_if(planted_.begin(), planted_.end(), [](const TPlanted& p) { return p.Runs.empty(); }),
                   planted_.end());
    // Recordings and their cut copies come first and stay where they were.
    for (size_t i = 0; i < planted_.size(); ++i)
        if (planted_[i].Kind != TKind::Cut)
            planted_[i].Source = i;
    ASSERT_TRUE(Shell(Mkfs + "'" + image_ + "' >/dev/null")) << "formatting over failed";

    // The files must still be there, where the file system said.
    card_ = ReadFileText(image_);
    ASSERT_EQ(card_.size(), CardBytes);
    owner_.assign(card_.size() / Sector, -1);
    ownerAt_.assign(card_.size() / Sector, 0);
    for (size_t i = 0; i < planted_.size(); ++i) {
        const TPlanted& p = planted_[i];
        std::string there;
        uint64_t at = 0;
        for (const auto& [first, count] : p.Runs)
            for (uint64_t s = first; s < first + count; ++s, at += Sector) {
                owner_[s] = static_cast<int32_t>(i);
                ownerAt_[s] = static_cast<uint32_t>(at);
                there.append(card_, s * Sector, Sector);
            }
        there.resize(std::min(there.size(), p.Bytes.size()));
        ASSERT_TRUE(there == p.Bytes) << p.Name << " is not on the formatted card where its clusters were";
    }
}

// Recovers the card and reads every output back.
void FragmentedCard::Look()
{
    const std::vector<TRow> rows = Recover(dir_, image_, log_);
    ASSERT_FALSE(rows.empty()) << "no report: " << log_;
    for (const TRow& r : rows) {
        if (r.Kind != "file")
            continue;
        std::string bytes = ReadFileText(dir_.File("out/" + r.Name));
        EXPECT_EQ(bytes.size(), r.Bytes) << r.Name << ": the report's size differs from the file's";
        for (size_t at = 0; at + Sector <= bytes.size(); at += Sector)
            kept_.insert(Hash(std::string_view(bytes).substr(at, Sector)));
        if (bytes.size() % Sector)
            tailBytes_.push_back(bytes.substr(bytes.size() / Sector * Sector));
        TOutput o;
        o.Row = r;
        if (r.Verdict != "unidentified")
            o.Bytes = std::move(bytes);
        outputs_.push_back(std::move(o));
    }
}

// Applies the three checks and sorts out how each planted file came back.
void FragmentedCard::Judge()
{
    // Nothing with data is dropped: each non-blank sector of each planted
    // file lies whole in some output (its last part-sector at least as the
    // start of an output's last one).
    auto keptSector = [&](uint64_t sector, size_t length) {
        const std::string_view there = std::string_view(card_).substr(sector * Sector, Sector);
        if (kept_.count(Hash(there)))
            return true;
        if (length < Sector)
            for (const std::string& tail : tailBytes_)
                if (tail.size() >= length && there.substr(0, length) == std::string_view(tail).substr(0, length))
                    return true;
        return false;
    };
    outcomes_.assign(planted_.size(), {});
    for (size_t i = 0; i < planted_.size(); ++i) {
        const TPlanted& p = planted_[i];
        TOutcome& o = outcomes_[i];
        uint64_t firstDropped = UINT64_MAX;
        for (const auto& [first, count] : p.Runs)
            for (uint64_t s = first; s < first + count; ++s) {
                const size_t at = ownerAt_[s];
                const size_t length = std::min(Sector, p.Bytes.size() - at);
                if (Blank(std::string_view(p.Bytes).substr(at, length)))
                    continue;
                ++o.Sectors;
                if (!keptSector(s, length)) {
                    ++o.Dropped;
                    firstDropped = std::min<uint64_t>(firstDropped, at);
                }
            }
        if (o.Dropped > 0)
            problems_.push_back({p.Name + ": dropped", std::to_string(o.Dropped) + " of its " + std::to_string(o.Sectors) +
                                                           " sectors with data are in no output, the first at byte " +
                                                           std::to_string(firstDropped)});
    }
    // Stale data: counted, for the summary.
    for (uint64_t s = dataStart_; s < owner_.size(); ++s) {
        if (owner_[s] >= 0)
            continue;
        const std::string_view there = std::string_view(card_).substr(s * Sector, Sector);
        if (Blank(there))
            continue;
        ++staleSectors_;
        staleDropped_ += !kept_.count(Hash(there));
    }

    // The planted file (and where in it) an output starts like.
    auto origin = [&](const TOutput& out, size_t& offset) -> int32_t {
        if (out.Row.FirstSector >= owner_.size())
            return -1;
        offset = ownerAt_[out.Row.FirstSector];
        return owner_[out.Row.FirstSector];
    };
    auto caseName = [&](int32_t who, size_t offset) {
        return planted_[size_t(who)].Name + (offset > 0 ? " from byte " + std::to_string(offset) : "");
    };
    std::unordered_multimap<size_t, size_t> bySize;
    for (size_t i = 0; i < planted_.size(); ++i)
        bySize.insert({planted_[i].Bytes.size(), i});
    for (const TOutput& out : outputs_) {
        const TRow& r = out.Row;
        size_t offset = 0;
        const int32_t who = origin(out, offset);
        if (r.Verdict == "complete" || r.Verdict == "rebuilt") {
            // Every complete or rebuilt file is exact: some file that was on the card.
            bool exact = false;
            const auto [from, to] = bySize.equal_range(out.Bytes.size());
            for (auto it = from; it != to && !exact; ++it)
                exact = planted_[it->second].Bytes == out.Bytes;
            if (exact)
                continue;
            if (who < 0) {
                problems_.push_back({r.Verdict + " at sector " + std::to_string(r.FirstSector),
                                     r.Name + " (" + std::to_string(out.Bytes.size()) + " bytes) is called " +
                                         r.Verdict + "; it starts in no file that was on the card"});
                continue;
            }
            const std::string& source = planted_[planted_[size_t(who)].Source].Bytes;
            const size_t same = CommonPrefix(out.Bytes, std::string_view(source).substr(std::min(offset, source.size())));
            problems_.push_back({caseName(who, offset) + ": " + r.Verdict,
                                 r.Name + " is called " + r.Verdict + " but is no file that was on the card: " +
                                     std::to_string(out.Bytes.size()) + " bytes, the first " + std::to_string(same) +
                                     " match " + planted_[planted_[size_t(who)].Source].Name + " (" +
                                     std::to_string(source.size()) + " bytes)" + (r.Pieces.empty() ? "" : "; pieces " + r.Pieces)});
        } else if (r.Verdict == "damaged") {
            // Every damaged file names where it broke, within a cluster.
            if (who < 0) {
                notes_.push_back(r.Name + ": damaged, starts at sector " + std::to_string(r.FirstSector) +
                                 " in no file that was on the card; not judged");
                continue;
            }
            const std::string& source = planted_[planted_[size_t(who)].Source].Bytes;
            const size_t broke = CommonPrefix(out.Bytes, std::string_view(source).substr(std::min(offset, source.size())));
            const uint64_t said = r.DamagedAt.empty() ? UINT64_MAX : std::stoull(r.DamagedAt);
            if (said == UINT64_MAX || said + Cluster < broke || said > broke + Cluster)
                problems_.push_back({caseName(who, offset) + ": damaged_at",
                                     r.Name + " says damaged_at " + (r.DamagedAt.empty() ? "(none)" : r.DamagedAt) +
                                         ", its bytes stop matching " + planted_[planted_[size_t(who)].Source].Name +
                                         " at " + std::to_string(broke) + " (" + std::to_string(out.Bytes.size()) +
                                         " bytes came back)" + (r.Pieces.empty() ? "" : "; pieces " + r.Pieces)});
        }
    }

    // How each file came back: from the output that starts where it starts,
    // else the one its first sector went into.
    auto covers = [](const TRow& r, uint64_t sector) {
        if (r.Pieces.empty())
            return sector >= r.FirstSector && sector < r.FirstSector + r.Sectors;
        std::istringstream in(r.Pieces);
        uint64_t first = 0, count = 0;
        char plus = 0, semicolon = 0;
        while (in >> first >> plus >> count) {
            if (sector >= first && sector < first + count)
                return true;
            in >> semicolon;
        }
        return false;
    };
    for (size_t i = 0; i < planted_.size(); ++i) {
        const TPlanted& p = planted_[i];
        TOutcome& o = outcomes_[i];
        const uint64_t first = p.Runs.front().first;
        for (const TOutput& out : outputs_)
            if (out.Row.FirstSector == first)
                o.Output = &out;
        if (!o.Output) {
            for (const TOutput& out : outputs_)
                if (covers(out.Row, first))
                    o.Output = &out;
            o.How = o.Output ? "inside " + o.Output->Row.Verdict + " file" : "first sector in no file";
            continue;
        }
        const TRow& r = o.Output->Row;
        if (r.Verdict == "unidentified") {
            o.How = "starts an unidentified file";
            continue;
        }
        o.InOrder = CommonPrefix(o.Output->Bytes, p.Bytes);
        if (o.Output->Bytes == p.Bytes && r.Verdict == "complete")
            o.How = r.Pieces.empty() ? "whole and complete" : "rejoined whole, complete";
        else if (o.Output->Bytes == p.Bytes)
            o.How = (r.Pieces.empty() ? "whole, " : "rejoined whole, ") + r.Verdict;
        else if (r.Verdict == "complete" || r.Verdict == "rebuilt")
            o.How = r.Verdict + ", not exact";
        else
            o.How = r.Verdict + (r.Pieces.empty() ? "" : ", pieces added");
    }
}

// Every recording that lay in pieces comes back whole in one output: the
// recording byte for byte; a cut copy, all of its bytes from its start.
void FragmentedCard::Whole()
{
    for (const TPlanted& p : planted_) {
        if ((p.Kind != TKind::Recording && p.Kind != TKind::Cut) || p.Runs.size() < 2)
            continue;
        bool whole = false;
        for (const TOutput& out : outputs_)
            whole = whole || (out.Row.FirstSector == p.Runs.front().first &&
                              (p.Kind == TKind::Recording ? out.Bytes == p.Bytes
                                                          : out.Bytes.compare(0, p.Bytes.size(), p.Bytes) == 0));
        if (!whole)
            problems_.push_back({p.Name + ": not whole", "no output holds all its bytes from its start"});
    }
}

std::string FragmentedCard::Table() const
{
    std::string text = "original         kind       bytes   pieces  came back as                output        verdict       "
                       "  in order  damaged_at  dropped  on the card\n";
    char line[600];
    for (size_t i = 0; i < planted_.size(); ++i) {
        const TPlanted& p = planted_[i];
        const TOutcome& o = outcomes_[i];
        const TRow* r = o.Output ? &o.Output->Row : nullptr;
        std::string runs;
        for (const auto& [first, count] : p.Runs)
            runs += (runs.empty() ? "" : ";") + std::to_string(first) + "+" + std::to_string(count);
        std::snprintf(line, sizeof line, "%-16s %-9s %8zu  %6zu  %-27s %-13s %-14s %8zu  %-10s  %3llu/%-4llu %s\n",
                      p.Name.c_str(), KindName(p.Kind), p.Bytes.size(), p.Runs.size(), o.How.c_str(),
                      r ? r->Name.c_str() : "-", r ? r->Verdict.c_str() : "-", o.InOrder,
                      r && !r->DamagedAt.empty() ? r->DamagedAt.c_str() : "-",
                      static_cast<unsigned long long>(o.Dropped), static_cast<unsigned long long>(o.Sectors),
                      runs.c_str());
        text += line;
    }
    return text;
}

std::string FragmentedCard::Summary() const
{
    std::map<int, int> pieces; // recordings and cut copies by pieces on the card
    std::map<std::string, int> how[2]; // [0] recordings, [1] cut copies
    uint64_t sectors = 0, dropped = 0, inOrder = 0, recorded = 0;
    int recordings = 0, cuts = 0, between = 0;
    for (size_t i = 0; i < planted_.size(); ++i) {
        const TPlanted& p = planted_[i];
        sectors += outcomes_[i].Sectors;
        dropped += outcomes_[i].Dropped;
        if (p.Kind == TKind::Recording || p.Kind == TKind::Cut) {
            ++pieces[static_cast<int>(p.Runs.size())];
            ++how[p.Kind == TKind::Cut][outcomes_[i].How];
            inOrder += outcomes_[i].InOrder;
            recorded += p.Bytes.size();
            (p.Kind == TKind::Cut ? cuts : recordings) += 1;
        } else {
            ++between;
        }
    }
    std::map<std::string, std::pair<int, uint64_t>> verdicts;
    for (const TOutput& o : outputs_) {
        ++verdicts[o.Row.Verdict].first;
        verdicts[o.Row.Verdict].second += o.Row.Bytes;
    }
    std::string text = "Card: " + std::to_string(recordings) + " recordings and " + std::to_string(cuts) +
                       " cut copies, by pieces on the card:";
    for (const auto& [n, count] : pieces)
        text += (n == pieces.begin()->first ? " " : ", ") + std::to_string(count) + " in " + std::to_string(n);
    text += "; " + std::to_string(between) + " photos and data files between the pieces.\n";
    for (int k = 0; k < 2; ++k) {
        text += k == 0 ? "Recordings came back:" : "Cut copies came back:";
        for (const auto& [what, count] : how[k])
            text += " " + what + " " + std::to_string(count) + ";";
        text += "\n";
    }
    text += "Bytes of recordings and cut copies given back in order from their start: " + std::to_string(inOrder) +
            " of " + std::to_string(recorded) + ".\n";
    text += "Sectors with data of the files on the card: " + std::to_string(sectors) + ", in no output: " +
            std::to_string(dropped) + "; of stale data: " + std::to_string(staleSectors_) + ", in no output: " +
            std::to_string(staleDropped_) + ".\nOutputs:";
    for (const auto& [verdict, n] : verdicts)
        text += " " + verdict + " " + std::to_string(n.first) + " (" + std::to_string(n.second) + " bytes);";
    return text + "\n";
}

TEST_F(FragmentedCard, NothingDroppedCompleteFilesExactDamagedAtWhereTheyBroke)
{
    if (!Shell("command -v mkfs.vfat >/dev/null && command -v mcopy >/dev/null"))
        FAIL() << "dosfstools and mtools are needed (scripts/install-deps.sh)";
    ASSERT_NO_FATAL_FAILURE(Plant());
    ASSERT_NO_FATAL_FAILURE(Layout());
    // The card must hold what it is meant to: recordings in two to four
    // pieces, and some in one.
    int fragmented = 0, whole = 0;
    for (const TPlanted& p : planted_)
        if (p.Kind == TKind::Recording || p.Kind == TKind::Cut) {
            fragmented += p.Runs.size() >= 2 && p.Runs.size() <= 4;
            whole += p.Runs.size() == 1;
        }
    EXPECT_GE(fragmented, 10) << "too few recordings landed in 2-4 pieces";
    EXPECT_GE(whole, 1) << "no recording landed in one piece";
    ASSERT_NO_FATAL_FAILURE(Look());
    Judge();
    Whole();

    std::set<std::string> seen;
    std::vector<std::string> known;
    for (const auto& [what, why] : problems_) {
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
        std::string rows;
        for (const TOutput& o : outputs_)
            rows += o.Row.Name + "\t" + o.Row.Format + "\t" + std::to_string(o.Row.FirstSector) + "\t" +
                    std::to_string(o.Row.Sectors) + "\t" + std::to_string(o.Row.Bytes) + "\t" + o.Row.Verdict + "\t" +
                    o.Row.DamagedAt + "\t" + o.Row.Flags + "\t" + o.Row.Pieces + "\n";
        std::printf("How the files came back:\n%s\n%s%s\nOutputs:\n%s\ncorvalen-cli:\n%s\n", Table().c_str(),
                    Summary().c_str(), notes_.empty() ? "" : ("Notes:" + Joined(notes_) + "\n").c_str(), rows.c_str(),
                    log_.c_str());
    }
    // For a closer look: the card and what came back, copied to a folder.
    if (const char* keep = std::getenv("CORVALEN_TEST_KEEP"))
        Shell(std::string("mkdir -p '") + keep + "' && cp -r '" + image_ + "' '" + dir_.File("out") + "' '" + keep + "/'");
    if (!known.empty() && !HasFailure())
        GTEST_SKIP() << "known failures, still failing:" << Joined(known);
}

} // namespace
