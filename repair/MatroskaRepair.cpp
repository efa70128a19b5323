// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/MatroskaRepair.h"

#include <algorithm>
#include <bit>
#include <map>

#include "repair/Bytes.h"
#include "repair/Output.h"

namespace repair {

namespace {

constexpr uint32_t IdEbml = 0x1A45DFA3;
constexpr uint32_t IdSegment = 0x18538067;
constexpr uint32_t IdCluster = 0x1F43B675;
constexpr uint32_t IdTracks = 0x1654AE6B;
constexpr uint32_t IdCues = 0x1C53BB6B;
constexpr uint32_t IdTrackEntry = 0xAE;
constexpr uint32_t IdTrackNumber = 0xD7;
constexpr uint32_t IdTrackType = 0x83;
constexpr uint32_t IdSimpleBlock = 0xA3;
constexpr uint32_t IdBlockGroup = 0xA0;
constexpr uint32_t IdBlock = 0xA1;

// Whether an ID is one of the listed elements that may stand directly in a segment. ReadMatroska
// treats any other ID as the file's end, and as the end of a cluster whose size is unknown.
bool SegmentChild(uint32_t id)
{
    switch (id) {
    case 0x114D9B74: case 0x1549A966: case IdTracks: case IdCluster: case IdCues: case 0x1941A469:
    case 0x1043A770: case 0x1254C367: case 0xEC: case 0xBF:
        return true;
    default:
        return false;
    }
}

// Whether an ID may stand inside a cluster. A cluster child walk stops at the first ID not listed
// here.
bool ClusterChild(uint32_t id)
{
    switch (id) {
    case 0xE7: case 0x5854: case 0xA7: case 0xAB: case IdSimpleBlock: case IdBlockGroup: case 0xAF: case 0xEC:
    case 0xBF:
        return true;
    default:
        return false;
    }
}

// One element header as read by ReadHeader. When Unknown is set, Size holds the all-ones value and
// not a length.
struct THeader {
    uint32_t Id = 0;
    uint64_t Size = 0;
    bool Unknown = false;
    uint8_t IdLength = 0, SizeLength = 0;
    uint64_t Payload = 0; // file offset of the payload
};

// Reads the element header at `at`. false: none (too few bytes, or not one).
bool ReadHeader(TReader& file, uint64_t at, THeader& h)
{
    size_t n = 0;
    // An ID takes at most 4 bytes and a size at most 8, so 12 bytes cover any header. n tells how
    // many could be read near the file's end.
    const uint8_t* b = file.SpanUpTo(at, 12, n);
    if (!b || n < 2 || b[0] == 0)
        return false;
    // The leading zero bits of the first byte give the ID's length. For example, 0x1A has three,
    // so the ID takes 4 bytes. A zero first byte was rejected above because it would mean more
    // than 8.
    const size_t idLength = 1 + static_cast<size_t>(std::countl_zero(b[0]));
    // The size's first byte must also be read and must not be zero, because a zero would mean a
    // size field longer than 8 bytes.
    if (idLength > 4 || idLength >= n || b[idLength] == 0)
        return false;
    const size_t sizeLength = 1 + static_cast<size_t>(std::countl_zero(b[idLength]));
    if (idLength + sizeLength > n)
        return false;
    h.Id = 0;
    for (size_t i = 0; i < idLength; ++i)
        h.Id = h.Id << 8 | b[i];
    // The marker bit and the zeros before it are masked off. For example, a size byte 0x42 gives
    // sizeLength 2, mask 0x3F and a first value of 0x02.
    const uint8_t mask = static_cast<uint8_t>(0xFF >> sizeLength);
    uint64_t size = b[idLength] & mask;
    // The size is unknown only when every value bit is one, in the first byte and in all that
    // follow.
    bool ones = size == mask;
    for (size_t i = 1; i < sizeLength; ++i) {
        size = size << 8 | b[idLength + i];
        ones = ones && b[idLength + i] == 0xFF;
    }
    h.Size = size;
    h.Unknown = ones;
    h.IdLength = static_cast<uint8_t>(idLength);
    h.SizeLength = static_cast<uint8_t>(sizeLength);
    h.Payload = at + idLength + sizeLength;
    return true;
}

// The value of an unsigned integer element of up to 8 bytes.
uint64_t ReadUnsigned(TReader& file, const THeader& h)
{
    // A size of 0, more than 8, or an unreadable payload yields 0. Callers read 0 as no track
    // number.
    if (h.Size == 0 || h.Size > 8)
        return 0;
    const uint8_t* p = file.Span(h.Payload, static_cast<size_t>(h.Size));
    uint64_t v = 0;
    for (size_t i = 0; p && i < h.Size; ++i)
        v = v << 8 | p[i];
    return v;
}

// Track numbers and their types (1 video, 2 audio).
void ReadTracks(TReader& file, uint64_t from, uint64_t to, std::map<uint64_t, uint64_t>& types)
{
    THeader e;
    // The walk stops at the first element that cannot be read, has an unknown size or reaches past
    // `to`. Later entries are then skipped.
    for (uint64_t at = from; at < to && ReadHeader(file, at, e) && !e.Unknown && e.Size <= to - e.Payload;
         at = e.Payload + e.Size) {
        if (e.Id != IdTrackEntry)
            continue;
        uint64_t number = 0, type = 0;
        THeader f;
        const uint64_t end = e.Payload + e.Size;
        for (uint64_t q = e.Payload; q < end && ReadHeader(file, q, f) && !f.Unknown && f.Size <= end - f.Payload;
             q = f.Payload + f.Size) {
            if (f.Id == IdTrackNumber)
                number = ReadUnsigned(file, f);
            else if (f.Id == IdTrackType)
                type = ReadUnsigned(file, f);
        }
        // Entries without a number are ignored, and at most 128 tracks are kept. A repeated number
        // keeps the last type read.
        if (number && types.size() < 128)
            types[number] = type;
    }
}

// The track number a block's payload begins with.
uint64_t BlockTrack(TReader& file, uint64_t at)
{
    const uint8_t* b = file.Span(at, 1);
    if (!b || b[0] == 0)
        return 0;
    // A track number is coded like a size. Its length comes from the first byte's leading zeros,
    // and the marker bit is masked away.
    const size_t length = 1 + static_cast<size_t>(std::countl_zero(b[0]));
    const uint8_t* p = length <= 8 ? file.Span(at, length) : nullptr;
    if (!p)
        return 0;
    // A result of 0 matches no entry, because ReadTracks never stores number 0. Such a block then
    // counts as neither video nor audio.
    uint64_t v = p[0] & (0xFF >> length);
    for (size_t i = 1; i < length; ++i)
        v = v << 8 | p[i];
    return v;
}

// Writes a size field of `length` bytes (all ones: unknown).
void PutSize(uint8_t* p, uint8_t length, uint64_t size, bool unknown)
{
    if (unknown) {
        // The marker bit and all value bits are ones. For example, length 1 gives 0xFF, and length
        // 2 gives 0x7F 0xFF.
        p[0] = static_cast<uint8_t>(0xFF >> (length - 1));
        for (uint8_t i = 1; i < length; ++i)
            p[i] = 0xFF;
        return;
    }
    // The size is written big-endian. The first byte's high bits are then replaced by the marker.
    // For example, length 2 with size 300 (0x012C) gives 0x41 0x2C.
    for (uint8_t i = 0; i < length; ++i)
        p[length - 1 - i] = static_cast<uint8_t>(size >> (8 * i));
    p[0] = static_cast<uint8_t>((p[0] & (0xFF >> length)) | (0x80 >> (length - 1)));
}

// Whether a size fits a field of `length` bytes; all ones would read as unknown.
bool FitsSize(uint8_t length, uint64_t size) { return size < (uint64_t(1) << (7 * length)) - 1; }

} // namespace

bool ReadMatroska(TReader& file, TMatroskaLayout& mkv, std::string& why)
{
    mkv = TMatroskaLayout{};
    const uint64_t size = file.Size();
    THeader h;
    // The header element must be whole, because the segment is looked for right after it.
    if (!ReadHeader(file, 0, h) || h.Id != IdEbml || h.Unknown || h.Size > size - h.Payload) {
        why = "it is not a Matroska file";
        return false;
    }
    uint64_t at = h.Payload + h.Size;
    // Void elements may stand before the segment.
    while (ReadHeader(file, at, h) && h.Id == 0xEC && !h.Unknown && h.Size <= size - h.Payload)
        at = h.Payload + h.Size;
    if (!ReadHeader(file, at, h) || h.Id != IdSegment) {
        why = "it has no segment";
        return false;
    }
    mkv.SegmentSizeAt = at + h.IdLength;
    mkv.SegmentSizeLength = h.SizeLength;
    mkv.SegmentSizeKnown = !h.Unknown;
    mkv.SegmentSize = h.Size;
    mkv.SegmentPayload = h.Payload;
    // Elements are walked only up to the segment's end when its size is known and lies within the
    // file. Otherwise they run to the file's end.
    const uint64_t limit =
        mkv.SegmentSizeKnown && h.Size <= size - h.Payload ? h.Payload + h.Size : size;

    std::map<uint64_t, uint64_t> types;
    uint64_t p = h.Payload;
    // End is the offset just past the last element that counts as whole. It only moves forward
    // when an element or a cluster is accepted.
    mkv.End = p;
    while (p < limit) {
        THeader e;
        if (!ReadHeader(file, p, e) || !SegmentChild(e.Id))
            break; // bytes that are no element of the segment: the file ends before them
        if (e.Id != IdCluster) {
            if (e.Unknown || e.Size > limit - e.Payload)
                break; // cut inside it
            // Only the first tracks element is read, so a later one cannot change the types
            // already found.
            if (e.Id == IdTracks && types.empty())
                ReadTracks(file, e.Payload, e.Payload + e.Size, types);
            if (e.Id == IdCues)
                mkv.HasCues = true;
            p = e.Payload + e.Size;
            mkv.End = p;
            continue;
        }
        // A cluster: its children as far as they are whole.
        const bool whole = !e.Unknown && e.Size <= limit - e.Payload;
        // A cluster that is cut or of unknown size is walked only up to the limit. Its children
        // then decide how far it is whole.
        const uint64_t end = whole ? e.Payload + e.Size : limit;
        uint64_t q = e.Payload;
        uint64_t blocks = 0, video = 0, audio = 0;
        bool broken = false;
        while (q < end) {
            THeader c;
            if (!ReadHeader(file, q, c) || !ClusterChild(c.Id)) {
                broken = true; // the next element of the segment, for a cluster of unknown size
                break;
            }
            if (c.Unknown || c.Size > end - c.Payload) {
                broken = true;
                break;
            }
            uint64_t blockAt = 0;
            if (c.Id == IdSimpleBlock) {
                blockAt = c.Payload;
            } else if (c.Id == IdBlockGroup) {
                THeader b;
                // The first Block child of a group is taken as the group's block. A group without
                // one counts for nothing.
                for (uint64_t r = c.Payload; r < c.Payload + c.Size && ReadHeader(file, r, b) && !b.Unknown &&
                     b.Size <= c.Payload + c.Size - b.Payload;
                     r = b.Payload + b.Size)
                    if (b.Id == IdBlock) {
                        blockAt = b.Payload;
                        break;
                    }
            }
            if (blockAt) {
                ++blocks;
                const auto t = types.find(BlockTrack(file, blockAt));
                if (t != types.end() && t->second == 1)
                    ++video;
                else if (t != types.end() && t->second == 2)
                    ++audio;
            }
            q = c.Payload + c.Size;
        }
        // A whole cluster counts only if every child in it was whole and allowed. A bad child
        // sends even a whole cluster to the cut case below.
        if (whole && !broken) {
            ++mkv.Clusters;
            mkv.VideoBlocks += video;
            mkv.AudioBlocks += audio;
            p = end;
            mkv.End = p;
            continue;
        }
        if (e.Unknown && broken) {
            // A cluster of unknown size ends where an element that cannot
            // stand in it begins; the walk of the segment goes on there.
            THeader next;
            ++mkv.Clusters;
            mkv.VideoBlocks += video;
            mkv.AudioBlocks += audio;
            mkv.End = q;
            // The walk goes on only if the foreign element is a segment child and the cluster held
            // at least one child. Otherwise the file is taken to end at q.
            if (ReadHeader(file, q, next) && SegmentChild(next.Id) && q > e.Payload) {
                p = q;
                continue;
            }
            break;
        }
        // Cut inside the cluster: it keeps its whole blocks.
        if (blocks > 0) {
            ++mkv.Clusters;
            mkv.VideoBlocks += video;
            mkv.AudioBlocks += audio;
            if (!e.Unknown) {
                mkv.ClusterSizeAt = p + e.IdLength;
                mkv.ClusterSizeLength = e.SizeLength;
                mkv.ClusterPayloadSize = q - e.Payload;
                mkv.ClusterSizeKnown = true;
            }
            mkv.End = q;
        }
        break;
    }
    // At least one cluster must have counted. Otherwise there is nothing to keep.
    if (mkv.Clusters == 0) {
        why = "it has no whole cluster";
        return false;
    }
    return true;
}

bool MatroskaNeedsRepair(const TMatroskaLayout& mkv, uint64_t fileSize, std::string& why)
{
    // A nonzero ClusterSizeAt is set only for a cluster of known size that was cut.
    if (mkv.ClusterSizeAt) {
        why = "it was cut inside a cluster";
        return true;
    }
    if (mkv.SegmentSizeKnown && mkv.SegmentPayload + mkv.SegmentSize > fileSize) {
        why = "its segment size reaches past its end";
        return true;
    }
    // Bytes past End can be a cut cluster of unknown size or bytes that are no element.
    if (mkv.End < fileSize) {
        why = "bytes that belong to no element follow its last whole one";
        return true;
    }
    return false;
}

TRepairResult RepairMatroska(const TRepairRequest& request)
{
    TRepairResult result;
    auto stop = [&](TRepairOutcome outcome, const std::string& why) { return NotRepaired(result, outcome, why); };
    TFileSource source;
    std::string why;
    if (!source.Open(request.CutFile, why))
        return stop(TRepairOutcome::Failed, "the recovered file cannot be read: " + why);
    TReader file(source);
    TMatroskaLayout mkv;
    if (!ReadMatroska(file, mkv, why))
        return stop(TRepairOutcome::Declined, why);
    if (!MatroskaNeedsRepair(mkv, file.Size(), why)) {
        result.Outcome = TRepairOutcome::NotNeeded;
        result.Reason = "its elements are whole to its end";
        return result;
    }
    // The head up to the first cluster changed (the segment's size) and the
    // cut cluster's size, written over a copy of those bytes.
    const uint64_t newSegment = mkv.End - mkv.SegmentPayload;
    std::string segmentSize(mkv.SegmentSizeLength, '\0');
    // A known size that fits its field is rewritten in place. Otherwise the original bytes are
    // copied. A known size that does not fit is then turned to unknown, and an unknown size is
    // kept as it was.
    if (mkv.SegmentSizeKnown && FitsSize(mkv.SegmentSizeLength, newSegment))
        PutSize(reinterpret_cast<uint8_t*>(segmentSize.data()), mkv.SegmentSizeLength, newSegment, false);
    else if (!file.Copy(mkv.SegmentSizeAt, mkv.SegmentSizeLength, segmentSize))
        return stop(TRepairOutcome::Failed, "the recovered file cannot be read");
    else if (mkv.SegmentSizeKnown)
        PutSize(reinterpret_cast<uint8_t*>(segmentSize.data()), mkv.SegmentSizeLength, 0, true);
    std::string clusterSize;
    if (mkv.ClusterSizeAt) {
        clusterSize.assign(mkv.ClusterSizeLength, '\0');
        // The cut cluster gets the length of its whole children. When that does not fit its field,
        // the size is marked unknown instead.
        PutSize(reinterpret_cast<uint8_t*>(clusterSize.data()), mkv.ClusterSizeLength, mkv.ClusterPayloadSize,
                !FitsSize(mkv.ClusterSizeLength, mkv.ClusterPayloadSize));
    }

    TRepairOutput out;
    if (!out.Create(request.OutputFile, why))
        return stop(TRepairOutcome::Failed, why);
    const uint64_t afterSegmentSize = mkv.SegmentSizeAt + mkv.SegmentSizeLength;
    // The output is the input up to End with only the size fields replaced. Each field keeps its
    // length, so every later offset stays the same.
    bool ok = out.Copy(source, 0, mkv.SegmentSizeAt, why) && out.Write(segmentSize);
    if (mkv.ClusterSizeAt) {
        const uint64_t afterCluster = mkv.ClusterSizeAt + mkv.ClusterSizeLength;
        ok = ok && out.Copy(source, afterSegmentSize, mkv.ClusterSizeAt - afterSegmentSize, why) &&
            out.Write(clusterSize) && out.Copy(source, afterCluster, mkv.End - afterCluster, why);
    } else {
        ok = ok && out.Copy(source, afterSegmentSize, mkv.End - afterSegmentSize, why);
    }
    // A failed write may leave `why` empty. The output's own error is then used.
    if (!ok && why.empty())
        why = out.Error();
    // A failure in any step or in Finish discards the partial output.
    if (!ok || !out.Finish()) {
        out.Discard();
        return stop(TRepairOutcome::Failed, why.empty() ? out.Error() : why);
    }
    result.Outcome = TRepairOutcome::Repaired;
    // The sample counts are the block counts of the kept clusters, not frames inside blocks.
    result.VideoSamples = mkv.VideoBlocks;
    result.AudioSamples = mkv.AudioBlocks;
    result.OutputBytes = out.Written();
    // Everything after End is reported as a single left-out range.
    if (mkv.End < file.Size()) {
        result.LeftOut.push_back({mkv.End, file.Size() - mkv.End});
        result.LeftOutBytes = file.Size() - mkv.End;
    }
    result.Note = "repaired: ends after its last whole block (" + std::to_string(mkv.Clusters) + " clusters, " +
        std::to_string(mkv.VideoBlocks) + " video and " + std::to_string(mkv.AudioBlocks) + " audio blocks)";
    if (result.LeftOutBytes)
        result.Note += "; " + SizeText(result.LeftOutBytes) + " after byte " + std::to_string(mkv.End) + " left out";
    return result;
}

} // namespace repair
