// SPDX-License-Identifier: GPL-3.0-or-later
// TIFF walker: hand-made files in both byte orders that show one rule each
// (pointers forward and backward, loops, SubIFDs and Exif IFDs, offsets and
// counts past 4 GiB), and claims inside real and hand-made files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MediaSamples.h"

namespace {

// The state's name, as a string that compares by its letters.
std::string Name(TWalkState s)
{
    return StateName(s);
}

// Points at byte `at` of the string for Feed, Claim and ConfirmAt, which take uint8_t pointers;
// callers keep `at` within the string.
const uint8_t* U8(const std::string& s, size_t at = 0)
{
    return reinterpret_cast<const uint8_t*>(s.data()) + at;
}

// TIFF field type codes: SHORT takes 2 bytes, LONG 4, RATIONAL 8 (two LONGs), DOUBLE 8, and IFD 4,
// like a LONG offset; the ASCII (2) and UNDEFINED (7) types appear as plain numbers below.
constexpr uint16_t Short = 3, Long = 4, Rational = 5, Double = 12, IfdType = 13;

// One 12-byte IFD entry. Ifd writes Value into the entry's 4-byte field, so it is either an offset
// to the values or the values themselves.
struct TEntry {
    uint16_t Tag, Type;
    uint32_t Count, Value;
};

// A TIFF laid out by hand: blocks put at chosen offsets, zeros between.
class TTiff {
public:
    // Writes the byte-order mark and 42 (or the given 4-byte magic) and a zero first-IFD pointer
    // at bytes 4 to 7, which First sets later; big_ alone decides the order of every number
    // written afterwards.
    explicit TTiff(bool big, const char* magic = nullptr) : big_(big)
    {
        bytes_ = magic ? std::string(magic, 4) : big ? std::string("MM\0*", 4) : std::string("II*\0", 4);
        bytes_ += U32(0);
    }

    // For 0x0102, MM gives bytes 01 02 and II gives 02 01.
    std::string U16(uint16_t v) const
    {
        return big_ ? std::string{char(v >> 8), char(v)} : std::string{char(v), char(v >> 8)};
    }
    // The halves swap with the order: 0x00010002 gives 00 01 00 02 in MM and 02 00 01 00 in II.
    std::string U32(uint32_t v) const
    {
        return big_ ? U16(uint16_t(v >> 16)) + U16(uint16_t(v)) : U16(uint16_t(v)) + U16(uint16_t(v >> 16));
    }

    TTiff& First(uint32_t at)
    {
        Put(4, U32(at));
        return *this;
    }
    // Grows the buffer with zeros when a block reaches past its end, so blocks can be placed in
    // any order and the gaps read as zeros; bytes already there are overwritten.
    TTiff& Put(size_t at, const std::string& s)
    {
        if (bytes_.size() < at + s.size())
            bytes_.resize(at + s.size(), '\0');
        bytes_.replace(at, s.size(), s);
        return *this;
    }
    // An IFD at `at`; a SHORT with one value stands in the first two bytes
    // of its field.
    TTiff& Ifd(size_t at, const std::vector<TEntry>& entries, uint32_t next)
    {
        // Layout: a 2-byte entry count, 12 bytes per entry, then the 4-byte next pointer, which
        // makes IfdEnd(at, n) bytes in all.
        std::string b = U16(uint16_t(entries.size()));
        for (const TEntry& e : entries) {
            b += U16(e.Tag) + U16(e.Type) + U32(e.Count);
            // A single SHORT is written as the SHORT plus a zero SHORT, so it sits in the field's
            // first two bytes. Two SHORTs cannot be given this way and are Put into the field
            // afterwards.
            b += e.Type == Short && e.Count == 1 ? U16(uint16_t(e.Value)) + U16(0) : U32(e.Value);
        }
        return Put(at, b + U32(next));
    }
    // Writes 32-bit values in the file's byte order, used for strip and tile arrays and SubIFD
    // lists.
    TTiff& Longs(size_t at, const std::vector<uint32_t>& values)
    {
        std::string b;
        for (uint32_t v : values)
            b += U32(v);
        return Put(at, b);
    }
    TTiff& Fill(size_t at, size_t n, char c) { return Put(at, std::string(n, c)); }

