// SPDX-License-Identifier: GPL-3.0-or-later
// The repair on files made here byte by byte, so that what it must find is
// known exactly: an MOV of JPEG pictures and PCM audio whose movie box is
// missing, AVIs left unfinished, Matroska files cut inside a cluster; and
// hostile references and media data, which must never crash or hang it.
// These run on every system (also under Wine, in folders named in Greek).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "repair/Bytes.h"
#include "repair/IsoMovie.h"
#include "repair/Repair.h"
#include "support/TempDir.h"

namespace {

using namespace repair;
using namespace std::string_literals;

// ---- Hand-made MOV: JPEG pictures, PCM audio --------------------------------

std::string Be(uint32_t v)
{
    // AppendBe32 writes v as four big-endian bytes, the byte order of every ISO box field built
    // below; for example 0x200 becomes 00 00 02 00.
    std::string s;
    AppendBe32(s, v);
    return s;
}

std::string Box(const char* type, const std::string& payload)
{
    // The size field counts the 8-byte header (size plus four-character type) as well as the
    // payload, so an empty payload gives a box of size 8; `type` must be exactly four characters,
    // which is why "url " keeps its trailing space.
    return Be(static_cast<uint32_t>(payload.size() + 8)) + type + payload;
}

std::string FullBox(const char* type, uint32_t versionFlags, const std::string& payload)
{
    // Version and flags share one big-endian word ahead of the payload: the version in the top
    // byte, the flags in the low 24 bits. For example, 3 is version 0 with flags 3, and 1 is
    // version 0 with flags 1.
    return Box(type, Be(versionFlags) + payload);
}

// Reserved and unused fields of the hand-made boxes and entries are filled from this.
std::string Zeros(size_t n) { return std::string(n, '\0'); }

// A JPEG image of the size given, with `entropy` bytes of coded data.
std::string Picture(uint16_t width, uint16_t height, size_t entropy, std::mt19937& random)
{
    // Start-of-image marker, then a quantization table segment whose length 0x43 (67) covers its
    // two length bytes, one precision/table byte and 64 entries, all set to 0x10.
    std::string j = "\xFF\xD8";
    j += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x10');
    // Baseline frame header of length 11 with 8-bit precision; height and then width follow,
    // big-endian.
    j += std::string("\xFF\xC0\x00\x0B\x08", 5);
    j += char(height >> 8);
    j += char(height);
    j += char(width >> 8);
    j += char(width);
    // One component: id 1, sampling 1x1 (0x11), quantization table 0.
    j += std::string("\x01\x01\x11\x00", 4);
    // Scan header of length 8 for that one component, spectral range 0 to 63, after which only
    // coded data follows.
    j += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    // Each random 0xFF byte gets a stuffed 0x00 after it, so no coded byte pair forms a marker and
    // the closing end-of-image is the only marker after the scan. A picture is therefore longer
    // than `entropy` by its headers, its 2-byte end marker and one byte per 0xFF drawn.
    for (size_t i = 0; i < entropy; ++i) {
        const char b = char(random() & 0xFF);
        j += b;
        if (b == '\xFF')
            j += '\0';
    }
    return j + "\xFF\xD9";
}

// One hand-made MOV together with the layout the tests expect the repair to recover from it.
struct TMovieFile {
    std::string Bytes;
    uint64_t MovieAt = 0; // where the movie box begins
    // Absolute file offsets and byte sizes of the pictures, in the order written.
    std::vector<std::pair<uint64_t, uint32_t>> Pictures; // offset, size
    // Absolute file offsets of the audio chunks, with a count of samples rather than bytes: each
    // sample takes 2 bytes.
    std::vector<std::pair<uint64_t, uint32_t>> AudioChunks; // offset, samples
};

// An MOV of `pictures` JPEG pictures at 25 per second, with an audio chunk
// of `perChunk` 16-bit samples (16 kHz) after every second picture, as a
// recorder interleaves them; the movie box last.
TMovieFile MakeMovie(int pictures, uint32_t seed, bool audio = true, uint32_t perChunk = 640)
{
    // Seeded, so the same seed yields byte-identical files on every run and platform.
    std::mt19937 random(seed);
    TMovieFile m;
    // Major brand "qt  ", minor version 0x200 and one compatible brand: a 20-byte box.
    const std::string ftyp = Box("ftyp", std::string("qt  ") + Be(0x200) + "qt  ");
    std::string media;
    // The media data box follows the file-type box directly, so the first picture begins after
    // both headers: 20 + 8 = 28.
    const uint64_t payload = ftyp.size() + 8;
    for (int k = 0; k < pictures; ++k) {
        // 3000 to 6999 bytes of coded data, so pictures differ in size and no two layouts match.
        const std::string p = Picture(320, 240, 3000 + random() % 4000, random);
        m.Pictures.push_back({payload + media.size(), static_cast<uint32_t>(p.size())});
        media += p;
        // A chunk follows each odd-numbered picture (1, 3, 5, ...), so 51 pictures carry 25 chunks
        // and picture 10 has none after it.
        if (audio && k % 2 == 1) {
            m.AudioChunks.push_back({payload + media.size(), perChunk});
            for (uint32_t s = 0; s < perChunk; ++s) {
                // A sine of amplitude 8000 stays within int16; stored low byte first, as the
                // "sowt" sample description declares.
                const int16_t v = static_cast<int16_t>(8000 * std::sin((k * perChunk + s) * 0.05));
                media += char(v & 0xFF);
                media += char(v >> 8);
            }
        }
    }
    // Captures m by reference and reads the lists filled above, so it must run only after the loop
    // has laid out all the media.
    auto trak = [&](uint32_t id, bool video) {
        std::string stsd, stts, stsc, stsz, stco;
        if (video) {
            // Sample entry: 6 reserved bytes, data reference index 1, then 16 bytes of version,
            // revision, vendor and quality.
            std::string entry = Zeros(6) + "\x00\x01"s + Zeros(16);
            // Width 0x140 (320) and height 0xF0 (240), 72 dpi both ways as 16.16 fixed point, data
            // size 0, one frame per sample, a 32-byte empty compressor name, depth 24 and colour
            // table id -1.
            entry += std::string("\x01\x40\x00\xF0", 4) + Be(0x00480000) + Be(0x00480000) + Be(0) + "\x00\x01"s +
                Zeros(32) + "\x00\x18\xFF\xFF"s;
            stsd = FullBox("stsd", 0, Be(1) + Box("jpeg", entry));
            // A single entry gives every picture 512 ticks; at the time scale of 12800 below, that
            // is 25 pictures per second.
            stts = FullBox("stts", 0, Be(1) + Be(static_cast<uint32_t>(m.Pictures.size())) + Be(512));
            // From chunk 1 on, each chunk holds one sample of description 1, so every picture is
            // its own chunk and the chunk offset table lists every picture.
            stsc = FullBox("stsc", 0, Be(1) + Be(1) + Be(1) + Be(1));
            std::string sizes, offsets;
            for (const auto& [at, size] : m.Pictures) {
                sizes += Be(size);
                offsets += Be(static_cast<uint32_t>(at));
            }
            // A sample size of 0 means sizes are listed one per sample.
            stsz = FullBox("stsz", 0, Be(0) + Be(static_cast<uint32_t>(m.Pictures.size())) + sizes);
            stco = FullBox("stco", 0, Be(static_cast<uint32_t>(m.Pictures.size())) + offsets);
        } else {
            // Sound sample entry: 6 reserved bytes, data reference index 1, 8 bytes of version,
            // revision and vendor, one channel, 16-bit samples, compression id and packet size 0,
            // and a rate of 16000 as 16.16 fixed point.
            std::string entry = Zeros(6) + "\x00\x01"s + Zeros(8) + "\x00\x01\x00\x10"s + Zeros(4) + Be(16000u << 16);
            stsd = FullBox("stsd", 0, Be(1) + Box("sowt", entry));
            const uint32_t total = static_cast<uint32_t>(m.AudioChunks.size() * perChunk);
            // Each PCM sample lasts one tick of the 16000-per-second audio time scale.
            stts = FullBox("stts", 0, Be(1) + Be(total) + Be(1));
            // Every chunk holds perChunk samples, matching the interleaving above.
            stsc = FullBox("stsc", 0, Be(1) + Be(1) + Be(perChunk) + Be(1));
            // A constant sample size of 2 with only a total count, with no per-sample table; the
            // test with millions of samples relies on this form.
            stsz = FullBox("stsz", 0, Be(2) + Be(total));
            std::string offsets;
            for (const auto& [at, n] : m.AudioChunks)
                offsets += Be(static_cast<uint32_t>(at));
            stco = FullBox("stco", 0, Be(static_cast<uint32_t>(m.AudioChunks.size())) + offsets);
        }
        const uint32_t timescale = video ? 12800 : 16000;
        const uint32_t duration = video ? static_cast<uint32_t>(m.Pictures.size() * 512)
                                        : static_cast<uint32_t>(m.AudioChunks.size() * perChunk);
        // Version 0 with flags 3, zero creation and modification times, the track id, a reserved
        // word, then the duration in the movie's 1000-per-second scale: for 51 pictures, 51 × 512
        // × 1000 / 12800 = 2040.
        const std::string tkhd = FullBox("tkhd", 3, Be(0) + Be(0) + Be(id) + Be(0) + Be(duration * 1000 / timescale) +
                                                       Zeros(8) + Zeros(4) + Zeros(4) + Zeros(36) + Zeros(8));
        // Creation, modification, time scale, duration in that scale, then language and quality 0.
        const std::string mdhd = FullBox("mdhd", 0, Be(0) + Be(0) + Be(timescale) + Be(duration) + Be(0));
        // Pre-defined 0, handler type, 12 reserved bytes, and a one-character name.
        const std::string hdlr = FullBox("hdlr", 0, Be(0) + (video ? "vide" : "soun") + Zeros(12) + "x");
        const std::string header = video ? FullBox("vmhd", 1, Zeros(8)) : FullBox("smhd", 0, Zeros(4));
        // A single "url " entry with flag 1: the samples lie in this same file.
        const std::string dinf = Box("dinf", FullBox("dref", 0, Be(1) + FullBox("url ", 1, "")));
        const std::string stbl = Box("stbl", stsd + stts + stsc + stsz + stco);
        return Box("trak", tkhd + Box("mdia", mdhd + hdlr + Box("minf", header + dinf + stbl)));
    };
    // Time scale 1000 and a duration of 40 ms per picture (25 per second), rate 1.0, volume 1.0,
    // reserved bytes, a zeroed matrix and preview fields, and next track id 3, after the tracks 1
    // and 2.
    const std::string mvhd = FullBox("mvhd", 0, Be(0) + Be(0) + Be(1000) + Be(pictures * 40) + Be(0x00010000) +
                                                    "\x01\x00"s + Zeros(10) + Zeros(36) + Zeros(24) + Be(3));
    std::string moov = mvhd + trak(1, true);
    if (audio)
        moov += trak(2, false);
    // The media data size counts its own 8-byte header. The movie box comes after all media, so
    // cutting at MovieAt leaves every sample but no index.
    m.Bytes = ftyp + Be(static_cast<uint32_t>(media.size() + 8)) + "mdat" + media;
    m.MovieAt = m.Bytes.size();
    m.Bytes += Box("moov", moov);
    return m;
}

// Parses a written file with the repair's own movie reader; it yields an empty TMovie when the
// file cannot be opened, and the reason of a failed parse is dropped, leaving the tests to check
// the tracks themselves.
TMovie ReadBackMovie(const std::string& path)
{
    TFileSource source;
    std::string why;
    TMovie movie;
    if (!source.Open(path, why))
        return movie;
    TReader reader(source);
    ReadMovie(reader, movie, why);
    return movie;
}

// Each test writes into its own temporary folder through dir_, building every path with Path.
class RepairHandMade : public ::testing::Test {
protected:
    // Folders named in Greek: paths are UTF-8 everywhere, UTF-16 on Windows.
    std::string Path(const std::string& name) const { return dir_.File(name); }
    TempDir dir_;
};

// The rebuilt movie box lists exactly the samples the recorder wrote: every
// picture at its offset with its size, every audio chunk with its samples.
TEST_F(RepairHandMade, RebuiltMovieListsTheRecordersSamplesExactly)
{
    // Different seeds give different pictures; the complete sibling, movie box included, is the
    // reference the repair learns the track layout from.
    const TMovieFile sibling = MakeMovie(30, 1);
    const TMovieFile recording = MakeMovie(51, 2);
    const std::string siblingPath = Path("βίντεο 07.mov");
    const std::string cutPath = Path("βίντεο 12.mov");
    ASSERT_TRUE(WriteFileText(siblingPath, sibling.Bytes));
    struct TCut {
        const char* What;
        std::function<std::string(std::string)> Make;
        size_t Pictures; // whole pictures left
    };
    // 51, the pictures of the recording.
    const size_t last = recording.Pictures.size();
    const TCut cuts[] = {
        {"cut before its movie box", [&](std::string b) { b.resize(recording.MovieAt); return b; }, last},
        {"media data size never written",
         [&](std::string b) {
             b.resize(recording.MovieAt);
             // Bytes 20 to 23 are the media data size, right after the 20-byte file-type box; in
             // ISO files a size of 0 means the box runs to the end of the file.
             b.replace(20, 4, 4, '\0'); // mdat size 0
             return b;
         },
         last},
        {"cut inside the last picture",
         [&](std::string b) {
             // 100 bytes into the last picture, which holds at least 3000 coded bytes, so it is
             // not whole and 50 pictures remain.
             b.resize(recording.Pictures.back().first + 100);
             b.replace(20, 4, 4, '\0');
             return b;
         },
         last - 1},
    };
    for (const TCut& c : cuts) {
        SCOPED_TRACE(c.What);
        const std::string bytes = c.Make(recording.Bytes);
        ASSERT_TRUE(WriteFileText(cutPath, bytes));
        // The repair never replaces a file, so the copy from the previous case must go first.
        const std::string out = RepairedName(cutPath);
        std::filesystem::remove(PathOf(out));
        const TRepairResult r = RepairFile({cutPath, out, {siblingPath}});
        ASSERT_EQ(r.Outcome, TRepairOutcome::Repaired) << r.Reason;
        // The damaged recording is read and left as it was.
        EXPECT_EQ(ReadFileText(cutPath), bytes);
        EXPECT_EQ(r.VideoSamples, c.Pictures);
        EXPECT_FALSE(r.AudioLeftOut) << r.AudioNote;

        const TMovie rebuilt = ReadBackMovie(out);
        ASSERT_NE(rebuilt.VideoTrack(), nullptr);
        const TTrack& v = *rebuilt.VideoTrack();
        ASSERT_EQ(v.Samples.size(), c.Pictures);
        // The new file keeps the recording's bytes up to its media data
        // where they were, so the offsets are the recorder's.
        for (size_t i = 0; i < c.Pictures; ++i) {
            EXPECT_EQ(v.Samples[i].Offset, recording.Pictures[i].first) << i;
            EXPECT_EQ(v.Samples[i].Size, recording.Pictures[i].second) << i;
            EXPECT_EQ(v.Samples[i].Duration, 512u);
        }
        ASSERT_NE(rebuilt.AudioTrack(), nullptr);
        const TTrack& a = *rebuilt.AudioTrack();
        size_t chunks = 0;
        // Counts the chunks lying whole in the bytes that start before the last kept picture. With
        // 51 pictures that is the chunks after pictures 1 to 49, giving 25; when the cut is inside
        // picture 50, the chunk after picture 49 starts past picture 49's start, giving 24. The
        // repair may list more, hence the ASSERT_GE.
        for (const auto& [at, n] : recording.AudioChunks)
            chunks += at + 2 * n <= bytes.size() && at < recording.Pictures[c.Pictures - 1].first;
        ASSERT_GE(a.Chunks.size(), chunks);
        for (size_t i = 0; i < chunks; ++i) {
            EXPECT_EQ(a.Chunks[i].Offset, recording.AudioChunks[i].first);
            EXPECT_EQ(a.Chunks[i].Samples, 640u);
        }
        EXPECT_EQ(r.AudioSamples, a.SampleCount);
        // The first 20 bytes are the file-type box.
        EXPECT_EQ(ReadFileText(out).substr(0, 20), bytes.substr(0, 20)); // the recording's own file-type box
    }
}

// Audio of one sample size is not listed sample by sample: a reference
// with more PCM samples than any per-sample table may hold (hours of sound)
// serves as well as a short one.
TEST_F(RepairHandMade, ReferenceWithMillionsOfPcmSamples)
{
    // 400000 samples at 16 kHz are 25 s.
    const uint32_t perChunk = 400000; // 25 s of sound after every second picture
    // 30 pictures carry 15 chunks, 6,000,000 samples in all; the assertion below checks that this
    // passes MaxSamplesPerTrack rather than assuming it.
    const TMovieFile sibling = MakeMovie(30, 12, true, perChunk);
    // 8 pictures carry 4 chunks: 1,600,000 samples expected back.
    const TMovieFile recording = MakeMovie(8, 13, true, perChunk);
    ASSERT_GT(sibling.AudioChunks.size() * perChunk, size_t(MaxSamplesPerTrack));
    ASSERT_TRUE(WriteFileText(Path("long.mov"), sibling.Bytes));
    ASSERT_TRUE(WriteFileText(Path("cut.mov"), recording.Bytes.substr(0, recording.MovieAt)));
    const TRepairResult r = RepairFile({Path("cut.mov"), Path("cut.repaired.mov"), {Path("long.mov")}});
    ASSERT_EQ(r.Outcome, TRepairOutcome::Repaired) << r.Reason;
    EXPECT_EQ(r.VideoSamples, recording.Pictures.size());
    EXPECT_EQ(r.AudioSamples, recording.AudioChunks.size() * perChunk);
    const TMovie rebuilt = ReadBackMovie(Path("cut.repaired.mov"));
    ASSERT_NE(rebuilt.AudioTrack(), nullptr);
    EXPECT_EQ(rebuilt.AudioTrack()->SampleCount, recording.AudioChunks.size() * perChunk);
}

// A stretch overwritten with other bytes inside the media data: the
// samples on both sides are found, the stretch is reported left out.
TEST_F(RepairHandMade, OverwrittenStretchIsLeftOutAndNamed)
{
    const TMovieFile sibling = MakeMovie(30, 3);
    const TMovieFile recording = MakeMovie(40, 4);
    ASSERT_TRUE(WriteFileText(Path("sibling.mov"), sibling.Bytes));
    std::string bytes = recording.Bytes.substr(0, recording.MovieAt);
    // Picture 10 overwritten (the recorder wrote no audio after it).
    const uint64_t from = recording.Pictures[10].first, to = recording.Pictures[11].first;
    std::mt19937 random(9);
    // Masking to 0x7F keeps 0xFF out of the stretch, so no JPEG marker can begin inside it.
    for (uint64_t i = from; i < to; ++i)
        bytes[i] = char(random() & 0x7F);
    ASSERT_TRUE(WriteFileText(Path("cut.mov"), bytes));
    const TRepairResult r = RepairFile({Path("cut.mov"), Path("cut.repaired.mov"), {Path("sibling.mov")}});
    ASSERT_EQ(r.Outcome, TRepairOutcome::Repaired) << r.Reason;
    EXPECT_EQ(r.VideoSamples, recording.Pictures.size() - 1);
    ASSERT_EQ(r.LeftOut.size(), 1u);
    EXPECT_EQ(r.LeftOut[0].Offset, from);
    EXPECT_EQ(r.LeftOut[0].Size, to - from);
    EXPECT_EQ(r.LeftOutBytes, to - from);
    EXPECT_NE(r.Note.find("left out"), std::string::npos) << r.Note;
    const TMovie rebuilt = ReadBackMovie(Path("cut.repaired.mov"));
    ASSERT_NE(rebuilt.VideoTrack(), nullptr);
    // Picture 10 is dropped, so the eleventh listed sample is picture 11.
    EXPECT_EQ(rebuilt.VideoTrack()->Samples[10].Offset, recording.Pictures[11].first);
    EXPECT_FALSE(r.AudioLeftOut);
}

// The repaired copy is a new file: an existing one of that name is never
// replaced, and a repair that cannot write leaves nothing behind.
TEST_F(RepairHandMade, NeverReplacesAFile)
{
    const TMovieFile sibling = MakeMovie(20, 5);
    const TMovieFile recording = MakeMovie(20, 6);
    ASSERT_TRUE(WriteFileText(Path("s.mov"), sibling.Bytes));
    ASSERT_TRUE(WriteFileText(Path("c.mov"), recording.Bytes.substr(0, recording.MovieAt)));
    // A file already in the way of the repaired copy; its content must survive.
    ASSERT_TRUE(WriteFileText(Path("c.repaired.mov"), "mine"));
    const TRepairResult r = RepairFile({Path("c.mov"), Path("c.repaired.mov"), {Path("s.mov")}});
    EXPECT_EQ(r.Outcome, TRepairOutcome::Failed);
    EXPECT_NE(r.Reason.find("exists"), std::string::npos) << r.Reason;
    EXPECT_EQ(ReadFileText(Path("c.repaired.mov")), "mine");
    // Output into a folder that does not exist: the repair must fail without creating that folder.
    const TRepairResult nowhere =
        RepairFile({Path("c.mov"), Path("no such folder/c.repaired.mov"), {Path("s.mov")}});
    EXPECT_EQ(nowhere.Outcome, TRepairOutcome::Failed);
    EXPECT_FALSE(std::filesystem::exists(PathOf(Path("no such folder"))));
}

// References whose movie box lies: each is refused with a reason, none
// crashes the repair or makes it allocate what the box claims.
TEST_F(RepairHandMade, HostileReferencesAreRefused)
{
    const TMovieFile sibling = MakeMovie(20, 7);
    const TMovieFile recording = MakeMovie(20, 8);
    ASSERT_TRUE(WriteFileText(Path("c.mov"), recording.Bytes.substr(0, recording.MovieAt)));
    // Writes `value` at `offset` from the type of the first box of that type.
    auto patch = [&](const char* box, int offset, uint32_t value) {
        std::string b = sibling.Bytes;
        // For "stsz", "stco", "stsc", "stts" and "stsd" this finds the video track's box, the
        // first in the movie box.
        const size_t at = b.find(box, sibling.MovieAt - 4);
        EXPECT_NE(at, std::string::npos) << box;
        PutBe32(reinterpret_cast<uint8_t*>(b.data()) + at + offset, value);
        return b;
    };
    struct THostile {
        const char* What;
        std::string Bytes;
    };
    // Offsets by type: stsz 12 is the sample count; stco 8 the entry count and 12 the first
    // offset; mdhd 16 the time scale; stsc 12 the first chunk of its first entry; stts 8 the entry
    // count.
    const THostile hostile[] = {
        {"sample count beyond its table", patch("stsz", 12, 0x7FFFFFFF)},
        {"chunk count beyond its table", patch("stco", 8, 0x40000000)},
        {"chunk offsets past its end", patch("stco", 12, 0xFFFFFF00)},
        {"no time scale", patch("mdhd", 16, 0)},
        {"sample-to-chunk from chunk 0", patch("stsc", 12, 0)},
        {"time-to-sample entries beyond its table", patch("stts", 8, 0x10000000)},
        {"movie box larger than the file", patch("moov", -4, 0x7FFFFFF0)},
        {"track box larger than the movie", patch("trak", -4, 0x7FFFFFF0)},
        {"sample description cut", patch("stsd", -4, 12)},
        {"only the file-type box", sibling.Bytes.substr(0, 20)},
        {"nothing", ""},
    };
    for (const THostile& h : hostile) {
        SCOPED_TRACE(h.What);
        ASSERT_TRUE(WriteFileText(Path("ref.mov"), h.Bytes));
        std::filesystem::remove(PathOf(Path("c.repaired.mov")));
        const TRepairResult r = RepairFile({Path("c.mov"), Path("c.repaired.mov"), {Path("ref.mov")}});
        // Either outcome is accepted, but a success must still carry every picture of the
        // recording.
        if (r.Outcome == TRepairOutcome::Repaired) {
            // A lie the repair could live with (an unused value): the result
            // must still hold the recording's pictures.
            EXPECT_EQ(r.VideoSamples, recording.Pictures.size());
            continue;
        }
        // A refused reference must give Declined, not Failed, with a reason and no output file.
        EXPECT_EQ(r.Outcome, TRepairOutcome::Declined);
        EXPECT_FALSE(r.Reason.empty());
        EXPECT_FALSE(std::filesystem::exists(PathOf(Path("c.repaired.mov"))));
    }
}

// Cut files of any content: random bytes behind an MP4 header, a media data
// box of absurd size, nothing at all. The repair answers and stops.
TEST_F(RepairHandMade, HostileMediaDataNeverHangs)
{
    const TMovieFile sibling = MakeMovie(20, 10);
    ASSERT_TRUE(WriteFileText(Path("s.mov"), sibling.Bytes));
    std::mt19937 random(11);
    // 1 MiB of random bytes.
    std::string noise(1 << 20, '\0');
    for (char& c : noise)
        c = char(random() & 0xFF);
    const std::string head = Box("ftyp", std::string("qt  ") + Be(0x200) + "qt  ");
    std::string pictures; // a pattern of JPEG starts, none whole
    // Each 76-byte piece opens a picture and a quantization table, but no end-of-image marker ever
    // follows.
    while (pictures.size() < (1u << 20))
        pictures += std::string("\xFF\xD8\xFF\xDB\x00\x43", 6) + std::string(70, '\x11');
    struct TCase {
        const char* What;
        std::string Bytes;
    };
    const TCase cases[] = {
        {"noise", head + Be(0) + "mdat" + noise},
        {"JPEG starts only", head + Be(0) + "mdat" + pictures},
        {"media data of 64-bit size past the end", head + Be(1) + "mdat" + std::string("\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) + noise},
        {"no media data", head},
        {"empty", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        ASSERT_TRUE(WriteFileText(Path("c.mp4"), c.Bytes));
        std::filesystem::remove(PathOf(Path("c.repaired.mp4")));
        const TRepairResult r = RepairFile({Path("c.mp4"), Path("c.repaired.mp4"), {Path("s.mov")}});
        // No case may be reported repaired, each must give a reason, and none may leave an output
        // file.
        EXPECT_NE(r.Outcome, TRepairOutcome::Repaired) << r.Note;
        EXPECT_FALSE(r.Reason.empty());
        EXPECT_FALSE(std::filesystem::exists(PathOf(Path("c.repaired.mp4"))));
    }
}

// ---- Hand-made AVI ------------------------------------------------------------

std::string Le(uint32_t v)
{
    // AppendLe32 writes little-endian bytes, the order of every RIFF field.
    std::string s;
    AppendLe32(s, v);
    return s;
}

std::string Chunk(const char* id, const std::string& payload)
{
    // Four-character id, little-endian payload size not counting the pad, the payload, then one
    // zero byte when the size is odd, keeping chunks at even offsets; 2560-byte audio needs no
    // pad.
    return id + Le(static_cast<uint32_t>(payload.size())) + payload + (payload.size() & 1 ? std::string(1, '\0') : "");
}

std::string List(const char* type, const std::string& payload)
{
    // A LIST size counts its 4-byte list type and payload, but not its own 8-byte header.
    return "LIST" + Le(static_cast<uint32_t>(payload.size() + 4)) + type + payload;
}

// One hand-made AVI with the chunk layout the tests expect the repair to index.
struct TAviFile {
    std::string Bytes;
    // End of the movi data: where idx1 begins in a finished file, and the end of the file
    // otherwise.
    uint64_t IndexAt = 0;
    // Chunk id and the absolute offset of its header, in file order.
    std::vector<std::pair<std::string, uint64_t>> Chunks; // id, offset of the header
    size_t Pictures = 0;
};

// An AVI of MJPEG pictures and PCM audio as a recorder writes it; finished
// (sizes and index) or unfinished (GStreamer's first sizes: RIFF 1430, movi 4,
// no frame counts, no index).
TAviFile MakeAvi(int pictures, bool finished, uint32_t seed)
{
    std::mt19937 random(seed);
    TAviFile a;
    // Main header: 40000 µs per frame (25 per second), max bytes per second, padding, flags 0x10
    // (has index), total frames (0 when unfinished), initial frames, 2 streams, suggested buffer,
    // 320 × 240, 16 reserved bytes.
    std::string avih = Le(40000) + Le(0) + Le(0) + Le(0x10) + Le(finished ? pictures : 0) + Le(0) + Le(2) + Le(0) +
        Le(320) + Le(240) + Zeros(16);
    // Video stream header: type, handler, flags, priority and language, initial frames, scale 1
    // and rate 25, start, length at payload offset 32, buffer, quality -1, sample size 0, and an
    // 8-byte frame rectangle.
    std::string strhV = std::string("vidsMJPG") + Le(0) + Le(0) + Le(0) + Le(1) + Le(25) + Le(0) +
        Le(finished ? pictures : 0) + Le(0) + Le(0xFFFFFFFF) + Le(0) + Zeros(8);
    // Bitmap header: size 40, 320 × 240, one plane, 24 bits, MJPG compression, image size, 16 zero
    // bytes.
    std::string strfV = Le(40) + Le(320) + Le(240) + "\x01\x00\x18\x00"s + "MJPG" + Le(320 * 240 * 3) + Zeros(16);
    // Audio stream header: scale 2 and rate 32000 make 16000 units per second; its length is 1280
    // samples per chunk, one chunk per two pictures, and its sample size is 2.
    std::string strhA = std::string("auds") + Le(1) + Le(0) + Le(0) + Le(0) + Le(2) + Le(32000) + Le(0) +
        Le(finished ? pictures / 2 * 1280 : 0) + Le(0) + Le(0xFFFFFFFF) + Le(2) + Zeros(8);
    // PCM: format tag 1, one channel, 16000 Hz, 32000 bytes per second, block align 2, 16 bits per
    // sample.
    std::string strfA = std::string("\x01\x00\x01\x00", 4) + Le(16000) + Le(32000) + "\x02\x00\x10\x00"s;
    const std::string hdrl = List("hdrl", Chunk("avih", avih) + List("strl", Chunk("strh", strhV) + Chunk("strf", strfV)) +
                                              List("strl", Chunk("strh", strhA) + Chunk("strf", strfA)));
    // The RIFF size is a placeholder here, patched once the file length is known.
    std::string head = "RIFF" + Le(0) + "AVI " + hdrl;
    // Offset of the movi LIST header; its first chunk lies 12 bytes on, past "LIST", the size and
    // "movi".
    const uint64_t movi = head.size();
    std::string chunks;
    for (int k = 0; k < pictures; ++k) {
        a.Chunks.push_back({"00dc", movi + 12 + chunks.size()});
        chunks += Chunk("00dc", Picture(320, 240, 1000 + random() % 2000, random));
        ++a.Pictures;
        if (k % 2 == 1) {
            a.Chunks.push_back({"01wb", movi + 12 + chunks.size()});
            // 2560 bytes of the byte k: 1280 16-bit samples.
            chunks += Chunk("01wb", std::string(2560, char(k)));
        }
    }
    // Unfinished: the movi list claims only its own 4-byte type.
    a.Bytes = head + "LIST" + Le(finished ? static_cast<uint32_t>(chunks.size() + 4) : 4) + "movi" + chunks;
    a.IndexAt = a.Bytes.size();
    if (finished) {
        std::string index;
        for (const auto& [id, at] : a.Chunks) {
            const uint32_t size = Le32(reinterpret_cast<const uint8_t*>(a.Bytes.data()) + at + 4);
            // Entry: id, flag 0x10 (key frame), the offset from the 'movi' fourcc (at - movi - 8,
            // so the first chunk gets 4), and the size read back from the chunk's header.
            index += id + Le(0x10) + Le(static_cast<uint32_t>(at - movi - 8)) + Le(size);
        }
        a.Bytes += Chunk("idx1", index);
    }
    // Finished: the file length minus 8; unfinished: the 1430 left by the recorder.
    PutLe32(reinterpret_cast<uint8_t*>(a.Bytes.data()) + 4, finished ? static_cast<uint32_t>(a.Bytes.size() - 8) : 1430);
    return a;
}

uint32_t LeAt(const std::string& b, size_t at) { return Le32(reinterpret_cast<const uint8_t*>(b.data()) + at); }

TEST_F(RepairHandMade, UnfinishedAviGetsSizesIndexAndCounts)
{
    struct TCase {
        const char* What;
        std::string Bytes;
        size_t Chunks;   // whole chunks in it
        size_t Pictures; // of those, pictures
    };
    const TAviFile unfinished = MakeAvi(40, false, 1);
    const TAviFile finished = MakeAvi(40, true, 2);
    // 100 bytes into the 31st chunk, shorter than any chunk here, so exactly 30 chunks stay whole.
    const uint64_t cutInside = unfinished.Chunks[30].second + 100; // inside the 31st chunk
    size_t picturesBefore = 0;
    // Chunks repeat as picture, picture, audio, so 30 chunks hold 20 pictures.
    for (size_t i = 0; i < 30; ++i)
        picturesBefore += unfinished.Chunks[i].first == "00dc";
    const TCase cases[] = {
        {"recorder killed (first sizes, no index)", unfinished.Bytes, unfinished.Chunks.size(), unfinished.Pictures},
        {"killed inside a chunk", unfinished.Bytes.substr(0, cutInside), 30, picturesBefore},
        {"finished, cut before its index", finished.Bytes.substr(0, finished.IndexAt), finished.Chunks.size(),
         finished.Pictures},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        ASSERT_TRUE(WriteFileText(Path("κλιπ.avi"), c.Bytes));
        std::filesystem::remove(PathOf(Path("κλιπ.repaired.avi")));
        // No sibling: an AVI is repaired from its own headers and chunks.
        const TRepairResult r = RepairFile({Path("κλιπ.avi"), Path("κλιπ.repaired.avi"), {}});
        ASSERT_EQ(r.Outcome, TRepairOutcome::Repaired) << r.Reason;
        EXPECT_EQ(r.VideoSamples, c.Pictures);
        // Each audio chunk counts as one audio sample in the result.
        EXPECT_EQ(r.VideoSamples + r.AudioSamples, c.Chunks);
        const std::string out = ReadFileText(Path("κλιπ.repaired.avi"));
        ASSERT_GT(out.size(), 12u);
        EXPECT_EQ(LeAt(out, 4), out.size() - 8); // RIFF size
        const size_t movi = out.find("movi");
        const size_t index = out.rfind("idx1");
        ASSERT_NE(movi, std::string::npos);
        ASSERT_NE(index, std::string::npos);
        // The movi LIST header lies 8 bytes before the fourcc, so its end is movi - 8 + 8 + its
        // size; the index must start there.
        EXPECT_EQ(movi - 8 + 8 + LeAt(out, movi - 4), index); // movi ends where the index begins
        // Each index entry takes 16 bytes.
        EXPECT_EQ(LeAt(out, index + 4), c.Chunks * 16);
        // Every index entry points at its chunk, offsets from the 'movi' fourcc.
        for (size_t i = 0; i < c.Chunks; ++i) {
            const size_t e = index + 8 + 16 * i;
            // Offsets count from the 'movi' fourcc, as MakeAvi writes them.
            const size_t at = movi + LeAt(out, e + 8);
            EXPECT_EQ(out.substr(at, 4), out.substr(e, 4));
            EXPECT_EQ(LeAt(out, at + 4), LeAt(out, e + 12));
        }
        const size_t avih = out.find("avih");
        // Total frames sits at offset 16 of the main header's payload.
        EXPECT_EQ(LeAt(out, avih + 8 + 16), c.Pictures); // frames of the main header
        const size_t strh = out.find("strh");
        // The first stream header is the video's; its length is at payload offset 32.
        EXPECT_EQ(LeAt(out, strh + 8 + 32), c.Pictures); // length of the video stream
        const size_t strhAudio = out.find("strh", strh + 4);
        EXPECT_EQ(LeAt(out, strhAudio + 8 + 32), (c.Chunks - c.Pictures) * 1280); // samples of the audio stream
    }
    ASSERT_TRUE(WriteFileText(Path("whole.avi"), finished.Bytes));
    // A complete file with its index needs no repair.
    EXPECT_EQ(RepairFile({Path("whole.avi"), Path("whole.repaired.avi"), {}}).Outcome, TRepairOutcome::NotNeeded);
}

// ---- Hand-made Matroska -------------------------------------------------------

std::string Element(uint32_t id, const std::string& payload, int sizeLength = 0)
{
    // The id is written without leading zero bytes, since Matroska ids carry their own length in
    // their first byte: 0x1A45DFA3 takes 4 bytes, 0xAE one.
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
        if ((id >> shift) || shift == 0)
            s += char(id >> shift);
    const uint64_t size = payload.size();
    int length = sizeLength;
    // Picks the shortest length whose all-ones value, reserved for unknown sizes, exceeds the
    // size: length n holds up to 2^(7n) - 2, so 126 fits in 1 byte and 127 needs 2.
    if (!length)
        for (length = 1; length < 8 && size >= (uint64_t(1) << (7 * length)) - 1; ++length) {
        }
    // Big-endian, with the length marker 0x80 >> (length - 1) set in the first byte; for example
    // length 4 gives 0x10 and length 8 gives 0x01.
    for (int i = length - 1; i >= 0; --i)
        s += char(i == length - 1 ? (size >> (8 * i)) | (0x80 >> (length - 1)) : size >> (8 * i));
    return s + payload;
}

std::string Uint(uint32_t id, uint8_t v) { return Element(id, std::string(1, char(v))); }

struct TMkvFile {
    std::string Bytes;
    // Absolute offset of the end of each block element, in file order.
    std::vector<uint64_t> Blocks; // end of each block element
    // Absolute offset of each cluster's id.
    std::vector<uint64_t> Clusters;
    // Offset where the segment's payload begins, right after its 12-byte header.
    uint64_t SegmentPayload = 0;
};

// A Matroska file of clusters of 10 blocks (video and audio), its segment
// size written for a file `extra` bytes longer than it is.
TMkvFile MakeMkv(int clusters, uint64_t extra)
{
    TMkvFile m;
    // EBML header with DocType "matroska".
    const std::string ebml = Element(0x1A45DFA3, Element(0x4282, "matroska"));
    const std::string tracks =
        Element(0x1654AE6B, Element(0xAE, Uint(0xD7, 1) + Uint(0x83, 1)) + Element(0xAE, Uint(0xD7, 2) + Uint(0x83, 2)));
    // Segment info with a time-code scale of 1,000,000 (0x0F4240).
    std::string body = Element(0x1549A966, Element(0x2AD7B1, std::string("\x0F\x42\x40", 3))) + tracks;
    std::vector<uint64_t> blockEnds;
    for (int c = 0; c < clusters; ++c) {
        // Each cluster opens with its time code c.
        std::string cluster = Element(0xE7, std::string(1, char(c)));
        std::vector<uint64_t> ends;
        for (int b = 0; b < 10; ++b) {
            // A simple block: the track as a one-byte number (0x81 or 0x82), relative time 0,
            // key-frame flag 0x80; blocks 2, 5 and 8 go to track 2. Payloads of 500 + 37 × b bytes
            // make every block at least 504 bytes long.
            std::string block = std::string(1, char(0x80 | (b % 3 == 2 ? 2 : 1))) + std::string("\x00\x00\x80", 3) +
                std::string(500 + 37 * b, char(b));
            cluster += Element(0xA3, block);
            ends.push_back(cluster.size());
        }
        // The cluster size is forced to 4 bytes, so its header is always 8 bytes; the test reads
        // it at cluster + 4.
        const std::string whole = Element(0x1F43B675, cluster, 4);
        // Start of this cluster's payload in body, to which the block ends, relative to the
        // payload, are added.
        const uint64_t start = body.size() + (whole.size() - cluster.size());
        m.Clusters.push_back(body.size());
        for (uint64_t e : ends)
            blockEnds.push_back(start + e);
        body += whole;
    }
    // Built on a zero payload of the claimed length, with only the 12-byte header (4-byte id,
    // 8-byte size) kept, so the size claims `extra` bytes the file lacks.
    const std::string segmentHead = Element(0x18538067, std::string(body.size() + extra, '\0'), 8).substr(0, 12);
    // Shifts the body-relative offsets to file offsets.
    m.SegmentPayload = ebml.size() + segmentHead.size();
    for (uint64_t& e : blockEnds)
        e += m.SegmentPayload;
    for (uint64_t& c : m.Clusters)
        c += m.SegmentPayload;
    m.Blocks = blockEnds;
    m.Bytes = ebml + segmentHead + body;
    return m;
}

uint64_t ReadSize(const std::string& b, size_t at, int length)
{
    // The mask 0xFF >> length clears the length marker and every bit above it; for length 4, the
    // low 4 bits of the first byte are kept.
    uint64_t v = uint8_t(b[at]) & (0xFF >> length);
    for (int i = 1; i < length; ++i)
        v = v << 8 | uint8_t(b[at + i]);
    return v;
}

TEST_F(RepairHandMade, MatroskaCutInsideAClusterEndsAfterItsLastWholeBlock)
{
    // Sizes agreeing with the file: nothing to repair.
    const TMkvFile whole = MakeMkv(4, 0);
    ASSERT_TRUE(WriteFileText(Path("whole.mkv"), whole.Bytes));
    EXPECT_EQ(RepairFile({Path("whole.mkv"), Path("whole.repaired.mkv"), {}}).Outcome, TRepairOutcome::NotNeeded);

    struct TCase {
        const char* What;
        std::string Bytes;
        uint64_t End; // where the repaired copy must end
        size_t Blocks;
    };
    // The segment claims 5000 bytes more than the file holds.
    const TMkvFile full = MakeMkv(4, 5000); // its Cues were never written
    // Blocks[33] ends the 34th block, the 4th of the 4th cluster; 200 bytes on lies inside the
    // 35th, which is over 500 bytes long.
    const uint64_t inside = full.Blocks[33] + 200; // inside the 35th block, in the 4th cluster
    const TCase cases[] = {
        {"cut inside a block", full.Bytes.substr(0, inside), full.Blocks[33], 34},
        {"cut after a block", full.Bytes.substr(0, full.Blocks[25]), full.Blocks[25], 26},
        {"whole clusters, then other bytes", full.Bytes + std::string(3000, '\x55'), full.Bytes.size(), 40},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        ASSERT_TRUE(WriteFileText(Path("錄影.mkv"), c.Bytes));
        std::filesystem::remove(PathOf(Path("錄影.repaired.mkv")));
        const TRepairResult r = RepairFile({Path("錄影.mkv"), Path("錄影.repaired.mkv"), {}});
        ASSERT_EQ(r.Outcome, TRepairOutcome::Repaired) << r.Reason;
        const std::string out = ReadFileText(Path("錄影.repaired.mkv"));
        ASSERT_EQ(out.size(), c.End);
        EXPECT_EQ(r.VideoSamples + r.AudioSamples, c.Blocks);
        EXPECT_EQ(r.LeftOutBytes, c.Bytes.size() - c.End);
        // The segment holds exactly what remains; the last cluster exactly its blocks.
        EXPECT_EQ(ReadSize(out, full.SegmentPayload - 8, 8), c.End - full.SegmentPayload);
        // Finds the last cluster that starts before the cut.
        size_t last = 0;
        for (size_t i = 0; i < full.Clusters.size(); ++i)
            if (full.Clusters[i] < c.End)
                last = i;
        const uint64_t cluster = full.Clusters[last];
        // That cluster's size is rewritten so that it ends where the copy ends.
        EXPECT_EQ(cluster + 4 + 4 + ReadSize(out, cluster + 4, 4), c.End);
        // All else as recorded.
        const size_t segmentSize = full.SegmentPayload - 8;
        // Bytes up to the segment size field, those between it and the last cluster's size field,
        // and those after that field must be unchanged.
        EXPECT_EQ(out.substr(0, segmentSize), c.Bytes.substr(0, segmentSize));
        EXPECT_EQ(out.substr(full.SegmentPayload, cluster + 4 - full.SegmentPayload),
                  c.Bytes.substr(full.SegmentPayload, cluster + 4 - full.SegmentPayload));
        EXPECT_EQ(out.substr(cluster + 8), c.Bytes.substr(cluster + 8, c.End - cluster - 8));
    }
}

// ---- Choosing the sibling -----------------------------------------------------

TEST(ChooseSibling, NearestFittingBeforeThenAfter)
{
    // Candidate details for the ISO container: by default each has its index, so it is not itself
    // cut.
    auto info = [](uint32_t brand, const char* codec, uint32_t w, uint32_t h, bool index = true) {
        TRecordingInfo i;
        i.Container = TContainer::Iso;
        i.Brand = brand;
        i.HasIndex = index;
        i.VideoCodec = codec;
        i.Width = w;
        i.Height = h;
        return i;
    };
    const uint32_t mp42 = Fourcc("mp42"), qt = Fourcc("qt  ");
    // The number after the path is what the tests compare with At. Expected order: the nearest
    // below At first, going down, then those above At, going up.
    const std::vector<TSiblingCandidate> card = {
        {"a", 100, info(mp42, "avc1", 1920, 1080)},
        {"b", 400, info(mp42, "avc1", 1920, 1080)},
        {"c", 600, info(mp42, "avc1", 1280, 720)},     // another frame size
        {"d", 800, info(qt, "avc1", 1920, 1080)},      // another brand
        {"e", 900, info(mp42, "avc1", 1920, 1080, false)}, // cut itself
        {"f", 1200, info(mp42, "avc1", 1920, 1080)},
        {"g", 1500, info(mp42, "jpeg", 1920, 1080)},   // another codec
        {"h", 1100, info(mp42, "avc1", 1920, 1080)},
    };
    TRecordingInfo cut;
    cut.Container = TContainer::Iso;
    cut.Brand = mp42;
    cut.NeedsRepair = true;
    struct TCase {
        const char* What;
        uint64_t At;
        std::string Codec;
        uint32_t Width, Height;
        std::vector<std::string> Ranked;
    };
    const TCase cases[] = {
        {"set-up not shown: nearest before first, then after", 1000, "", 0, 0, {"c", "b", "a", "h", "f", "g"}},
        {"H.264 in full HD", 1000, "avc1", 1920, 1080, {"b", "a", "h", "f"}},
        {"first on the card: nearest after", 50, "avc1", 1920, 1080, {"a", "b", "h", "f"}},
        {"720p", 1000, "avc1", 1280, 720, {"c"}},
        {"nothing fits", 1000, "hvc1", 0, 0, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TRecordingInfo i = cut;
        i.VideoCodec = c.Codec;
        i.Width = c.Width;
        i.Height = c.Height;
        std::vector<std::string> got;
        for (size_t k : RankSiblings(i, c.At, card))
            got.push_back(card[k].Path);
        EXPECT_EQ(got, c.Ranked);
        // The chosen sibling must be the first of the ranking.
        const std::optional<size_t> chosen = ChooseSibling(i, c.At, card);
        EXPECT_EQ(chosen.has_value(), !c.Ranked.empty());
        if (chosen) {
            EXPECT_EQ(card[*chosen].Path, c.Ranked.front());
        }
    }
}

TEST(RepairedName, NameFirstThenRepairedThenExtension)
{
    // ".repaired" goes before the last extension of the file name only; dots in folder names and
    // the leading dot of a hidden name are not extensions, and of "clip.tar.avi" only ".avi"
    // counts.
    const std::pair<const char*, const char*> names[] = {
        {"/out/video12.mp4", "/out/video12.repaired.mp4"},
        {"C:\\out\\video12.MOV", "C:\\out\\video12.repaired.MOV"},
        {"/out.d/video12", "/out.d/video12.repaired"},
        {"/out/.hidden", "/out/.hidden.repaired"},
        {"clip.tar.avi", "clip.tar.repaired.avi"},
    };
    for (const auto& [in, out] : names)
        EXPECT_EQ(RepairedName(in), out);
}

} // namespace
