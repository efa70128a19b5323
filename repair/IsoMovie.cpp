// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/IsoMovie.h"

#include <algorithm>
#include <map>

#include "repair/Bytes.h"

namespace repair {

// A 32-bit size of 1 means a 64-bit size follows the type, and 0 means the box runs to the end of
// the list. A box that does not fit sets broken_, which ends the walk for good instead of skipping
// ahead.
bool TBoxList::Next(TBoxView& box)
{
    // at_ only ever grows by a size checked to fit, so it never passes size_ and the subtraction
    // cannot wrap.
    if (broken_ || size_ - at_ < 8)
        return false;
    const uint8_t* p = data_ + at_;
    uint64_t size = Be32(p);
    size_t header = 8;
    if (size == 1) {
        if (size_ - at_ < 16) {
            broken_ = true;
            return false;
        }
        size = Be64(p + 8);
        header = 16;
    } else if (size == 0) {
        size = size_ - at_;
    }
    // A size below the header length would leave a negative payload; one past the list would read
    // beyond the bytes given.
    if (size < header || size > size_ - at_) {
        broken_ = true;
        return false;
    }
    box.Type = Be32(p + 4);
    box.Whole = p;
    box.WholeSize = static_cast<size_t>(size);
    box.Payload = p + header;
    box.PayloadSize = static_cast<size_t>(size) - header;
    at_ += static_cast<size_t>(size);
    return true;
}

// Returns the first box of that type at this level only; on false, `box` is left holding the last
// box walked.
bool TBoxList::Find(const uint8_t* data, size_t size, uint32_t type, TBoxView& box)
{
    TBoxList list(data, size);
    while (list.Next(box))
        if (box.Type == type)
            return true;
    return false;
}

bool TTrack::IsVideo() const { return Handler == Fourcc("vide"); }
bool TTrack::IsAudio() const { return Handler == Fourcc("soun"); }

// With no sample list (audio of one sample size), a chunk's bytes are its sample count times that
// size; otherwise the listed sizes are summed, stopping at the end of the list.
uint64_t TTrack::ChunkBytes(const TChunkRef& chunk) const
{
    if (Samples.empty())
        return uint64_t(chunk.Samples) * ConstantSampleSize;
    uint64_t bytes = 0;
    for (uint32_t k = 0; k < chunk.Samples && chunk.FirstSample + k < Samples.size(); ++k)
        bytes += Samples[chunk.FirstSample + k].Size;
    return bytes;
}

uint64_t TTrack::Bytes() const
{
    uint64_t bytes = 0;
    for (const TChunkRef& c : Chunks)
        bytes += ChunkBytes(c);
    return bytes;
}

// Only a video track with listed samples counts, so a video track whose tables placed no sample is
// passed over.
const TTrack* TMovie::VideoTrack() const
{
    for (const TTrack& t : Tracks)
        if (t.IsVideo() && !t.Samples.empty())
            return &t;
    return nullptr;
}

// Goes by SampleCount, not Samples, because audio of one sample size has an empty sample list.
const TTrack* TMovie::AudioTrack() const
{
    for (const TTrack& t : Tracks)
        if (t.IsAudio() && t.SampleCount > 0)
            return &t;
    return nullptr;
}

namespace {

std::string Bytes(const TBoxView& b) { return std::string(reinterpret_cast<const char*>(b.Whole), b.WholeSize); }

// A full box's version, or false when it has no room for one.
bool Version(const TBoxView& b, uint8_t& version)
{
    // Four bytes hold the version and flags; versions above 1 are refused because the field
    // offsets read later are known only for 0 and 1.
    if (b.PayloadSize < 4)
        return false;
    version = b.Payload[0];
    return version <= 1;
}

// The size of an MPEG-4 descriptor (1 to 4 bytes of 7 bits each).
bool DescriptorSize(const uint8_t*& p, const uint8_t* end, uint32_t& size)
{
    size = 0;
    for (int i = 0; i < 4; ++i) {
        if (p >= end)
            return false;
        const uint8_t b = *p++;
        // Seven bits come from each byte and a set top bit means another byte follows: 0x80 0x80
        // 0x80 0x22 gives 34. The size must fit in the bytes left after it.
        size = size << 7 | (b & 0x7F);
        if (!(b & 0x80))
            return size <= uint32_t(end - p);
    }
    return false;
}

// The decoder-specific information of an elementary stream descriptor box
// payload, and its object type.
bool ReadEsds(const uint8_t* p, size_t n, uint8_t& objectType, std::string& config)
{
    if (n < 4)
        return false;
    const uint8_t* end = p + n;
    // Then an ES descriptor (tag 3), whose first three bytes are a 16-bit stream id and a flags
    // byte.
    p += 4; // version and flags
    uint32_t size = 0;
    if (p >= end || *p++ != 0x03 || !DescriptorSize(p, end, size))
        return false;
    // From here on reads are kept inside the ES descriptor.
    end = p + size;
    if (end - p < 3)
        return false;
    const uint8_t flags = p[2];
    p += 3;
    // Flag 0x80 adds a 2-byte stream id this depends on, 0x40 a length-prefixed URL, 0x20 a 2-byte
    // stream id.
    if (flags & 0x80)
        p += 2;
    if (flags & 0x40) {
        if (p >= end)
            return false;
        p += 1 + *p;
    }
    if (flags & 0x20)
        p += 2;
    // A decoder config descriptor (tag 4) must follow, with at least its 13 fixed bytes, the
    // object type being the first.
    if (p >= end || *p++ != 0x04 || !DescriptorSize(p, end, size) || size < 13)
        return false;
    const uint8_t* configEnd = p + size;
    objectType = p[0];
    p += 13;
    // The decoder-specific info (tag 5) is optional; without it `config` stays empty and the call
    // still succeeds.
    if (p < configEnd && *p == 0x05) {
        ++p;
        if (!DescriptorSize(p, configEnd, size))
            return false;
        config.assign(reinterpret_cast<const char*>(p), size);
    }
    return true;
}

// A box of that type among the children of a sample entry, or inside its
// QuickTime 'wave' box.
bool FindInEntry(const uint8_t* children, size_t size, uint32_t type, TBoxView& box)
{
    TBoxList list(children, size);
    TBoxView b;
    while (list.Next(b)) {
        if (b.Type == type) {
            box = b;
            return true;
        }
        // QuickTime sound entries may nest their codec boxes in 'wave', so the search goes down
        // into it.
        if (b.Type == Fourcc("wave") && FindInEntry(b.Payload, b.PayloadSize, type, box))
            return true;
    }
    return false;
}

void ReadSampleEntry(TTrack& t, const TBoxView& stsd)
{
    if (stsd.PayloadSize < 8)
        return;
    // Skips the version, flags and entry count; only the first sample entry is read.
    TBoxList entries(stsd.Payload + 8, stsd.PayloadSize - 8);
    TBoxView e;
    if (!entries.Next(e))
        return;
    t.EntryType = e.Type;
    t.Entry = Bytes(e);
    const uint8_t* p = e.Payload;
    const size_t n = e.PayloadSize;
    if (t.IsVideo()) {
        // A visual sample entry has 78 fixed bytes with the width and height at 24 and 26; its
        // child boxes follow them.
        if (n < 78)
            return;
        t.Width = Be16(p + 24);
        t.Height = Be16(p + 26);
        const uint8_t* kids = p + 78;
        const size_t kidsSize = n - 78;
        TBoxView c;
        switch (e.Type) {
        case Fourcc("avc1"):
        case Fourcc("avc3"):
            if (TBoxList::Find(kids, kidsSize, Fourcc("avcC"), c)) {
                t.Video = TVideoCodec::Avc;
                t.CodecConfig.assign(reinterpret_cast<const char*>(c.Payload), c.PayloadSize);
            }
            break;
        case Fourcc("hvc1"):
        case Fourcc("hev1"):
            if (TBoxList::Find(kids, kidsSize, Fourcc("hvcC"), c)) {
                t.Video = TVideoCodec::Hevc;
                t.CodecConfig.assign(reinterpret_cast<const char*>(c.Payload), c.PayloadSize);
            }
            break;
        case Fourcc("jpeg"):
        case Fourcc("mjpa"):
        case Fourcc("AVDJ"):
        case Fourcc("dmb1"):
            t.Video = TVideoCodec::Jpeg;
            break;
        case Fourcc("s263"):
        case Fourcc("h263"):
        case Fourcc("H263"):
            t.Video = TVideoCodec::H263;
            break;
        case Fourcc("mp4v"):
            t.Video = TVideoCodec::Mpeg4Visual;
            break;
        default:
            t.Video = TVideoCodec::Other;
        }
        return;
    }
    if (t.IsAudio()) {
        if (n < 28)
            return;
        const uint16_t version = Be16(p + 8);
        t.Channels = Be16(p + 16);
        // The rate is 16.16 fixed point; the shift keeps its whole part, so 0xAC440000 gives
        // 44100.
        t.SampleRate = Be32(p + 24) >> 16;
        size_t fixed = 28;
        // Version 1 entries carry 16 more fixed bytes and version 2 entries 36 more, before the
        // child boxes.
        if (version == 1)
            fixed += 16;
        else if (version == 2)
            fixed += 36;
        // n >= 48 makes sure both the rate at 32 and the channel count at 40 are there.
        if (version == 2 && n >= 48) {
            // Sound description version 2: a 64-bit float rate and 32-bit channels.
            uint64_t bits = Be64(p + 32);
            double rate;
            static_assert(sizeof rate == sizeof bits);
            // Moves the bits into a double without an aliasing cast; a rate outside 0 to 1e7 is
            // kept as 0.
            std::copy_n(reinterpret_cast<const uint8_t*>(&bits), sizeof bits, reinterpret_cast<uint8_t*>(&rate));
            t.SampleRate = rate > 0 && rate < 1e7 ? static_cast<uint32_t>(rate) : 0;
            t.Channels = static_cast<uint16_t>(std::min<uint32_t>(Be32(p + 40), 0xFFFF));
        }
        if (e.Type == Fourcc("mp4a")) {
            TBoxView esds;
            uint8_t objectType = 0;
            std::string config;
            if (n > fixed && FindInEntry(p + fixed, n - fixed, Fourcc("esds"), esds) &&
                ReadEsds(esds.Payload, esds.PayloadSize, objectType, config) && objectType == 0x40 &&
                !config.empty()) {
                t.Audio = TAudioCodec::Aac;
                t.CodecConfig = config;
                return;
            }
        }
        // Which audio has samples of one size is told by the sample size table.
        t.Audio = TAudioCodec::Other;
    }
}

bool ReadTables(TTrack& t, const TBoxView& stbl, std::string& why)
{
    // When a type occurs twice, the last box of it wins.
    TBoxView stts{}, stsz{}, stz2{}, stsc{}, stco{}, co64{}, stss{}, ctts{}, stsd{};
    bool hasStts = false, hasStsz = false, hasStsc = false, hasStco = false, hasCo64 = false;
    TBoxList list(stbl.Payload, stbl.PayloadSize);
    TBoxView b;
    while (list.Next(b)) {
        switch (b.Type) {
        case Fourcc("stsd"): stsd = b; break;
        case Fourcc("stts"): stts = b; hasStts = true; break;
        case Fourcc("stsz"): stsz = b; hasStsz = true; break;
        case Fourcc("stz2"): stz2 = b; break;
        case Fourcc("stsc"): stsc = b; hasStsc = true; break;
        case Fourcc("stco"): stco = b; hasStco = true; break;
        case Fourcc("co64"): co64 = b; hasCo64 = true; break;
        case Fourcc("stss"): stss = b; t.HasSyncTable = true; break;
        case Fourcc("ctts"): ctts = b; t.HasCompositionOffsets = true; break;
        default: break;
        }
    }
    if (!stsd.Whole) {
        why = "a track has no sample description";
        return false;
    }
    t.Stsd = Bytes(stsd);
    ReadSampleEntry(t, stsd);
    (void)stz2;
    if (!hasStts || !hasStsz || !hasStsc || !(hasStco || hasCo64)) {
        why = "a track has no sample tables";
        return false;
    }

    // Sizes. Audio of one sample size is not listed sample by sample.
    if (stsz.PayloadSize < 12) {
        why = "a sample size table is cut short";
        return false;
    }
    const uint32_t constant = Be32(stsz.Payload + 4);
    const uint32_t count = Be32(stsz.Payload + 8);
    // Audio of one sample size gets no per-sample records; video with one size is still listed,
    // each sample given that size.
    const bool listed = !(constant && t.IsAudio());
    // A constant size of 0 means `count` 4-byte entries must follow; the cap on listed samples
    // bounds the memory the resize takes.
    if ((listed && count > MaxSamplesPerTrack) || (constant == 0 && (stsz.PayloadSize - 12) / 4 < count)) {
        why = "a sample size table lists more samples than it holds";
        return false;
    }
    t.ConstantSampleSize = constant;
    t.SampleCount = count;
    if (listed) {
        t.Samples.resize(count);
        for (uint32_t i = 0; i < count; ++i)
            t.Samples[i].Size = constant ? constant : Be32(stsz.Payload + 12 + 4 * size_t(i));
    }

    // Durations, and the usual one.
    if (stts.PayloadSize < 8) {
        why = "a time-to-sample table is cut short";
        return false;
    }
    {
        const uint32_t entries = Be32(stts.Payload + 4);
        if ((stts.PayloadSize - 8) / 8 < entries) {
            why = "a time-to-sample table lists more entries than it holds";
            return false;
        }
        std::map<uint32_t, uint64_t> usual;
        uint64_t s = 0;
        // Each entry is a run of n samples of duration d, clipped to the samples left. The run
        // holding the last sample counts one sample less: runs (99, 1000) and (1, 3000) over 100
        // samples add 0 for 3000, so UsualDuration is 1000.
        for (uint32_t i = 0; i < entries && s < count; ++i) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(Be32(stts.Payload + 8 + 8 * size_t(i)), count - s));
            const uint32_t d = Be32(stts.Payload + 12 + 8 * size_t(i));
            // The last sample's duration is often what was left of the recording.
            usual[d] += s + n == count && count > 1 ? n - 1 : n;
            if (listed)
                for (uint32_t k = 0; k < n; ++k)
                    t.Samples[s + k].Duration = d;
            s += n;
        }
        uint64_t most = 0;
        // Durations are visited in ascending order and only a strictly larger count replaces the
        // choice, so a tie goes to the shorter duration.
        for (const auto& [d, n] : usual)
            if (n > most) {
                most = n;
                t.UsualDuration = d;
            }
    }
    if (listed && ctts.Whole && ctts.PayloadSize >= 8) {
        const uint32_t entries = Be32(ctts.Payload + 4);
        uint32_t s = 0;
        for (uint32_t i = 0; i < entries && i < (ctts.PayloadSize - 8) / 8 && s < count; ++i) {
            const uint32_t n = Be32(ctts.Payload + 8 + 8 * size_t(i));
            // Offsets are read as signed, so both table versions may give negative ones.
            const int32_t o = static_cast<int32_t>(Be32(ctts.Payload + 12 + 8 * size_t(i)));
            for (uint32_t k = 0; k < n && s < count; ++k)
                t.Samples[s++].CompositionOffset = o;
        }
    }
    if (listed && stss.Whole && stss.PayloadSize >= 8) {
        // With a sync table, only the samples it names (1-based, within `count`) are sync; numbers
        // out of range are ignored.
        for (TSampleRef& s : t.Samples)
            s.Sync = false;
        const uint32_t entries = Be32(stss.Payload + 4);
        for (uint32_t i = 0; i < entries && i < (stss.PayloadSize - 8) / 4; ++i) {
            const uint32_t n = Be32(stss.Payload + 8 + 4 * size_t(i));
            if (n >= 1 && n <= count)
                t.Samples[n - 1].Sync = true;
        }
    }

