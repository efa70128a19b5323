// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/VideoFinder.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "repair/Bytes.h"

namespace repair {

namespace {

// ---- H.264 / H.265 units ------------------------------------------------

struct TUnit {
    // This is nal_unit_type. RefIdc is set only for H.264.
    uint8_t Type = 0;
    uint8_t RefIdc = 0;
    bool Valid = false;
    bool Picture = false;    // a slice of a picture
    bool FirstSlice = false; // the first slice of its picture
    bool BeginsUnit = false; // a type that begins an access unit when it follows a picture
    bool Sync = false;
};

// Reads a unit header from h[0..n) (n >= 3: the header and a byte of payload).
TUnit ReadUnit(const uint8_t* h, size_t n, bool hevc)
{
    // An invalid unit comes back with Valid false and every flag false. A set forbidden bit makes
    // a unit invalid.
    TUnit u;
    if (!hevc) {
        if (n < 2 || (h[0] & 0x80))
            return u;
        u.Type = h[0] & 0x1F;
        u.RefIdc = (h[0] >> 5) & 3;
        const uint8_t t = u.Type;
        // H.264 types 0 and 24 and above are unspecified, so they are taken as not a unit.
        if (t == 0 || t >= 24)
            return u;
        // IDR slices, SPS and PPS must have nonzero nal_ref_idc, while SEI, delimiters, end and
        // filler units must have zero. Refusing headers that break this rule lets random bytes
        // fail early.
        if ((t == 5 || t == 7 || t == 8) && u.RefIdc == 0)
            return u;
        if ((t == 6 || t == 9 || t == 10 || t == 11 || t == 12) && u.RefIdc != 0)
            return u;
        u.Valid = true;
        u.Picture = t >= 1 && t <= 5;
        // An exp-Golomb code whose first bit is 1 codes 0, so a set top bit means
        // first_mb_in_slice is 0.
        u.FirstSlice = u.Picture && (h[1] & 0x80); // first_mb_in_slice == 0
        u.BeginsUnit = t == 6 || t == 7 || t == 8 || t == 9 || (t >= 13 && t <= 18);
        u.Sync = t == 5;
        return u;
    }
    // n must be at least 3 because FirstSlice reads the byte after the two-byte header.
    if (n < 3 || (h[0] & 0x80))
        return u;
    u.Type = (h[0] >> 1) & 0x3F;
    // nuh_layer_id spans the last bit of h[0] and the top five bits of h[1]. Only layer 0 is
    // taken, and the low three bits (temporal id plus one) must be nonzero.
    const uint8_t layer = static_cast<uint8_t>((h[0] & 1) << 5 | h[1] >> 3);
    const uint8_t t = u.Type;
    if ((h[1] & 7) == 0 || layer != 0)
        return u;
    // Reserved and unspecified types are rejected: 10 to 15, 22 and 23, 24 to 31, and 41 and
    // above.
    if ((t >= 10 && t <= 15) || t == 22 || t == 23 || (t >= 24 && t <= 31) || t >= 41)
        return u;
    u.Valid = true;
    // Types 0 to 21 are slices, and 16 to 21 (IRAP) are sync pictures. VPS, SPS, PPS, the
    // delimiter and prefix SEI begin an access unit.
    u.Picture = t <= 21;
    u.FirstSlice = u.Picture && (h[2] & 0x80); // first_slice_segment_in_pic_flag
    u.BeginsUnit = (t >= 32 && t <= 35) || t == 39;
    u.Sync = t >= 16 && t <= 21;
    return u;
}

// This reads `size` bytes big-endian: 00 00 01 2C with size 4 gives 300.
uint64_t ReadLength(const uint8_t* p, uint8_t size)
{
    uint64_t v = 0;
    for (uint8_t i = 0; i < size; ++i)
        v = v << 8 | p[i];
    return v;
}

// Types stay below 64 (H.264 uses 5 bits, HEVC 6), so every type has a bit in the mask.
bool Has(uint64_t mask, uint8_t type) { return (mask >> type) & 1; }

// ---- JPEG -----------------------------------------------------------------

bool IsFrameMarker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Markers that may follow SOI directly.
bool OpensImage(uint8_t m)
{
    // These are APPn, DQT, DHT, DRI, COM, or a frame header straight away.
    return (m >= 0xE0 && m <= 0xEF) || m == 0xDB || m == 0xC4 || m == 0xDD || m == 0xFE || IsFrameMarker(m);
}

// ---- H.263 / MPEG-4 Visual --------------------------------------------------

bool IsPictureStart(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && (p[2] & 0xFC) == 0x80; }

// Bit of TVideoProfile::FirstCodes for an MPEG-4 start code value; -1: none.
int CodeBit(uint8_t code)
{
    // Codes B0 to B6 map to bits 0 to 6, and codes 00 to 2F all share bit 7. So B6 gives 6, 20
    // gives 7 and B7 gives -1.
    if (code >= 0xB0 && code <= 0xB6)
        return code - 0xB0;
    if (code <= 0x2F)
        return 7;
    return -1;
}

// The frame size of the JPEG image at `at` (`size` bytes).
bool JpegFrameSize(TReader& data, uint64_t at, uint64_t size, uint16_t& width, uint16_t& height)
{
    // The walk goes over marker segments from just after SOI. It stops with false at SOS or at a
    // byte that is not a marker. q + 9 < at + size keeps the frame header inside the image.
    for (uint64_t q = at + 2; q + 9 < at + size;) {
        const uint8_t* mk = data.Span(q, 4);
        if (!mk || mk[0] != 0xFF || mk[1] == 0xDA)
            return false;
        if (IsFrameMarker(mk[1])) {
            const uint8_t* f = data.Span(q + 4, 5);
            if (!f)
                return false;
            height = Be16(f + 1);
            width = Be16(f + 3);
            return true;
        }
        q += 2u + Be16(mk + 2);
    }
    return false;
}

} // namespace

// The reference's parameter sets are loaded first, so slices in the cut file can be read even when
// its samples never repeat them.
TVideoFinder::TVideoFinder(const TVideoProfile& profile, const TTrack& track) : profile_(profile)
{
    hevc_ = profile.Codec == TVideoCodec::Hevc;
    TNalConfig config;
    if (profile.Codec == TVideoCodec::Avc && ParseAvcConfig(track.CodecConfig, config))
        for (const std::string& set : config.ParameterSets)
            parameters_.Add(reinterpret_cast<const uint8_t*>(set.data()), set.size());
    if (profile.Codec == TVideoCodec::Hevc && ParseHevcConfig(track.CodecConfig, config))
        for (const std::string& set : config.ParameterSets)
            hevcParameters_.Add(reinterpret_cast<const uint8_t*>(set.data()), set.size());
}

bool TVideoFinder::MayBegin(const uint8_t* p, size_t n) const
{
    switch (profile_.Codec) {
    case TVideoCodec::Avc:
    case TVideoCodec::Hevc: {
        // The test needs the length field plus the unit header: 2 bytes for H.264, and 3 for HEVC
        // because FirstSlice reads the third byte.
        const size_t need = profile_.LengthSize + (hevc_ ? 3u : 2u);
        if (n < need)
            return false;
        const uint64_t length = ReadLength(p, profile_.LengthSize);
        if (length < (hevc_ ? 3u : 2u) || length > profile_.MaxSample)
            return false;
        const TUnit u = ReadUnit(p + profile_.LengthSize, n - profile_.LengthSize, hevc_);
        // A sample can begin only with a type that the reference's samples began with, and a slice
        // only as the first slice of its picture.
        return u.Valid && Has(profile_.FirstTypes, u.Type) && (!u.Picture || u.FirstSlice);
    }
    case TVideoCodec::Jpeg:
        // JPEG and H.263 look only at their opening bytes; Match then checks the rest.
        return n >= 4 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF && OpensImage(p[3]);
    case TVideoCodec::H263:
        return n >= 5 && IsPictureStart(p);
    case TVideoCodec::Mpeg4Visual: {
        if (n < 4 || p[0] != 0 || p[1] != 0 || p[2] != 1)
            return false;
        const int bit = CodeBit(p[3]);
        return bit >= 0 && ((profile_.FirstCodes >> bit) & 1);
    }
    default:
        return false;
    }
}

TVideoMatch TVideoFinder::Match(TReader& data, uint64_t at, uint64_t end, bool strict)
{
    // A start at or past end, or an end beyond the data, gives no match.
    if (at >= end || end > data.Size())
        return {};
    switch (profile_.Codec) {
    case TVideoCodec::Avc:
    case TVideoCodec::Hevc:
        return MatchUnits(data, at, end, strict);
    case TVideoCodec::Jpeg:
        return MatchJpeg(data, at, end, strict);
    case TVideoCodec::H263:
    case TVideoCodec::Mpeg4Visual:
        return MatchStartCodes(data, at, end, strict);
    default:
        return {};
    }
}

TVideoMatch TVideoFinder::MatchUnits(TReader& data, uint64_t at, uint64_t end, bool strict)
{
    TVideoMatch m;
    const uint8_t L = profile_.LengthSize;
    const size_t headerSize = hevc_ ? 3 : 2;
    // For example, MaxUnits 5 gives 18 units at most, and the cap is 4096. A reference with one
    // slice per picture allows 1 slice; one with several allows one more than its most.
    const uint32_t maxUnits = std::min<uint32_t>(profile_.MaxUnits * 2 + 8, 4096);
    const uint32_t maxSlices = profile_.MaxSlices > 1 ? profile_.MaxSlices + 1 : 1;
    uint64_t p = at;
    uint32_t units = 0, slices = 0;
    uint8_t pictureType = 0;
    while (p < end) {
        size_t got = 0;
        const uint8_t* h = data.SpanUpTo(p, L + headerSize, got);
        // A unit header that does not fit in the span, or before end, ends the walk; whatever was
        // gathered so far is the sample.
        if (!h || got < L + headerSize || end - p < L + headerSize)
            break; // too few bytes left for a unit: the sample (if any) ends here
        const uint64_t length = ReadLength(h, L);
        const TUnit u = ReadUnit(h + L, got - L, hevc_);
        // A unit of a type the reference never had, or longer than MaxSample, ends the sample
        // before it.
        if (!u.Valid || length < headerSize || length > profile_.MaxSample || !Has(profile_.UnitTypes, u.Type))
            break;
        // After the first slice, the next sample begins at any of three units: one that opens an
        // access unit, a picture's first slice, or (H.264 only) a slice of another type than the
        // picture's.
        if (slices > 0 && (u.BeginsUnit || u.FirstSlice || (u.Picture && u.Type != pictureType && !hevc_)))
            break; // the next sample begins here
        if (units == 0) {
            // The first unit decides: if it does not fit, there is no match at all, not even a
            // short one.
            if (!Has(profile_.FirstTypes, u.Type) || (u.Picture && !u.FirstSlice))
                return {};
        }
        if (u.Picture && slices >= maxSlices)
            break;
        // The unit runs past end, so the data stops mid-sample. The result is CutShort and covers
        // every byte up to end.
        if (length > end - p - L) {
            // The data ends inside this unit.
            m.Kind = TVideoMatch::CutShort;
            m.Size = end - at;
            return m;
        }
        if (u.Picture) {
            // Only the first slice's header is read, from at most 64 bytes, using the parameter
            // sets known so far. A strict match needs a readable header whose first macroblock is
            // 0.
            if (slices == 0) {
                size_t n = 0;
                const uint8_t* unit = data.SpanUpTo(p + L, static_cast<size_t>(std::min<uint64_t>(length, 64)), n);
                m.HasSlice = unit &&
                    (hevc_ ? hevcParameters_.ReadSlice(unit, n, m.Slice) : parameters_.ReadSlice(unit, n, m.Slice));
                if (strict && (!m.HasSlice || m.Slice.FirstMb != 0))
                    return {};
            }
            pictureType = u.Type;
            m.Sync = m.Sync || u.Sync;
            ++slices;
        } else if ((hevc_ ? u.Type == 33 || u.Type == 34 : u.Type == 7 || u.Type == 8) && length <= 4096) {
            size_t n = 0;
            const uint8_t* unit = data.SpanUpTo(p + L, static_cast<size_t>(length), n);
            if (unit && n == length)
                hevc_ ? hevcParameters_.Add(unit, n) : parameters_.Add(unit, n);
        }
        p += L + length;
        if (++units >= maxUnits)
            break;
    }
    // A walk with no slice, or one that grew past MaxSample, is no match. Units of 4 + 20 and 4 +
    // 1000 bytes give a Size of 1028.
    if (slices == 0 || p - at > profile_.MaxSample)
        return {};
    m.Kind = TVideoMatch::Whole;
    m.Size = p - at;
    return m;
}

TVideoMatch TVideoFinder::MatchJpeg(TReader& data, uint64_t at, uint64_t end, bool strict)
{
    TVideoMatch m;
    m.Sync = true;
    // Reading stops MaxSample bytes past `at`. Reaching that limit before end means the sample is
    // too large, so cut() then gives no match rather than CutShort.
    const uint64_t limit = std::min(end, at + profile_.MaxSample);
    auto cut = [&]() {
        if (limit < end)
            return TVideoMatch{}; // larger than any sample may be
        TVideoMatch c;
        c.Kind = TVideoMatch::CutShort;
        c.Size = end - at;
        return c;
    };
    const uint8_t* s = data.Span(at, 4);
    if (!s || end - at < 4 || s[0] != 0xFF || s[1] != 0xD8 || s[2] != 0xFF || (strict && !OpensImage(s[3])))
        return {};
    uint64_t p = at + 2;
    uint32_t images = 0;
    bool frame = false, scan = false;
    // The count of 20000 bounds the walk. If it runs out before any EOI, images stays 0 and there
    // is no match.
    for (int markers = 0; markers < 20000; ++markers) {
        if (limit - p < 2)
            return cut();
        const uint8_t* mk = data.Span(p, 2);
        if (!mk || mk[0] != 0xFF)
            return {};
        const uint8_t code = mk[1];
        if (code == 0xFF) {
            ++p; // fill byte
            continue;
        }
        // An EOI counts an image only if a scan came before it. More images are read only while
        // another SOI follows directly, up to ImagesPerSample.
        if (code == 0xD9) {
            p += 2;
            if (!scan)
                return {};
            ++images;
            if (images >= profile_.ImagesPerSample)
                break;
            const uint8_t* next = limit - p >= 3 ? data.Span(p, 3) : nullptr;
            if (!next || next[0] != 0xFF || next[1] != 0xD8 || next[2] != 0xFF)
                break; // fewer images than the reference's samples hold
            p += 2;
            frame = scan = false;
            continue;
        }
        // TEM and RSTn markers have no length field.
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            p += 2;
            continue;
        }
        // A stuffed zero or a second SOI where a marker segment should be means this is not a JPEG
        // image.
        if (code == 0x00 || code == 0xD8)
            return {};
        if (limit - p < 4)
            return cut();
        const uint8_t* seg = data.Span(p, 4);
        if (!seg)
            return {};
        const uint16_t length = Be16(seg + 2);
        // The length counts its own two bytes, so a value below 2 cannot be valid.
        if (length < 2)
            return {};
        if (limit - p < 2u + length)
            return cut();
        if (IsFrameMarker(code)) {
            const uint8_t* f = length >= 7 ? data.Span(p + 4, 5) : nullptr;
            if (!f)
                return {};
            const uint16_t height = Be16(f + 1), width = Be16(f + 3);
            // A strict match needs the reference's frame size, when one was learned.
            if (strict && profile_.JpegWidth && (width != profile_.JpegWidth || height != profile_.JpegHeight))
                return {};
            frame = true;
        }
        p += 2u + length;
        if (code != 0xDA)
            continue;
        // An SOS with no frame header before it is not an image.
        if (!frame)
            return {};
        scan = true;
        // Entropy-coded data: up to the first marker that is not a stuffed
        // zero or a restart marker.
        for (;;) {
            size_t got = 0;
            const uint8_t* e = data.SpanUpTo(p, 65536, got);
            if (!e || p >= limit)
                return cut();
            got = static_cast<size_t>(std::min<uint64_t>(got, limit - p));
            const uint8_t* ff = static_cast<const uint8_t*>(std::memchr(e, 0xFF, got));
            if (!ff) {
                p += got;
                continue;
            }
            const size_t i = static_cast<size_t>(ff - e);
            // The FF is the span's last byte and its partner lies beyond it, so the pair is read
            // again from p.
            if (i + 1 >= got) {
                if (p + i + 1 >= limit)
                    return cut();
                p += i; // look at the pair again from a fresh span
                const uint8_t* pair = data.Span(p, 2);
                if (!pair)
                    return cut();
                if (pair[1] == 0x00 || (pair[1] >= 0xD0 && pair[1] <= 0xD7)) {
                    p += 2;
                    continue;
                }
                break;
            }
            const uint8_t next = e[i + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                p += i + 2;
                continue;
            }
            p += i;
            break;
        }
    }
    if (images == 0)
        return {};
    m.Kind = TVideoMatch::Whole;
    m.Size = p - at;
    return m;
}

