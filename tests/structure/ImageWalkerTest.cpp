// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG and PNG walkers: claims inside segments and chunks, bytes replaced in
// the middle, and hand-made damage.
#include <gtest/gtest.h>

#include "MediaSamples.h"

namespace {

// Points into the string's own buffer without a bounds check, so the pointer is only good while
// that string lives and is not changed.
const uint8_t* U8(const std::string& s, size_t at = 0)
{
    return reinterpret_cast<const uint8_t*>(s.data()) + at;
}

std::string Bytes(const char* file)
{
    // A sample that cannot be found yields an empty string, which the tests take as a reason to
    // skip or pass over it.
    const TMediaSample* s = FindSample(file);
    return s ? SampleBytes(*s) : std::string();
}

TEST(JpegClaims, InsideAnExifSegmentTheNextMarkerDecides)
{
    const std::string jpg = Bytes("exif_thumbnail_jpg");
    if (jpg.empty())
        GTEST_SKIP() << "exiftool or ImageMagick is missing";
    // The APP1 segment holds the thumbnail and runs past the first sector.
    auto length = [&](size_t at) { return size_t(static_cast<uint8_t>(jpg[at + 2])) << 8 | static_cast<uint8_t>(jpg[at + 3]); };
    // The search starts at 2, past the SOI. Each step jumps over a marker (2 bytes) plus the
    // length, which counts its own two bytes: a segment at 2 with length 16 moves the search to
    // 20.
    size_t app1 = 2;
    while (app1 + 4 < jpg.size() && jpg.substr(app1, 2) != "\xFF\xE1")
        app1 += 2 + length(app1);
    ASSERT_LT(app1 + 4, jpg.size()) << "no APP1 segment";
    // The APP1 segment ends just past its payload, where the next marker must stand.
    const size_t app1End = app1 + 2 + length(app1);
    ASSERT_GT(app1End, 512u);
    auto w = MakeStructureWalker("jpeg");
    ASSERT_TRUE(FeedPrefix(*w, jpg, 512));
    // The sector at 512 lies inside APP1, so the walker cannot decide it from its own bytes and
    // asks for a check where the segment ends.
    const TClaim c = w->Claim(512, U8(jpg, 512), 512);
    ASSERT_EQ(c.Kind, TClaim::CheckAhead);
    EXPECT_EQ(c.CheckAt, app1End);
    EXPECT_TRUE(w->ConfirmAt(c.CheckAt, U8(jpg, c.CheckAt), jpg.size() - c.CheckAt));
    // The same bytes read one byte later must not confirm, so the check depends on what stands
    // exactly at CheckAt.
    EXPECT_FALSE(w->ConfirmAt(c.CheckAt, U8(jpg, c.CheckAt + 1), jpg.size() - c.CheckAt - 1));
}

TEST(JpegClaims, InsideEntropyCodedDataNothingIsClaimed)
{
    const std::string jpg = Bytes("big_jpg");
    if (jpg.empty())
        GTEST_SKIP() << "ImageMagick is missing";
    // Rounds down to a sector boundary near the end: a size of 10000 gives 9400 & ~511 = 9216.
    const size_t at = (jpg.size() - 600) & ~size_t(511);
    auto w = MakeStructureWalker("jpeg");
    ASSERT_TRUE(FeedPrefix(*w, jpg, at));
    // Even another JPEG's start there is not claimed: no length covers it.
    EXPECT_EQ(w->Claim(at, U8(jpg, at), 512).Kind, TClaim::NotClaimed);
    // These are the file's own first bytes, its SOI included, offered as the sector's content.
    EXPECT_EQ(w->Claim(at, U8(jpg), 512).Kind, TClaim::NotClaimed);
}

TEST(PngClaims, MiddleSectorReplacedIsBrokenAtItsChunk)
{
    // The CRC finds a replaced stretch even where lengths still fit.
    for (const char* file : {"ffmpeg_png", "gst_png", "convert_png"}) {
        SCOPED_TRACE(file);
        const std::string png = Bytes(file);
        if (png.size() < 1024)
            continue;
        // Replaces 64 bytes at the middle. The chunk holding them begins no later than the middle,
        // so the break is expected at or before it.
        const std::string other = Junk(64, 3);
        std::string damaged = png;
        damaged.replace(png.size() / 2, other.size(), other);
        const TWalkRun run = WalkBytes("png", damaged, 512);
        EXPECT_EQ(run.Result.State, TWalkState::Broken);
        EXPECT_LE(run.Result.Offset, png.size() / 2);
    }
}

// ---------------------------------------------------------------------------
// Hand-made images

std::string Segment(uint8_t marker, const std::string& payload)
{
    // The length field counts itself plus the payload: 9 payload bytes give n = 11, written as FF
    // C0 00 0B. The largest payload, 65533, gives 65535.
    const size_t n = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)} +
        payload;
}