    // Chunks and the samples in each.
    std::vector<uint64_t> offsets;
    // When both chunk offset tables exist, the 32-bit one is used.
    const TBoxView& co = hasStco ? stco : co64;
    const size_t width = hasStco ? 4 : 8;
    if (co.PayloadSize < 8) {
        why = "a chunk offset table is cut short";
        return false;
    }
    const uint32_t chunks = Be32(co.Payload + 4);
    if ((co.PayloadSize - 8) / width < chunks || chunks > MaxSamplesPerTrack) {
        why = "a chunk offset table lists more chunks than it holds";
        return false;
    }
    offsets.resize(chunks);
    for (uint32_t i = 0; i < chunks; ++i)
        offsets[i] = width == 4 ? Be32(co.Payload + 8 + 4 * size_t(i)) : Be64(co.Payload + 8 + 8 * size_t(i));
    if (stsc.PayloadSize < 8) {
        why = "a sample-to-chunk table is cut short";
        return false;
    }
    const uint32_t runs = Be32(stsc.Payload + 4);
    if ((stsc.PayloadSize - 8) / 12 < runs) {
        why = "a sample-to-chunk table lists more entries than it holds";
        return false;
    }
    uint32_t sample = 0;
    // A run covers chunks from its first (1-based) up to the next run's first, the last run to the
    // final chunk. Runs (1, 10) and (3, 5) over 4 chunks and 30 samples give 10, 10, 5, 5. Runs
    // with first chunk 0, no forward step or 0 samples per chunk are skipped.
    for (uint32_t r = 0; r < runs && sample < count; ++r) {
        const uint32_t first = Be32(stsc.Payload + 8 + 12 * size_t(r));
        const uint32_t perChunk = Be32(stsc.Payload + 12 + 12 * size_t(r));
        const uint32_t next = r + 1 < runs ? Be32(stsc.Payload + 8 + 12 * size_t(r + 1)) : chunks + 1;
        if (first == 0 || next <= first || perChunk == 0)
            continue;
        for (uint32_t c = first; c < next && c <= chunks && sample < count; ++c) {
            TChunkRef chunk;
            chunk.Offset = offsets[c - 1];
            chunk.FirstSample = sample;
            chunk.Samples = std::min(perChunk, count - sample);
            if (listed) {
                // The samples of a chunk lie back to back from its offset; AddChecked refuses an
                // end that would wrap past 2^64.
                uint64_t at = chunk.Offset;
                for (uint32_t k = 0; k < chunk.Samples; ++k) {
                    t.Samples[sample + k].Offset = at;
                    if (!AddChecked(at, t.Samples[sample + k].Size, at)) {
                        why = "a sample lies beyond any file";
                        return false;
                    }
                }
            }
            sample += chunk.Samples;
            t.Chunks.push_back(chunk);
        }
    }
    // The chunk tables may place fewer samples than the size table lists.
    t.SampleCount = sample;
    if (listed)
        t.Samples.resize(sample);
    return true;
}