bool TVideoFinder::PictureHeaderFits(const uint8_t* p) const
{
    // After the start code and temporal reference: a one, a zero, three
    // flags, and the picture size (p[4] bits 4..2).
    const uint32_t format = (p[4] >> 2) & 7;
    // Format 0 is never accepted, and a PictureFormat of 0 accepts any other format.
    return (p[3] & 3) == 2 && format != 0 && (!profile_.PictureFormat || format == profile_.PictureFormat);
}

TVideoMatch TVideoFinder::MatchStartCodes(TReader& data, uint64_t at, uint64_t end, bool strict)
{
    TVideoMatch m;
    // The size is open-ended: start codes only mark where the next sample begins, so the bytes
    // before it may include whatever followed the sample.
    m.OpenEnd = true;
    size_t got = 0;
    const uint8_t* s = data.SpanUpTo(at, 64, got);
    if (!s || got < 5)
        return {};
    const bool h263 = profile_.Codec == TVideoCodec::H263;
    if (h263) {
        if (!IsPictureStart(s))
            return {};
        // Reading starts at the third byte. The remaining 6 start-code bits and the 8-bit temporal
        // reference are skipped.
        TBitReader r(s + 2, got - 2);
        r.Skip(6 + 8); // the rest of the start code, temporal reference
        const bool marker = r.Flag();
        const bool zero = r.Flag();
        r.Skip(3); // split screen, document camera, freeze release
        const uint32_t format = r.Read(3);
        // The header's fixed bits and the picture size are checked for every
        // sample: picture start codes have no length to confirm them.
        (void)strict;
        if (!marker || zero || format == 0 || (profile_.PictureFormat && format != profile_.PictureFormat))
            return {};
        // The picture is taken as sync when the picture-type bits read are 0. With format 7, three
        // UFEP bits come first, and when they equal 1, 18 more bits are skipped.
        if (format != 7) {
            m.Sync = r.Read(1) == 0;
        } else {
            const uint32_t ufep = r.Read(3);
            if (ufep == 1)
                r.Skip(18);
            m.Sync = r.Read(3) == 0;
        }
    } else {
        if (s[0] != 0 || s[1] != 0 || s[2] != 1)
            return {};
        const int bit = CodeBit(s[3]);
        if (bit < 0 || (strict && !((profile_.FirstCodes >> bit) & 1)))
            return {};
    }
    // The next start code that begins a sample. In MPEG-4 Visual headers
    // before the picture (sequence, object, layer, group) belong to its
    // sample, so the search starts after the picture's own start code.
    const uint64_t limit = std::min(end, at + profile_.MaxSample);
    uint64_t p = at + 3;
    // In MPEG-4 a sample opened by a header before the VOP becomes a picture only once its VOP
    // code (B6) appears. The top two bits after that code are 0 for a sync picture.
    bool picture = h263 || s[3] == 0xB6;
    if (!h263 && picture)
        m.Sync = (s[4] >> 6) == 0; // vop_coding_type I
    for (;;) {
        size_t n = 0;
        const uint8_t* e = data.SpanUpTo(p, 65536, n);
        if (!e || p >= limit)
            break;
        n = static_cast<size_t>(std::min<uint64_t>(n, limit - p));
        size_t i = 0;
        bool found = false;
        while (i + 4 <= n) {
            // The search range stops 3 bytes short, so z[1] to z[3] can always be read.
            const uint8_t* z = static_cast<const uint8_t*>(std::memchr(e + i, 0, n - i - 3));
            if (!z)
                break;
            i = static_cast<size_t>(z - e);
            if (z[1] == 0) {
                // A picture start whose header cannot be checked inside this span is taken as the
                // next sample.
                if (h263 && IsPictureStart(z) && (i + 5 > n || PictureHeaderFits(z))) {
                    found = true;
                    break;
                }
                if (!h263 && z[2] == 1) {
                    if (z[3] == 0xB6 && !picture) {
                        picture = true;
                        m.Sync = i + 4 < n && (z[4] >> 6) == 0;
                    } else if (picture) {
                        const int bit = CodeBit(z[3]);
                        // Once the picture is seen, any start code of a kind the reference's
                        // samples began with ends this sample.
                        if (bit >= 0 && ((profile_.FirstCodes >> bit) & 1)) {
                            found = true;
                            break;
                        }
                    }
                }
            }
            ++i;
        }
        if (found) {
            m.Kind = TVideoMatch::Whole;
            m.Size = p + i - at;
            return m;
        }
        if (n < 4)
            break;
        // The next span starts 3 bytes before this one ends, so a start code across the boundary
        // is still seen.
        p += n - 3;
    }
    // Without a picture there is no match. Past the size limit there is no match either; otherwise
    // the sample runs CutShort to end.
    if (!picture)
        return {};
    if (limit < end)
        return {}; // larger than any sample may be
    // No later start code: the sample runs to the end of the data.
    m.Kind = TVideoMatch::CutShort;
    m.Size = end - at;
    return m;
}

