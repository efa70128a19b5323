// SPDX-License-Identifier: GPL-3.0-or-later
#include "reassembly/Movie.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }
bool Is4(const uint8_t* p, const char* t) { return std::memcmp(p, t, 4) == 0; }

// Table entries read from one box at most.
constexpr uint64_t MaxEntries = uint64_t(1) << 22;

struct TBox {
    uint64_t At = 0;      // header offset in the movie box
    uint64_t Payload = 0; // payload offset
    uint64_t End = 0;
    const uint8_t* Type = nullptr;
};

// The box whose header is at At, inside [At, Limit); false: none fits.
bool BoxAt(const uint8_t* b, uint64_t At, uint64_t Limit, TBox& Out)
{
    // The header needs its 32-bit size and four-byte type inside Limit; without this check,
    // reading them could run past the buffer.
    if (Limit < At + 8)
        return false;
    uint64_t size = Be32(b + At);
    uint64_t header = 8;
    // A size of 1 means a 64-bit size follows the type, which makes the header 16 bytes.
    if (size == 1) {
        if (Limit < At + 16)
            return false;
        size = Be64(b + At + 8);
        header = 16;
    } else if (size == 0) {
        size = Limit - At;
    }
    // Limit - At cannot underflow here, since Limit >= At + 8. For example, At = 100 with size 40
    // gives Payload 108 and End 140; a size of 41 with Limit 140 is refused.
    if (size < header || size > Limit - At)
        return false;
    Out = {At, At + header, At + size, b + At + 4};
    return true;
}

// One track's sample tables as read from its sample table box. A nonzero FixedSize gives every
// sample that size and leaves Sizes empty.
struct TTrack {
    uint32_t FixedSize = 0;
    uint64_t SampleCount = 0;
    std::vector<uint32_t> Sizes;
    struct TRun {
        // FirstChunk is 1-based. PerChunk is the number of samples in each chunk of the run.
        uint32_t FirstChunk, PerChunk;
    };
    std::vector<TRun> Runs;
    std::vector<uint64_t> Offsets;
    bool HaveSizes = false, HaveRuns = false, HaveOffsets = false;
};

// Walks the children of stbl in order and skips box types it does not read. Any child whose size
// does not fit fails the whole read. Every chunk offset field is recorded by its position in b, so
// MoveChunkOffsets can rewrite it later.
bool ReadTables(const uint8_t* b, const TBox& stbl, TTrack& t, TMovieTables& out)
{
    TBox box;
    for (uint64_t at = stbl.Payload; at < stbl.End; at = box.End) {
        if (!BoxAt(b, at, stbl.End, box))
            return false;
        const uint64_t n = box.End - box.Payload;
        const uint8_t* p = b + box.Payload;
        if (Is4(box.Type, "stsz")) {
            // The payload holds 4 bytes of version and flags, then the fixed size, then the count:
            // 12 bytes before any entry.
            if (n < 12)
                return false;
            t.FixedSize = Be32(p + 4);
            t.SampleCount = Be32(p + 8);
            if (t.FixedSize == 0) {
                // Capping the count at MaxEntries keeps 4 * count far from overflow.
                if (t.SampleCount > MaxEntries || 12 + 4 * t.SampleCount > n)
                    return false;
                t.Sizes.resize(t.SampleCount);
                for (uint64_t i = 0; i < t.SampleCount; ++i)
                    t.Sizes[i] = Be32(p + 12 + 4 * i);
            }
            t.HaveSizes = true;
        } else if (Is4(box.Type, "stz2")) {
            if (n < 12)
                return false;
            // The field width is the last of three reserved bytes that follow version and flags.
            const unsigned bits = p[7];
            t.SampleCount = Be32(p + 8);
            if ((bits != 4 && bits != 8 && bits != 16) || t.SampleCount > MaxEntries ||
                12 + (t.SampleCount * bits + 7) / 8 > n)
                return false;
            t.Sizes.resize(t.SampleCount);
            for (uint64_t i = 0; i < t.SampleCount; ++i) {
                const uint8_t* e = p + 12;
                // Four-bit entries pack two to a byte, high nibble first: entry 3 is the low
                // nibble of e[1].
                t.Sizes[i] = bits == 4 ? (i % 2 == 0 ? e[i / 2] >> 4 : e[i / 2] & 15)
                    : bits == 8         ? e[i]
                                        : static_cast<uint32_t>(e[2 * i] << 8 | e[2 * i + 1]);
            }
            t.HaveSizes = true;
        } else if (Is4(box.Type, "stsc")) {
            if (n < 8)
                return false;
            const uint64_t count = Be32(p + 4);
            // Each entry is 12 bytes: first chunk, samples per chunk, and a description index that
            // is not read.
            if (count > MaxEntries || 8 + 12 * count > n)
                return false;
            for (uint64_t i = 0; i < count; ++i)
                t.Runs.push_back({Be32(p + 8 + 12 * i), Be32(p + 12 + 12 * i)});
            t.HaveRuns = true;
        } else if (Is4(box.Type, "stco") || Is4(box.Type, "co64")) {
            if (n < 8)
                return false;
            const unsigned width = Is4(box.Type, "stco") ? 4 : 8;
            const uint64_t count = Be32(p + 4);
            if (count > MaxEntries || 8 + width * count > n)
                return false;
            for (uint64_t i = 0; i < count; ++i) {
                const uint64_t field = box.Payload + 8 + width * i;
                t.Offsets.push_back(width == 4 ? Be32(b + field) : Be64(b + field));
                // Field positions are offsets from b, which is the start of the movie box.
                out.OffsetFields.push_back({static_cast<uint32_t>(field), static_cast<uint8_t>(width)});
            }
            t.HaveOffsets = true;
        }
    }
    return true;
}