const std::string Soi("\xFF\xD8", 2);
const std::string Eoi("\xFF\xD9", 2);
// A frame header for a one-component 8x8 image.
const std::string Sof = Segment(0xC0, std::string("\x08\x00\x08\x00\x08\x01\x01\x11\x00", 9));
// A scan header for that single component, covering coefficients 0 to 63.
const std::string Sos = Segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));

uint32_t Crc(const std::string& s)
{
    // CRC-32 as PNG uses it: reflected polynomial 0xEDB88320, with the register preset to all ones
    // and inverted at the end.
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

std::string Be32(uint32_t v)
{
    // Most significant byte first, as PNG stores lengths.
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string Chunk(const std::string& type, const std::string& data)
{
    // The length counts only the data, and the CRC covers type and data but not the length:
    // Chunk("IDAT", "xyz") is 4 + 4 + 3 + 4 = 15 bytes.
    return Be32(static_cast<uint32_t>(data.size())) + type + data + Be32(Crc(type + data));
}

const std::string PngSig("\x89PNG\r\n\x1A\n", 8);
// A 1x1 image with 8-bit depth; 13 data bytes make a 25-byte chunk.
const std::string Ihdr = Chunk("IHDR", std::string("\x00\x00\x00\x01\x00\x00\x00\x01\x08\x00\x00\x00\x00", 13));
const std::string Iend = Chunk("IEND", "");

struct THandMade {
    const char* what;
    const char* family;
    std::string bytes;
    TWalkState state;
    // The offset the walk must report, either where the file ends or where it breaks.
    uint64_t offset;
};

std::vector<THandMade> HandMadeImages()
{
    // Holds a stuffed FF 00, a restart marker FF D3, and a fill FF before restart FF D0. None of
    // them may end the scan.
    const std::string entropy("\x12\xFF\x00\x34\xFF\xD3\x56\xFF\xFF\xD0\x78", 11);
    const std::string body = Soi + Sof + Sos + entropy;
    std::string badCrc = Chunk("IDAT", "abc");
    // Flips one bit of the CRC so that lengths and type stay valid.
    badCrc.back() ^= 1;
    // Offset 33 is 8 + 25, the first chunk after IHDR. In "PNG: whole", 8 + 25 + 15 + 12 = 60, and
    // the junk after IEND is not counted. For the longest JPEG segment, 65537 is the 2-byte marker
    // plus the length 65535. When it is cut short, 1002 is where the bytes run out.
    return {
        {"JPEG: stuffed bytes and restarts in the entropy data", "jpeg", body + Eoi + Junk(50, 1), TWalkState::Ended,
            body.size() + 2},
        {"JPEG: EOI inside an APP1 segment", "jpeg", Soi + Segment(0xE1, Soi + Eoi) + Sof + Sos + entropy + Eoi,
            TWalkState::Ended, 2 + 8 + Sof.size() + Sos.size() + entropy.size() + 2},
        {"JPEG: fill bytes before a marker", "jpeg", Soi + "\xFF\xFF\xFF" + Sof.substr(1) + Sos + Eoi,
            TWalkState::Ended, 2 + 2 + Sof.size() + Sos.size() + 2},
        {"JPEG: progressive scans", "jpeg", body + Sos + entropy + Sos + entropy + Eoi, TWalkState::Ended,
            body.size() + 2 * (Sos.size() + entropy.size()) + 2},
        {"JPEG: no marker where a segment must start", "jpeg", Soi + Sof + std::string("\x00\x11", 2) + Eoi, TWalkState::Broken,
            2 + Sof.size()},
        {"JPEG: segment length below two", "jpeg", Soi + std::string("\xFF\xE0\x00\x01", 4) + Eoi, TWalkState::Broken, 2},
        {"JPEG: scan before any frame header", "jpeg", Soi + Sos + entropy + Eoi, TWalkState::Broken, 2},
        {"JPEG: a second SOI in the entropy data", "jpeg", body + Soi + Eoi, TWalkState::Broken, body.size()},
        {"JPEG: reserved marker", "jpeg", Soi + std::string("\xFF\x02\x00\x04xx", 6) + Eoi, TWalkState::Broken, 2},
        {"JPEG: no SOI", "jpeg", std::string("\xFF\xE0", 2) + Eoi, TWalkState::Broken, 0},
        {"JPEG: longest segment cut short", "jpeg", Soi + Segment(0xFE, std::string(65533, 'c')).substr(0, 1000),
            TWalkState::Broken, 1002},
        {"JPEG: longest segment whole", "jpeg", Soi + Segment(0xFE, std::string(65533, 'c')) + Eoi, TWalkState::Ended,
            2 + 65537 + 2},
        {"PNG: whole", "png", PngSig + Ihdr + Chunk("IDAT", "xyz") + Iend + Junk(40, 2), TWalkState::Ended,
            8 + 25 + 15 + 12},
        {"PNG: length beyond what PNG allows", "png", PngSig + Ihdr + Be32(0x80000000u) + "IDAT" + Junk(40, 2),
            TWalkState::Broken, 33},
        {"PNG: largest length", "png", PngSig + Ihdr + Be32(0xFFFFFFFFu) + "IDAT" + Junk(40, 2), TWalkState::Broken, 33},
        {"PNG: first chunk not IHDR", "png", PngSig + Chunk("IDAT", "x") + Iend, TWalkState::Broken, 8},
        {"PNG: chunk type not letters", "png", PngSig + Ihdr + Chunk("ID4T", "x") + Iend, TWalkState::Broken, 33},
        {"PNG: wrong CRC", "png", PngSig + Ihdr + badCrc + Iend, TWalkState::Broken, 33},
        {"PNG: IEND with data", "png", PngSig + Ihdr + Chunk("IEND", "x"), TWalkState::Broken, 33},
        {"PNG: wrong signature", "png", std::string("\x89PNG\r\n\x1A\r", 8) + Ihdr + Iend, TWalkState::Broken, 0},
        {"PNG: cut inside IEND's CRC", "png", PngSig + Ihdr + Iend.substr(0, 10), TWalkState::Broken, 43},
    };
}

TEST(HandMadeImages, AnswerWhereTheFormatSays)
{
    for (const THandMade& c : HandMadeImages())
        for (const size_t piece : {size_t(1), size_t(3), size_t(512)}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            const TWalkRun run = WalkBytes(c.family, c.bytes, piece);
            EXPECT_EQ(run.Result.State, c.state) << StateName(run.Result.State);
            EXPECT_EQ(run.Result.Offset, c.offset);
        }
}

TEST(HandMadeImages, MillionTinySegmentsAndChunksStayBounded)
{
    // An empty comment segment is 4 bytes, so a million of them make 4 MB of segments before the
    // frame.
    const std::string com = Segment(0xFE, "");
    std::string jpg = Soi;
    // Reserving up front keeps the million appends from reallocating.
    jpg.reserve(com.size() * 1000000 + 64);
    for (int i = 0; i < 1000000; ++i)
        jpg += com;
    // A single entropy byte is enough for the scan before EOI.
    jpg += Sof + Sos + "\x01" + Eoi;
    const TWalkRun j = WalkBytes("jpeg", jpg, 4096);
    EXPECT_EQ(j.Result.State, TWalkState::Ended);
    EXPECT_EQ(j.Result.Offset, jpg.size());

    // An empty chunk is still 12 bytes of length, type and CRC, so the PNG carries 12 MB of them.
    const std::string tiny = Chunk("tEXt", "");
    std::string png = PngSig + Ihdr;
    png.reserve(tiny.size() * 1000000 + 64);
    for (int i = 0; i < 1000000; ++i)
        png += tiny;
    png += Iend;
    const TWalkRun p = WalkBytes("png", png, 4096);
    EXPECT_EQ(p.Result.State, TWalkState::Ended);
    // A walk of the whole image must still end at the last byte of IEND.
    EXPECT_EQ(p.Result.Offset, png.size());
}

} // namespace