// The result is the first position where both the quick MayBegin test and a strict Match agree, or
// end when there is none.
uint64_t TVideoFinder::FindNext(TReader& data, uint64_t from, uint64_t end)
{
    // A sample begins with a byte that can be looked for quickly: FF (JPEG),
    // 00 (start codes; four-byte unit lengths below 2^24).
    const bool jpeg = profile_.Codec == TVideoCodec::Jpeg;
    // When every sample opens with a known byte, memchr jumps between candidates. A 4-byte length
    // below 2^24 always starts with 00. Other set-ups test every position.
    const bool anchored = jpeg || profile_.Codec == TVideoCodec::H263 ||
        profile_.Codec == TVideoCodec::Mpeg4Visual || (profile_.LengthSize == 4 && profile_.MaxSample < (1u << 24));
    const uint8_t anchor = jpeg ? 0xFF : 0x00;
    uint64_t pos = from;
    while (pos < end) {
        size_t got = 0;
        const uint8_t* s = data.SpanUpTo(pos, 65536, got);
        if (!s)
            break;
        got = static_cast<size_t>(std::min<uint64_t>(got, end - pos));
        // Positions whose first bytes lie in this span; the rest are looked
        // at from the next one.
        const size_t room = pos + got >= end ? got : std::max<size_t>(got - 32, 1);
        size_t i = 0;
        while (i < room) {
            if (anchored) {
                const void* a = std::memchr(s + i, anchor, room - i);
                if (!a)
                    break;
                i = static_cast<size_t>(static_cast<const uint8_t*>(a) - s);
            }
            // Only positions that pass the quick test get the costly strict Match.
            if (MayBegin(s + i, got - i)) {
                if (Match(data, pos + i, end, true).Kind != TVideoMatch::None)
                    return pos + i;
                // Match may have moved the reader's window.
                s = data.SpanUpTo(pos, 65536, got);
                if (!s)
                    return end;
                got = static_cast<size_t>(std::min<uint64_t>(got, end - pos));
            }
            ++i;
        }
        pos += room;
    }
    return end;
}