bool ReadTrack(const TBoxView& trak, TTrack& t, std::string& why)
{
    TBoxView tkhd{}, mdia{}, edts{};
    TBoxList list(trak.Payload, trak.PayloadSize);
    TBoxView b;
    while (list.Next(b)) {
        if (b.Type == Fourcc("tkhd"))
            tkhd = b;
        else if (b.Type == Fourcc("mdia"))
            mdia = b;
        else if (b.Type == Fourcc("edts"))
            edts = b;
    }
    uint8_t version = 0;
    // The header's version selects a 64-bit or 32-bit layout; the track id sits at payload offset
    // 20 or 12.
    if (!tkhd.Whole || !Version(tkhd, version) || tkhd.PayloadSize < (version ? 36u : 24u) || !mdia.Whole) {
        why = "a track has no usable header";
        return false;
    }
    t.Tkhd = Bytes(tkhd);
    t.TrackId = Be32(tkhd.Payload + (version ? 20 : 12));

    // Empty edits (negative media time) add their durations to EditEmpty; the first edit with
    // media keeps its start in EditMediaTime and the walk stops there.
    if (edts.Whole) {
        TBoxView elst;
        if (TBoxList::Find(edts.Payload, edts.PayloadSize, Fourcc("elst"), elst) && Version(elst, version) &&
            elst.PayloadSize >= 8) {
            const uint32_t entries = Be32(elst.Payload + 4);
            const size_t entrySize = version ? 20 : 12;
            t.HasEdit = true;
            for (uint32_t i = 0; i < entries && i < (elst.PayloadSize - 8) / entrySize; ++i) {
                const uint8_t* e = elst.Payload + 8 + entrySize * i;
                const uint64_t duration = version ? Be64(e) : Be32(e);
                const int64_t mediaTime = version ? static_cast<int64_t>(Be64(e + 8))
                                                  : static_cast<int32_t>(Be32(e + 4));
                if (mediaTime < 0) {
                    t.EditEmpty += duration;
                    continue;
                }
                t.EditMediaTime = mediaTime;
                break;
            }
        }
    }

    TBoxView mdhd{}, hdlr{}, minf{};
    TBoxList m(mdia.Payload, mdia.PayloadSize);
    while (m.Next(b)) {
        if (b.Type == Fourcc("mdhd"))
            mdhd = b;
        else if (b.Type == Fourcc("hdlr"))
            hdlr = b;
        else if (b.Type == Fourcc("minf"))
            minf = b;
    }
    // `version` is taken again from mdhd here, since the edit list may have set it.
    if (!mdhd.Whole || !Version(mdhd, version) || mdhd.PayloadSize < (version ? 32u : 20u) || !hdlr.Whole ||
        hdlr.PayloadSize < 12 || !minf.Whole) {
        why = "a track has no usable media header";
        return false;
    }
    t.Mdhd = Bytes(mdhd);
    t.Timescale = Be32(mdhd.Payload + (version ? 20 : 12));
    t.Hdlr = Bytes(hdlr);
    // The handler type follows four bytes of version and flags and four predefined bytes.
    t.Handler = Be32(hdlr.Payload + 8);
    if (t.Timescale == 0) {
        why = "a track has no time scale";
        return false;
    }

    TBoxView stbl{};
    TBoxList i(minf.Payload, minf.PayloadSize);
    // Every box of minf but stbl is kept in MinfHeaders as its whole bytes, in order.
    while (i.Next(b)) {
        if (b.Type == Fourcc("stbl"))
            stbl = b;
        else
            t.MinfHeaders += Bytes(b);
    }
    if (!stbl.Whole) {
        why = "a track has no sample table";
        return false;
    }
    return ReadTables(t, stbl, why);
}

} // namespace