// Where each chunk of the track lies, into Out's extent.
bool AddChunks(const TTrack& t, TMovieTables& out)
{
    // A track that lacks any of the three tables passes only when it gave no chunk offsets.
    if (!t.HaveSizes || !t.HaveRuns || !t.HaveOffsets)
        return t.Offsets.empty(); // a track without media (no chunks) is fine
    uint64_t sample = 0;
    for (size_t r = 0; r < t.Runs.size(); ++r) {
        const uint64_t first = t.Runs[r].FirstChunk;
        // A run covers chunks up to the next run's first chunk, and the last run covers chunks up
        // to the final one. With runs {1,3},{4,2} and 5 offsets, run 0 covers chunks 1..3 and run
        // 1 covers chunks 4..5.
        const uint64_t last = r + 1 < t.Runs.size() ? t.Runs[r + 1].FirstChunk : t.Offsets.size() + 1;
        if (first == 0 || last < first || last > t.Offsets.size() + 1)
            return false;
        for (uint64_t c = first; c < last; ++c) {
            uint64_t size = 0;
            // Samples are taken in order. Once SampleCount is reached, the remaining chunks add no
            // size.
            for (uint32_t k = 0; k < t.Runs[r].PerChunk && sample < t.SampleCount; ++k, ++sample)
                size += t.FixedSize != 0 ? t.FixedSize : t.Sizes[sample];
            // Chunk numbers are 1-based, while Offsets is 0-based.
            const uint64_t offset = t.Offsets[c - 1];
            out.MinOffset = std::min(out.MinOffset, offset);
            out.MaxEnd = std::max(out.MaxEnd, offset + size);
            ++out.Chunks;
        }
    }
    return true;
}

} // namespace

// Accepts only a 32-bit size, with mvhd as the first child: bytes 8..15 hold that child's size and
// type. Requiring size >= 16 + header means the movie box holds the whole mvhd box. Sizes of 0 or
// 1 always fail that test.
uint64_t MovieBoxAt(const uint8_t* b)
{
    if (!Is4(b + 4, "moov"))
        return 0;
    const uint64_t size = Be32(b);
    const uint64_t header = Be32(b + 8);
    if (!Is4(b + 12, "mvhd") || header < 8 || size < 16 + header || size > MaxMovieBox)
        return 0;
    return size;
}