// ---- Learning from the reference --------------------------------------------

bool LearnVideoProfile(TReader& reference, const TTrack& track, TVideoProfile& profile, std::string& why)
{
    profile = TVideoProfile{};
    profile.Codec = track.Video;
    // Only the first 3000 samples are examined, although the size limit looks at all of them.
    const size_t count = std::min<size_t>(track.Samples.size(), 3000);
    if (count < 2) {
        why = "it holds too few video samples to learn from";
        return false;
    }
    uint64_t largest = 0;
    for (const TSampleRef& s : track.Samples)
        largest = std::max<uint64_t>(largest, s.Size);
    // Samples of another recording with the same set-up may be larger.
    profile.MaxSample = std::min<uint64_t>(largest * 4 + 65536, uint64_t(256) << 20);
    profile.ReferenceSamples = static_cast<uint32_t>(track.Samples.size());

    switch (track.Video) {
    case TVideoCodec::Avc:
    case TVideoCodec::Hevc: {
        TNalConfig config;
        const bool hevc = track.Video == TVideoCodec::Hevc;
        if (!(hevc ? ParseHevcConfig(track.CodecConfig, config) : ParseAvcConfig(track.CodecConfig, config))) {
            why = "its codec configuration cannot be read";
            return false;
        }
        profile.LengthSize = config.LengthSize;
        const size_t headerSize = hevc ? 3 : 2;
        size_t bad = 0;
        // Each sample is walked unit by unit. The walk records the types of first units and of all
        // units, and the most slices and units any sample holds.
        for (size_t i = 0; i < count; ++i) {
            const TSampleRef& s = track.Samples[i];
            uint64_t p = s.Offset;
            const uint64_t end = s.Offset + s.Size;
            uint32_t units = 0, slices = 0;
            bool ok = true;
            while (p < end && ok) {
                size_t got = 0;
                const uint8_t* h = reference.SpanUpTo(p, config.LengthSize + headerSize, got);
                if (!h || got < config.LengthSize + headerSize) {
                    ok = false;
                    break;
                }
                const uint64_t length = ReadLength(h, config.LengthSize);
                const TUnit u = ReadUnit(h + config.LengthSize, got - config.LengthSize, hevc);
                if (!u.Valid || length < headerSize || length > end - p - config.LengthSize) {
                    ok = false;
                    break;
                }
                if (units == 0)
                    profile.FirstTypes |= uint64_t(1) << u.Type;
                profile.UnitTypes |= uint64_t(1) << u.Type;
                slices += u.Picture;
                ++units;
                p += config.LengthSize + length;
            }
            if (!ok || slices == 0)
                ++bad;
            profile.MaxSlices = std::max(profile.MaxSlices, slices);
            profile.MaxUnits = std::max(profile.MaxUnits, units);
        }
        // Up to one sample in 20 may be broken or lack a slice. Of 3000 samples, 150 bad ones pass
        // and 151 fail.
        if (bad * 20 > count) {
            why = "its samples are not chains of length-prefixed units";
            return false;
        }
        break;
    }
    case TVideoCodec::Jpeg: {
        profile.MaxSample = std::min<uint64_t>(largest * 4 + 65536, uint64_t(64) << 20);
        // Count the images of each sample (SOI..EOI runs one after another)
        // with a finder that takes one image for a sample.
        TVideoFinder single(profile, track);
        std::map<uint32_t, size_t> images;
        for (size_t i = 0; i < std::min<size_t>(count, 64); ++i) {
            const TSampleRef& s = track.Samples[i];
            uint64_t p = s.Offset;
            uint32_t n = 0;
            // At most 8 images are counted in each of the first 64 samples. The most frequent
            // count becomes ImagesPerSample; the map is ordered and max_element keeps the first
            // maximum, so ties go to the smaller count.
            while (p < s.Offset + s.Size && n < 8) {
                const TVideoMatch m = single.Match(reference, p, s.Offset + s.Size, false);
                if (m.Kind != TVideoMatch::Whole)
                    break;
                // The first image's frame size becomes the size that strict matches require.
                if (n == 0 && i == 0 && !JpegFrameSize(reference, p, m.Size, profile.JpegWidth, profile.JpegHeight)) {
                    why = "its first JPEG image has no frame header";
                    return false;
                }
                ++n;
                p += m.Size;
            }
            if (n == 0) {
                why = "its samples are not JPEG images";
                return false;
            }
            ++images[n];
        }
        profile.ImagesPerSample = std::max_element(images.begin(), images.end(), [](auto& a, auto& b) {
                                      return a.second < b.second;
                                  })->first;
        break;
    }
    case TVideoCodec::H263: {
        const uint8_t* s = reference.Span(track.Samples[0].Offset, 5);
        if (!s || !IsPictureStart(s)) {
            why = "its samples do not begin with picture start codes";
            return false;
        }
        // Later picture headers must carry this source format (PictureHeaderFits,
        // MatchStartCodes).
        profile.PictureFormat = (s[4] >> 2) & 7;
        break;
    }
    case TVideoCodec::Mpeg4Visual: {
        // Every examined sample must begin with a start code, and the kinds seen make up
        // FirstCodes.
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* s = reference.Span(track.Samples[i].Offset, 4);
            const int bit = s && s[0] == 0 && s[1] == 0 && s[2] == 1 ? CodeBit(s[3]) : -1;
            if (bit < 0) {
                why = "its samples do not begin with start codes";
                return false;
            }
            profile.FirstCodes |= 1u << bit;
        }
        break;
    }
    default:
        why = "its video codec (" + FourccText(track.EntryType) + ") is not one whose samples can be found";
        return false;
    }

    // The finder must find the reference's own samples where its index says
    // they are, followed by whatever the muxer wrote after them.
    TVideoFinder finder(profile, track);
    const uint64_t end = reference.Size();
    size_t checked = 0, found = 0;
    // About 400 samples, spread evenly, are checked. Each match may run to the end of the file, so
    // a sample must end by its structure alone. Samples whose index is a nonzero multiple of 7 are
    // matched strictly; with 3000 samples the step is 7, so all but the first are strict.
    for (size_t i = 0; i < count && checked < 400; i += std::max<size_t>(1, count / 400)) {
        const TSampleRef& s = track.Samples[i];
        const TVideoMatch m = finder.Match(reference, s.Offset, end, i > 0 && i % 7 == 0);
        ++checked;
        // Open-ended matches count when they cover at least the indexed size, or when they run
        // CutShort to the end of the file.
        if (m.Kind == TVideoMatch::Whole && (m.OpenEnd ? m.Size >= s.Size : m.Size == s.Size))
            ++found;
        else if (m.Kind == TVideoMatch::CutShort && m.OpenEnd)
            ++found;
    }
    // At least 90% must be found: 360 of 400 checked passes, 359 fails.
    if (found * 10 < checked * 9) {
        why = "its own video samples are not found where its index puts them (" + std::to_string(found) + " of " +
            std::to_string(checked) + ")";
        return false;
    }
    return true;
}

} // namespace repair