// Needs a movie header with a nonzero time scale and at least one video track with samples. Tracks
// that fail are left out, the first reason kept in `why`; success clears it.
bool ParseMovie(const uint8_t* moov, size_t size, TMovie& movie, std::string& why)
{
    TBoxList list(moov, size);
    TBoxView b;
    bool header = false;
    while (list.Next(b)) {
        if (b.Type == Fourcc("mvhd")) {
            uint8_t version = 0;
            if (!Version(b, version) || b.PayloadSize < (version ? 100u : 96u)) {
                why = "the movie header is cut short";
                return false;
            }
            movie.Mvhd = Bytes(b);
            movie.Timescale = Be32(b.Payload + (version ? 20 : 12));
            header = true;
        } else if (b.Type == Fourcc("trak")) {
            // Tracks past the 64th are skipped unread.
            if (movie.Tracks.size() >= 64)
                continue;
            TTrack t;
            std::string trackWhy;
            // A track that cannot be read is left out; the others may do.
            if (ReadTrack(b, t, trackWhy))
                movie.Tracks.push_back(std::move(t));
            else if (why.empty())
                why = trackWhy;
        }
    }
    if (!header || movie.Timescale == 0) {
        why = "the movie box has no usable header";
        return false;
    }
    if (!movie.VideoTrack()) {
        if (why.empty())
            why = "the movie has no video track with samples";
        return false;
    }
    why.clear();
    return true;
}