void FindMovieBoxes(const uint8_t* Data, size_t Bytes, uint64_t FirstByte, std::vector<uint64_t>& Out)
{
    // The box's type at i, its header from i - 4: looked for by the type's
    // first letter (memchr), as most of a medium is media data.
    if (Bytes < 16)
        return;
    // MovieBoxAt reads 16 bytes from i - 4, up to i + 11. With Bytes = 16, limit is 5 and only i =
    // 4 is looked at.
    const size_t limit = Bytes - 11; // the type at i, the header's last byte at i + 11
    for (size_t i = 4; i < limit; ++i) {
        // The search stops at limit, so any 'm' found leaves room for the whole header.
        const void* m = std::memchr(Data + i, 'm', limit - i);
        if (!m)
            return;
        // Jumps to the match; the loop's ++i then moves past it.
        i = static_cast<size_t>(static_cast<const uint8_t*>(m) - Data);
        const uint8_t* b = Data + i;
        if (b[1] == 'o' && b[2] == 'o' && b[3] == 'v' && MovieBoxAt(b - 4) != 0)
            Out.push_back(FirstByte + i - 4);
    }
}

bool ReadMovieTables(const uint8_t* b, size_t Size, TMovieTables& Out)
{
    // Out is reset first so that nothing from an earlier read remains.
    Out = TMovieTables();
    TBox moov;
    if (!BoxAt(b, 0, Size, moov) || !Is4(moov.Type, "moov"))
        return false;
    TBox trak;
    for (uint64_t at = moov.Payload; at < moov.End; at = trak.End) {
        if (!BoxAt(b, at, moov.End, trak))
            return false;
        if (!Is4(trak.Type, "trak"))
            continue;
        // trak > mdia > minf > stbl
        TBox level = trak;
        bool found = true;
        // Each level takes its first child of that type. A track missing any level is skipped, but
        // a malformed box at any level fails the whole read.
        for (const char* name : {"mdia", "minf", "stbl"}) {
            TBox child;
            bool here = false;
            for (uint64_t c = level.Payload; c < level.End; c = child.End) {
                if (!BoxAt(b, c, level.End, child))
                    return false;
                if (Is4(child.Type, name)) {
                    here = true;
                    break;
                }
            }
            if (!here) {
                found = false;
                break;
            }
            level = child;
        }
        if (!found)
            continue;
        TTrack t;
        if (!ReadTables(b, level, t, Out) || !AddChunks(t, Out))
            return false;
    }
    // A box whose tracks give no chunk at all is refused.
    return Out.Chunks > 0;
}

bool MoveChunkOffsets(std::vector<uint8_t>& Box, const TMovieTables& Tables, uint64_t Delta)
{
    // Each field is rewritten in place, big-endian. When a 4-byte field would overflow, the fields
    // before it stay moved.
    for (const auto& [at, width] : Tables.OffsetFields) {
        uint8_t* p = Box.data() + at;
        if (width == 4) {
            const uint64_t v = uint64_t(Be32(p)) + Delta;
            if (v > UINT32_MAX)
                return false;
            for (int i = 0; i < 4; ++i)
                p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
        } else {
            const uint64_t v = Be64(p) + Delta;
            for (int i = 0; i < 8; ++i)
                p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
        }
    }
    return true;
}

TIsoStart ReadIsoStart(const std::function<size_t(uint64_t, uint8_t*, size_t)>& Read, uint64_t FileBytes)
{
    TIsoStart s;
    uint8_t h[16];
    // Follows the top-level boxes from byte 0, one 16-byte header read at a time. It stops at a
    // short read, a type that is not four printable bytes, a size smaller than its header, or a
    // size of 0 (the box runs to the end of the file).
    for (uint64_t at = 0; at + 8 <= FileBytes;) {
        if (Read(at, h, 16) < 8)
            break;
        uint64_t size = Be32(h), header = 8;
        if (size == 1) {
            size = Be64(h + 8);
            header = 16;
        }
        bool printable = true;
        for (int i = 4; i < 8; ++i)
            printable = printable && h[i] >= 0x20 && h[i] < 0x7F;
        if (!printable || (size != 0 && size < header))
            break;
        if (Is4(h + 4, "moov")) {
            // MovieFirst becomes true only for a movie box seen before any media data box, and
            // then stays true.
            s.MovieFirst = s.MovieFirst || !s.Media;
            s.Movie = true;
        }
        // Only the first media data box is recorded.
        if (Is4(h + 4, "mdat") && !s.Media) {
            s.Media = true;
            s.MediaHeader = at;
            s.MediaPayload = at + header;
            s.MediaEnd = size == 0 ? 0 : at + size;
        }
        if (size == 0)
            break;
        // size is never 0 here, so every step moves forward.
        at += size;
    }
    return s;
}