    const std::string& Bytes() const { return bytes_; }
    size_t Size() const { return bytes_.size(); }

private:
    bool big_;
    std::string bytes_;
};

// For example, IfdEnd(1008, 3) = 1008 + 2 + 36 + 4 = 1050.
size_t IfdEnd(size_t at, size_t entries)
{
    return at + 2 + 12 * entries + 4;
}

// Offset is compared for every state, so the Unknown cases expect 0.
struct TCase {
    std::string What;
    std::string Bytes;
    TWalkState State;
    uint64_t Offset;
};

// The cases in one byte order.
std::vector<TCase> HandMade(bool big)
{
    std::vector<TCase> out;
    // Copies the bytes at the time of the call, so each case's TTiff is finished before add.
    auto add = [&](const std::string& what, const TTiff& t, TWalkState state, uint64_t offset) {
        out.push_back({what, t.Bytes(), state, offset});
    };
    // Every IFD below starts with tag 256 and one SHORT, so only the case made to have no entries
    // is empty.
    const TEntry width{256, Short, 1, 8};
    {
        TTiff t(big);
        // Tags 273 and 279 give the strip offsets and byte counts: a strip of 900 bytes at 100
        // ends at 1000.
        t.First(8).Ifd(8, {width, {273, Long, 1, 100}, {279, Long, 1, 900}}, 0).Fill(100, 900, 's');
        add("IFD in front, one strip after it", t, TWalkState::Ended, 1000);
    }
    {
        TTiff t(big);
        t.First(1008).Fill(8, 1000, 's').Ifd(1008, {width, {273, Long, 1, 8}, {279, Long, 1, 1000}}, 0);
        add("strip in front, IFD at the end", t, TWalkState::Ended, IfdEnd(1008, 3));
    }
    {
        TTiff t(big);
        // Tag 282 points to a RATIONAL at 3000; its 8 bytes end at 3008, past the strip's end at
        // 150.
        t.First(8).Ifd(8, {width, {273, Long, 1, 100}, {279, Long, 1, 50}, {282, Rational, 1, 3000}}, 0);
        t.Fill(100, 50, 's').Put(3000, t.U32(72) + t.U32(1));
        add("value block beyond the strips", t, TWalkState::Ended, 3008);
    }
    {
        // Strips paired by index: the one ending last is not the one with
        // the highest offset, nor the one with the largest count.
        TTiff t(big);
        // Offsets {500, 400, 600} pair with counts {10, 300, 5}. The strips end at 510, 700 and
        // 605, so the end is 700 and comes from the middle strip.
        t.First(8).Ifd(8, {width, {273, Long, 3, 300}, {279, Long, 3, 320}}, 0);
        t.Longs(300, {500, 400, 600}).Longs(320, {10, 300, 5}).Fill(400, 300, 's');
        add("strip arrays after the IFD, offsets first", t, TWalkState::Ended, 700);
    }
    {
        TTiff t(big);
        t.First(8).Ifd(8, {width, {273, Long, 3, 340}, {279, Long, 3, 300}}, 0);
        t.Longs(340, {500, 400, 600}).Longs(300, {10, 300, 5}).Fill(400, 300, 's');
        add("strip arrays after the IFD, byte counts first", t, TWalkState::Ended, 700);
    }
    {
        // Two SHORT values fit in the entry itself.
        TTiff t(big);
        // Entry 273 starts at 8 + 2 + 12 = 22 and its value field at 30; entry 279's field is at
        // 42. The strips end at 150 and 220, so the end is 220.
        t.First(8).Ifd(8, {width, {273, Short, 2, 0}, {279, Short, 2, 0}}, 0);
        t.Put(8 + 2 + 12 + 8, t.U16(100) + t.U16(200)).Put(8 + 2 + 24 + 8, t.U16(50) + t.U16(20));
        t.Fill(100, 120, 's');
        add("two SHORT strips inside the entries", t, TWalkState::Ended, 220);
    }
    {
        TTiff t(big);
        // Tags 324 and 325 are tile offsets and counts: tiles of 1000 bytes at 300 and 1300 end at
        // 2300.
        t.First(8).Ifd(8, {width, {324, Long, 2, 200}, {325, Long, 2, 208}}, 0);
        t.Longs(200, {300, 1300}).Longs(208, {1000, 1000}).Fill(300, 2000, 't');
        add("tiles", t, TWalkState::Ended, 2300);
    }
    {
        TTiff t(big);
        // Tags 513 and 514 place a 400-byte block at 110, which ends at 510, past the strip's end
        // at 110.
        t.First(8).Ifd(8, {width, {273, Long, 1, 100}, {279, Long, 1, 10}, {513, Long, 1, 110}, {514, Long, 1, 400}},
                       0);
        t.Fill(100, 410, 'j');
        add("JPEG thumbnail after the strips", t, TWalkState::Ended, 510);
    }
    {
        // Pages: each IFD's next pointer leads to the next.
        TTiff t(big);
        t.First(8).Ifd(8, {width, {273, Long, 1, 100}, {279, Long, 1, 100}}, 200);
        t.Ifd(200, {width, {273, Long, 1, 300}, {279, Long, 1, 100}}, 500);
        t.Ifd(500, {width, {273, Long, 1, 600}, {279, Long, 1, 400}}, 0).Fill(100, 100, 'a').Fill(300, 100, 'b');
        t.Fill(600, 400, 'c');
        add("three pages", t, TWalkState::Ended, 1000);
    }
    {
        TTiff t(big);
        // The next pointer repeats an IFD already read, so the walk has to stop there rather than
        // loop; the strip's end, 200, is the answer.
        t.First(8).Ifd(8, {width, {273, Long, 1, 100}, {279, Long, 1, 100}}, 8).Fill(100, 100, 's');
        add("loop: the IFD is its own next", t, TWalkState::Ended, 200);
    }
    {
        TTiff t(big);
        t.First(8).Ifd(8, {width, {273, Long, 1, 100}, {279, Long, 1, 100}}, 300).Fill(100, 100, 's');
        t.Ifd(300, {width, {273, Long, 1, 400}, {279, Long, 1, 100}}, 8).Fill(400, 100, 't');
        add("loop: the second IFD leads back to the first", t, TWalkState::Ended, 500);
    }
    {
        // Sub images (a raw file's full-size image, say) behind a SubIFDs array.
        TTiff t(big);
        // The two LONGs at 200 point to the IFDs at 300 and 600, whose strips end at 3000 and
        // 3500.
        t.First(8).Ifd(8, {width, {273, Long, 1, 100}, {279, Long, 1, 50}, {330, Long, 2, 200}}, 0);
        t.Longs(200, {300, 600}).Fill(100, 50, 'a');
        t.Ifd(300, {width, {273, Long, 1, 1000}, {279, Long, 1, 2000}}, 0);
        t.Ifd(600, {width, {273, Long, 1, 3000}, {279, Long, 1, 500}}, 0).Fill(1000, 2500, 'b');
        add("SubIFDs", t, TWalkState::Ended, 3500);
    }
    {
        TTiff t(big);
        // With type IFD and a count of 1, the entry's field holds the SubIFD's offset itself.
        t.First(8).Ifd(8, {width, {273, Long, 1, 100}, {279, Long, 1, 50}, {330, IfdType, 1, 300}}, 0);
        t.Ifd(300, {width, {273, Long, 1, 400}, {279, Long, 1, 600}}, 0).Fill(100, 50, 'a').Fill(400, 600, 'b');
        add("one SubIFD inside the entry", t, TWalkState::Ended, 1000);
    }
    {
        // The Exif IFD's own next pointer is no page: not followed.
        TTiff t(big);
        t.First(8).Ifd(8, {width, {273, Long, 1, 100}, {279, Long, 1, 50}, {34665, Long, 1, 200}, {34853, Long, 1, 400}},
                       0);
        // The Exif IFD's next pointer lies far past the file, so following it could not give 1130.
        // The Interop IFD's 30 ASCII bytes at 1100 give the end.
        t.Fill(100, 50, 'a').Ifd(200, {{36867, 2, 20, 300}, {40965, Long, 1, 500}}, 0x7FFF0000);
        t.Ifd(400, {{1, 2, 2, 0x4E}}, 0).Ifd(500, {{1, 2, 4, 0x383952}, {2, 7, 4, 0}, {3, 2, 30, 1100}}, 0);
        t.Fill(1100, 30, 'x');
        add("Exif, GPS and Interop IFDs", t, TWalkState::Ended, 1130);
    }
    {
        TTiff t(big);
        // The string sits inside the strip area, before the IFD, so the end stays at the IFD's
        // end, 1062.
        t.First(1008).Fill(8, 1000, 's').Put(20, "a value written before the IFD");
        t.Ifd(1008, {width, {273, Long, 1, 8}, {279, Long, 1, 1000}, {305, 2, 31, 20}}, 0);
        add("value block behind the IFD", t, TWalkState::Ended, IfdEnd(1008, 4));
    }
    {
        // The walker keeps the last 64 KiB fed for pointers that lead back.
        TTiff t(big);
        // The first IFD, at 1000, points back to 100, which is well within the bytes kept. The end
        // is the later IFD's end, 1042, since both strips end by 1000.
        t.First(1000).Ifd(100, {width, {273, Long, 1, 200}, {279, Long, 1, 300}}, 0).Fill(200, 300, 's');
        t.Ifd(1000, {width, {273, Long, 1, 500}, {279, Long, 1, 500}}, 100).Fill(500, 500, 't');
        add("next IFD behind, read from the bytes kept", t, TWalkState::Ended, IfdEnd(1000, 3));
    }
    {
        TTiff t(big);
        // The next pointer leads back 69984 bytes, more than the 65536 kept, so the IFD at 16
        // cannot be read.
        t.First(70000).Fill(8, 69992, 's').Ifd(16, {width}, 0);
        t.Ifd(70000, {width, {273, Long, 1, 8}, {279, Long, 1, 69992}}, 16);
        add("next IFD behind, past the bytes kept", t, TWalkState::Unknown, 0);
    }
    {
        // As ffmpeg writes: strips, their arrays, then the IFD.
        TTiff t(big);
        // The arrays at 100 and 108 are read from the kept bytes once the IFD at 1008 names them;
        // the strips end at 300 and 400.
        t.First(1008).Fill(200, 200, 's').Longs(100, {200, 300}).Longs(108, {100, 100});
        t.Ifd(1008, {width, {273, Long, 2, 100}, {279, Long, 2, 108}}, 0);
        add("strip arrays behind the IFD", t, TWalkState::Ended, IfdEnd(1008, 3));
    }
    {
        TTiff t(big);
        // The arrays lie 69908 bytes behind the IFD, beyond the bytes kept.
        t.First(70008).Fill(200, 69800, 's').Longs(100, {200, 300}).Longs(108, {100, 69700});
        t.Ifd(70008, {width, {273, Long, 2, 100}, {279, Long, 2, 108}}, 0);
        add("strip arrays behind the IFD, past the bytes kept", t, TWalkState::Unknown, 0);
    }
    {
        TTiff t(big);
        // With no byte counts, no strip end can be known.
        t.First(8).Ifd(8, {width, {273, Long, 1, 100}}, 0).Fill(100, 100, 's');
        add("strip offsets without byte counts", t, TWalkState::Unknown, 0);
    }
    {
        // The strip ends past 4 GiB: the bytes stop long before.
        TTiff t(big);
        // 0xFFFFFF00 + 0x1000 = 0x100000F00 needs 33 bits; the bytes stop at 3100, which is where
        // the walk breaks.
        t.First(8).Ifd(8, {width, {273, Long, 1, 0xFFFFFF00u}, {279, Long, 1, 0x1000}}, 0).Fill(100, 3000, 's');
        add("strip ending past 4 GiB", t, TWalkState::Broken, 3100);
    }
    {
        TTiff t(big);
        // 0xFFFFFFFF DOUBLEs of 8 bytes each reach about 32 GiB past 200, while the bytes stop at
        // 3000.
        t.First(8).Ifd(8, {width, {273, Long, 1, 100}, {279, Long, 1, 100}, {700, Double, 0xFFFFFFFFu, 200}}, 0);
        t.Fill(100, 2900, 's');
        add("value block of 4 G doubles", t, TWalkState::Broken, 3000);
    }
    {
        TTiff t(big);
        // The offsets pass as far as the bytes go; the counts lie far ahead.
        t.First(8).Ifd(8, {width, {273, Long, 0x40000000u, 100}, {279, Long, 0x40000000u, 0xF0000000u}}, 0);
        t.Fill(100, 300000, '\x01');
        add("strip arrays of a billion values", t, TWalkState::Broken, 300100);
    }
    {
        // Pages chained up to the bound on IFDs, each one new.
        TTiff t(big);
        t.First(8);
        // Each one-entry IFD takes 2 + 12 + 4 = 18 bytes, and each points to the next one, 18
        // bytes on.
        for (uint32_t k = 0; k < 300; ++k)
            t.Ifd(8 + 18 * k, {width}, k + 1 < 300 ? 8 + 18 * (k + 1) : 0);
        add("300 IFDs in a chain", t, TWalkState::Unknown, 0);
    }
    {
        TTiff t(big);
        // An IFD with no entries takes 6 bytes; the walk breaks at the IFD's own offset, 8.
        t.First(8).Ifd(8, {}, 0).Fill(14, 100, 'x');
        add("IFD without entries", t, TWalkState::Broken, 8);
    }
    {
        TTiff t(big);
        // Types 0, 77 and 200 are none of the TIFF types, so the IFD is taken for no IFD and the
        // walk breaks at 8.
        t.First(8).Ifd(8, {width, {1, 0, 1, 0}, {2, 77, 1, 0}, {3, 200, 1, 0}}, 0).Fill(60, 100, 'x');
        add("IFD of fields no TIFF has", t, TWalkState::Broken, 8);
    }
    {
        TTiff t(big);
        // A first-IFD pointer of 4 points into the 8-byte header, so the walk breaks at 0.
        t.First(4).Fill(8, 100, 'x');
        add("first IFD inside the header", t, TWalkState::Broken, 0);
    }
    return out;
}

std::vector<TCase> AllHandMade()
{
    std::vector<TCase> out;
    for (bool big : {false, true})
        for (TCase c : HandMade(big)) {
            // The prefix keeps the names of the two byte orders apart in the trace.
            c.What = (big ? "MM: " : "II: ") + c.What;
            out.push_back(std::move(c));
        }
    const TEntry strip[] = {{256, Short, 1, 8}, {273, Long, 1, 100}, {279, Long, 1, 60}};
    // Three other magics in little-endian order are taken as TIFF; the strip ends at 100 + 60 =
    // 160. Only 3 letters are put into the name, so the NUL is left out.
    for (const char* magic : {"IIRO", "IIRS", "IIU\0"}) {
        TTiff t(false, magic);
        t.First(8).Ifd(8, {strip[0], strip[1], strip[2]}, 0).Fill(100, 60, 'r');
        out.push_back({std::string("raw header ") + std::string(magic, 3), t.Bytes(), TWalkState::Ended, 160});
    }
    // "IM" is neither byte-order mark.
    out.push_back({"not TIFF", std::string("IM*\0\x08\0\0\0", 8) + std::string(100, 'x'), TWalkState::Broken, 0});
    out.push_back({"big-endian ORF magic in little-endian order", std::string("MMRO\0\0\0\x08", 8) + std::string(100, 'x'),
                   TWalkState::Broken, 0});
    // Magic 43 with an 8-byte offset size is left Unknown, not Broken.
    out.push_back({"BigTIFF", std::string("II+\0\x08\0\0\0\x10\0\0\0\0\0\0\0", 16) + std::string(100, 'x'),
                   TWalkState::Unknown, 0});
    return out;
}

TEST(TiffHandMade, AnswerWhereThePointersSay)
{
    for (const TCase& c : AllHandMade())
        for (const size_t piece : {size_t(1), size_t(7), size_t(512)}) {
            SCOPED_TRACE(c.What + ", pieces of " + std::to_string(piece));
            const TWalkRun run = WalkBytes("tiff", c.Bytes, piece);
            EXPECT_EQ(Name(run.Result.State), Name(c.State));
            EXPECT_EQ(run.Result.Offset, c.Offset);
            if (c.State == TWalkState::Ended) {
                // Bytes after the end: Feed tells, no need to wait for Finish.
                const TWalkRun more = WalkBytes("tiff", c.Bytes + Junk(1024, 3), piece);
                // ByFeed means Feed itself returned the end, before Finish was called.
                EXPECT_TRUE(more.ByFeed);
                EXPECT_EQ(Name(more.Result.State), "Ended");
                EXPECT_EQ(more.Result.Offset, c.Offset);
            }
        }
}

// More strips than the walker holds: the offsets pass first and only the
// highest is kept, whose byte count then gives the end. Byte counts that
// come first and are too many to hold leave the end out of reach.
TEST(TiffHandMade, StripArraysTooLongToHold)
{
    const uint32_t strips = 70000;
    for (bool big : {false, true})
        for (bool countsFirst : {false, true}) {
            SCOPED_TRACE(std::string(big ? "MM" : "II") + (countsFirst ? ", counts first" : ", offsets first"));
            TTiff t(big);
            // The arrays take 4 × 70000 = 280000 bytes each, so second = 280100 and data = 560100.
            const uint32_t first = 100, second = first + 4 * strips, data = second + 4 * strips;
            const uint32_t offsetsAt = countsFirst ? second : first, countsAt = countsFirst ? first : second;
            t.First(8).Ifd(8, {{256, Short, 1, 8}, {273, Long, strips, offsetsAt}, {279, Long, strips, countsAt}}, 0);
            // Strips stored last to first; the last one, first in the file,
            // is the longest.
            std::vector<uint32_t> offsets(strips), counts(strips, 1);
            for (uint32_t k = 0; k < strips; ++k)
                offsets[k] = data + strips - 1 - k;
            // offsets[0] is the highest offset, data + 70007, and its count is 9, so the end is
            // data + 70016, which is just where the 's' fill stops.
            offsets[0] = data + strips + 7;
            counts[0] = 9;
            t.Longs(offsetsAt, offsets).Longs(countsAt, counts).Fill(data, strips + 16, 's');
            // The junk after the file lets Feed see the end.
            const TWalkRun run = WalkBytes("tiff", t.Bytes() + Junk(600, 1), 512);
            // With counts first, all 70000 of them must be held before the offsets arrive.
            if (countsFirst) {
                EXPECT_EQ(Name(run.Result.State), "Unknown");
            } else {
                EXPECT_EQ(Name(run.Result.State), "Ended");
                EXPECT_EQ(run.Result.Offset, data + strips + 16);
            }
        }
}

// A start detected inside a TIFF is claimed only when no pointer is left to
// read and the extent that every pointer gave covers it.
TEST(TiffClaims, OnlyInsideAnExtentNoPointerCanChange)
{
    TTiff front(false);
    front.First(8).Ifd(8, {{256, Short, 1, 8}, {273, Long, 1, 512}, {279, Long, 1, 4096}}, 0).Fill(512, 4096, 's');
    TTiff back(false);
    // The strip fills 8 to 4104 and the IFD follows, so this file is IfdEnd(4104, 3) = 4146 bytes
    // long.
    back.First(4104).Fill(8, 4096, 's').Ifd(4104, {{256, Short, 1, 8}, {273, Long, 1, 8}, {279, Long, 1, 4096}}, 0);
    const std::string next = front.Bytes(); // another TIFF starts right after
    for (const TTiff* t : {&front, &back}) {
        const bool ifdFirst = t == &front;
        SCOPED_TRACE(ifdFirst ? "IFD in front" : "IFD at the end");
        // The second TIFF right after the first gives Claim a real file start to refuse.
        const std::string medium = t->Bytes() + next;
        auto w = MakeStructureWalker("tiff");
        size_t at = 0;
        // Each sector is offered to Claim before it is fed. For back the loop stops at 4096,
        // before the last partial sector.
        for (; at + 512 <= t->Size(); at += 512) {
            if (at > 0) {
                const TClaim c = w->Claim(at, U8(medium, at), 512);
                // Only when the IFD comes first are all the pointers read while the strip's
                // sectors are still ahead.
                EXPECT_EQ(c.Kind, ifdFirst ? TClaim::Claimed : TClaim::NotClaimed) << "at " << at;
                EXPECT_FALSE(w->ConfirmAt(at + 512, U8(medium, at + 512), 512));
            }
            const TWalkResult r = w->Feed(U8(medium, at), 512);
            // The last full sector may end the walk, so only the earlier ones must leave it going
            // on.
            if (at + 512 < t->Size()) {
                ASSERT_EQ(Name(r.State), "Continues") << "at " << at;
            }
        }
        if (ifdFirst) {
            // The front file is 512 + 4096 = 4608 bytes, exactly 9 sectors.
            EXPECT_EQ(at, t->Size());
            EXPECT_EQ(w->Claim(at, U8(medium, at), 512).Kind, TClaim::NotClaimed) << "the next file's start";
        }
    }
}

TEST(TiffClaims, RealFileWithItsIfdInFrontClaimsEverySectorOfItsStrips)
{
    const TMediaSample* s = FindSample("exiftool_gps_tif");
    const std::string tif = s ? SampleBytes(*s) : std::string();
    if (tif.empty())
        GTEST_SKIP() << "exiftool or ImageMagick is missing";
    auto w = MakeStructureWalker("tiff");
    // The IFDs and arrays stand in the first two sectors.
    ASSERT_TRUE(FeedPrefix(*w, tif, 1024));
    size_t claimed = 0;
    for (size_t at = 1024; at < tif.size(); at += 512) {
        // Claim is called a second time to count the claims, and in both cases before that sector
        // is fed.
        EXPECT_EQ(w->Claim(at, U8(tif, at), 512).Kind, TClaim::Claimed) << "at " << at;
        claimed += w->Claim(at, U8(tif, at), 512).Kind == TClaim::Claimed;
        w->Feed(U8(tif, at), std::min<size_t>(512, tif.size() - at));
    }
    // More than 100 claims means more than 51200 bytes of strips were claimed.
    EXPECT_GT(claimed, 100u);
    EXPECT_EQ(Name(w->Finish().State), "Ended");
}

TEST(TiffClaims, RealFileWithItsIfdAtTheEndClaimsNothing)
{
    const TMediaSample* s = FindSample("convert_strips_tif");
    const std::string tif = s ? SampleBytes(*s) : std::string();
    if (tif.empty())
        GTEST_SKIP() << "ImageMagick is missing";
    auto w = MakeStructureWalker("tiff");
    // The sector before is fed first, then the current one is offered; the last sector is never
    // fed, so the walk cannot end.
    for (size_t at = 512; at + 512 < tif.size(); at += 512) {
        ASSERT_EQ(Name(w->Feed(U8(tif, at - 512), 512).State), "Continues");
        EXPECT_EQ(w->Claim(at, U8(tif, at), 512).Kind, TClaim::NotClaimed) << "at " << at;
    }
}

} // namespace