// Walks the top-level boxes from offset 0. It stops at a type with bytes outside printable ASCII,
// a header that is not all there, or a size below its header; a box that runs past the file or to
// its end is kept and ends the walk.
std::vector<TTopBox> ReadTopBoxes(TReader& file, size_t maxBoxes)
{
    std::vector<TTopBox> boxes;
    uint64_t at = 0;
    while (boxes.size() < maxBoxes) {
        const uint8_t* p = file.Span(at, 8);
        if (!p)
            break;
        TTopBox box;
        box.Offset = at;
        box.Type = Be32(p + 4);
        for (int i = 4; i < 8; ++i)
            if (p[i] < 32 || p[i] > 126)
                return boxes;
        uint64_t size = Be32(p);
        box.HeaderSize = 8;
        if (size == 1) {
            const uint8_t* q = file.Span(at, 16);
            if (!q)
                break;
            size = Be64(q + 8);
            box.HeaderSize = 16;
        } else if (size == 0) {
            box.ToEnd = true;
            size = file.Size() - at;
        }
        if (size < box.HeaderSize)
            break;
        box.Size = size;
        // In a file of 1000 bytes, a box at 900 declaring 200 is kept with PastEnd set.
        box.PastEnd = size > file.Size() - at;
        boxes.push_back(box);
        if (box.PastEnd || box.ToEnd)
            break;
        at += size;
    }
    return boxes;
}

bool ReadMovie(TReader& file, TMovie& movie, std::string& why)
{
    movie = TMovie{};
    const std::vector<TTopBox> boxes = ReadTopBoxes(file);
    const TTopBox* moov = nullptr;
    for (const TTopBox& b : boxes) {
        // Only the first ftyp up to 4096 bytes is copied; its major brand is the four bytes after
        // the header.
        if (b.Type == Fourcc("ftyp") && movie.Ftyp.empty() && !b.PastEnd && b.Size <= 4096) {
            if (file.Copy(b.Offset, static_cast<size_t>(b.Size), movie.Ftyp) && b.Size >= 12)
                movie.MajorBrand = Be32(reinterpret_cast<const uint8_t*>(movie.Ftyp.data()) + 8);
        } else if (b.Type == Fourcc("moov") && !moov) {
            moov = &b;
        }
    }
    if (!moov) {
        why = "it has no movie box";
        return false;
    }
    if (moov->PastEnd) {
        why = "its movie box is cut short";
        return false;
    }
    // ReadTopBoxes keeps no box smaller than its header, so this difference cannot wrap.
    if (moov->Size - moov->HeaderSize > MaxMovieBox) {
        why = "its movie box is too large";
        return false;
    }
    std::string bytes;
    if (!file.Copy(moov->Offset + moov->HeaderSize, static_cast<size_t>(moov->Size - moov->HeaderSize), bytes)) {
        why = "its movie box cannot be read";
        return false;
    }
    return ParseMovie(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), movie, why);
}

// Each listed sample, and for tracks without a list each chunk, must end within fileSize; the
// checks subtract rather than add, so a large offset cannot wrap.
bool SamplesInside(const TMovie& movie, uint64_t fileSize)
{
    for (const TTrack& t : movie.Tracks) {
        for (const TSampleRef& s : t.Samples)
            if (s.Offset > fileSize || s.Size > fileSize - s.Offset)
                return false;
        if (t.Samples.empty())
            for (const TChunkRef& c : t.Chunks)
                if (c.Offset > fileSize || t.ChunkBytes(c) > fileSize - c.Offset)
                    return false;
    }
    return true;
}

} // namespace repair
