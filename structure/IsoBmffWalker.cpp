// SPDX-License-Identifier: GPL-3.0-or-later
// ISO base media files (MP4, MOV, 3GP, M4A, HEIC, CR3 ...): a chain of
// top-level boxes, each with a 32-bit size or, when that size is 1, a 64-bit
// one after the type. The file ends where the next top-level box is not a
// plausible box, provided the boxes seen make a whole file: a file-type box
// (or an old QuickTime first box), a movie or meta box, and the media data.
// A box of size 0 runs to the end of the file, which is then not known here.
// Once the file is whole, a box of a kind not known here (a maker's trailer
// such as Samsung's "sefd") is taken as part of the file, but only as far as
// it holds: should the bytes break or stop inside it, the file ends before it.
//
// The media data is checked against the movie box's sample tables. The
// movie box is read as it passes (tracks, and in each the first sample
// description and the sample size, sample-to-chunk and chunk offset tables),
// and the samples of video tracks whose codec can be recognised from a
// sample's first bytes are listed in file order: H.264 and H.265 as
// length-prefixed NAL units (lengths adding up to the sample's size, valid
// NAL headers), JPEG (an SOI marker), Motion-JPEG format B (its "mjpg" tag),
// MPEG-1, MPEG-2 and MPEG-4 part 2 (a start code). The first sample that does
// not fit breaks the file there. A media data box after the movie box is
// checked as it is fed, the walk stopping at each sample (and NAL unit)
// start; one before it is checked when the movie box has been read, from the
// bytes fed before (SetReadBack), or not at all when those cannot be read.
//
// Media data before any movie box whose first bytes are a JPEG image (a
// Motion-JPEG recording whose movie box is written last) is known by that
// image's frame header: a file start detected inside it that is an image
// with the same frame header (size, components) is one of its frames, even
// where nothing follows the box (a recording cut before its movie box). A
// media data box of size 0 (a recorder that never came back to write it)
// holding such images is followed to the end of the file in the same way.
//
// When a file whose movie box never came breaks (its media data is followed
// by other bytes, the rest lies elsewhere), a media data box that begins with
// length-prefixed NAL units is followed, through the audio chunks between
// them, to where the bytes stop being video: the break is placed there.
#include <algorithm>
#include <memory>
#include <vector>

#include "structure/Families.h"
#include "structure/PieceWalker.h"

namespace {

using namespace walk;

// Boxes that stand at the top level of a file, besides the file-type box.
bool KnownTopBox(const uint8_t* t)
{
    static const char* const Names[] = {
        "moov", "mdat", "meta", "free", "skip", "wide", "uuid", "moof", "mfra", "sidx", "ssix",
        "styp", "emsg", "prft", "pdin", "udta", "pnot", "meco", "bloc", "PICT",
    };
    for (const char* name : Names)
        if (Is4(t, name))
            return true;
    return false;
}

// What a box of QuickTime files written before the file-type box may begin with.
bool KnownFirstBox(const uint8_t* t)
{
    return Is4(t, "moov") || Is4(t, "mdat") || Is4(t, "free") || Is4(t, "skip") || Is4(t, "wide") ||
        Is4(t, "pnot");
}

// ---- The images of Motion-JPEG media data

// The most bytes of an image read for its frame header.
constexpr size_t JpegHeadBytes = 512;
// How far into early media data its first image is looked for (past a
// first chunk of sound).
constexpr uint64_t MaxHeadSeek = 65536;

// A key of a JPEG image's frame header (its coding, size, precision,
// components and their sampling and tables), from its first n bytes; 0 when
// b is not an image's beginning or its frame header does not lie within n.
// The tables themselves may change from frame to frame (an encoder's rate
// control), as do application and comment segments (time stamps, field
// sizes): they are only passed over.
uint64_t JpegHeadKey(const uint8_t* b, size_t n)
{
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF)
        return 0;
    uint64_t key = 14695981039346656037ull;
    size_t at = 2;
    while (at + 4 <= n) {
        if (b[at] != 0xFF)
            return 0;
        const uint8_t m = b[at + 1];
        if (m == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (m == 0xD8 || m == 0xD9 || m == 0xDA || (m >= 0xD0 && m <= 0xD7) || m == 0x00 || m == 0x01)
            return 0; // no frame header before the scan
        const size_t length = static_cast<size_t>(b[at + 2]) << 8 | b[at + 3];
        if (length < 2 || at + 2 + length > n)
            return 0;
        if (IsJpegFrameMarker(m)) {
            for (size_t i = at + 1; i < at + 2 + length; ++i)
                key = (key ^ b[i]) * 1099511628211ull;
            return key | 1;
        }
        at += 2 + length;
    }
    return 0;
}

// ---- What a sample's first bytes must be

enum class TCodec : uint8_t { None, Avc, Hevc, Jpeg, JpegB, Mpeg };

TCodec CodecOf(const uint8_t* t)
{
    if (Is4(t, "avc1") || Is4(t, "avc3"))
        return TCodec::Avc;
    if (Is4(t, "hvc1") || Is4(t, "hev1"))
        return TCodec::Hevc;
    if (Is4(t, "jpeg") || Is4(t, "mjpa"))
        return TCodec::Jpeg;
    if (Is4(t, "mjpb"))
        return TCodec::JpegB;
    static const char* const Mpeg[] = {"mp4v", "m1v ", "m2v1", "mp1v", "mp2v", "mpeg", "xvid", "XVID",
                                       "DIVX", "mx3p", "mx4p", "mx5p", "mx3n", "mx4n", "mx5n"};
    for (const char* name : Mpeg)
        if (Is4(t, name))
            return TCodec::Mpeg;
    // HDV and XDCAM: MPEG-2 video in QuickTime.
    if ((t[0] == 'h' && t[1] == 'd' && t[2] == 'v') || (t[0] == 'x' && t[1] == 'd' && t[2] == 'v'))
        return TCodec::Mpeg;
    return TCodec::None;
}

// Whether b (n >= 1 bytes, a NAL unit's first bytes) is a valid H.264 NAL
// unit header. Strict: only the kinds a camera's stream carries.
bool AvcHeader(const uint8_t* b, size_t n, bool strict)
{
    (void)n;
    const unsigned type = b[0] & 0x1F, ref = (b[0] >> 5) & 3;
    if ((b[0] & 0x80) != 0 || type == 0 || type == 22 || type == 23 || (type >= 16 && type <= 18))
        return false;
    if (type == 5 && ref == 0)
        return false;
    if ((type == 6 || (type >= 9 && type <= 12)) && ref != 0)
        return false;
    return !strict || type <= 15 || type == 19 || type == 20;
}

// The same for H.265, whose NAL unit header is two bytes (n >= 2).
bool HevcHeader(const uint8_t* b, size_t n, bool strict)
{
    if (n < 2)
        return (b[0] & 0x80) == 0;
    const unsigned type = (b[0] >> 1) & 0x3F, layer = (b[0] & 1) << 5 | b[1] >> 3, tid = b[1] & 7;
    if ((b[0] & 0x80) != 0 || tid == 0 || layer == 63)
        return false;
    if ((type >= 10 && type <= 15) || (type >= 22 && type <= 31) || (type >= 41 && type <= 47))
        return false;
    // Random access pictures and the parameter sets stand in the lowest sub-layer.
    if (((type >= 16 && type <= 21) || type == 32 || type == 33 || type == 36 || type == 37) && tid != 1)
        return false;
    return !strict || (type <= 40 && layer == 0);
}

bool NalHeader(TCodec c, const uint8_t* b, size_t n, bool strict)
{
    return c == TCodec::Avc ? AvcHeader(b, n, strict) : HevcHeader(b, n, strict);
}

uint64_t BeN(const uint8_t* b, unsigned n)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v = v << 8 | b[i];
    return v;
}

// A sample of a checked track: where it lies and what it must begin with.
struct TSample {
    uint64_t Offset;
    uint32_t Size;
    TCodec Codec;
    uint8_t LengthSize; // NAL codecs: bytes of each NAL unit's length
};

// The bytes the check of a sample (or NAL unit) reads at its start.
size_t Want(const TSample& s)
{
    switch (s.Codec) {
    case TCodec::Avc:
    case TCodec::Hevc:
        return s.LengthSize + 2u;
    case TCodec::Jpeg:
        return 2;
    case TCodec::JpegB:
        return 8;
    case TCodec::Mpeg:
        return 3;
    case TCodec::None:
        break;
    }
    return 0;
}

// Whether b[0..n) may begin sample s (n >= Want(s), or the sample's size).
bool SampleStartFits(const TSample& s, const uint8_t* b, size_t n)
{
    switch (s.Codec) {
    case TCodec::Jpeg:
        return n >= 2 && b[0] == 0xFF && b[1] == 0xD8;
    case TCodec::JpegB:
        return n >= 8 && Is4(b + 4, "mjpg");
    case TCodec::Mpeg:
        return n >= 3 && b[0] == 0 && b[1] == 0 && b[2] == 1;
    default:
        return false;
    }
}

// The NAL unit whose first bytes b[0..n) stand Left bytes before its
// sample's end: its whole size (length field included), or 0 when it does
// not fit there.
uint64_t NalFits(TCodec c, unsigned lengthSize, const uint8_t* b, size_t n, uint64_t Left)
{
    if (n < lengthSize + 1u || Left < lengthSize + 1u)
        return 0;
    const uint64_t length = BeN(b, lengthSize);
    if (length == 0 || length > Left - lengthSize)
        return 0;
    const size_t header = std::min<size_t>(n - lengthSize, static_cast<size_t>(std::min<uint64_t>(length, 2)));
    return NalHeader(c, b + lengthSize, header, false) ? lengthSize + length : 0;
}

// The samples of the checked tracks in file order, shared by the walker and
// its copies once the movie box is read.
using TSampleList = std::vector<TSample>;

// Table entries read from a movie box, and samples listed, at most; beyond
// that the check is left out.
constexpr uint64_t MaxEntries = uint64_t(1) << 22;
constexpr size_t MaxSamples = size_t(1) << 21;

// One track's tables while the movie box is read.
struct TTrackTables {
    TCodec Codec = TCodec::None;
    uint8_t LengthSize = 0;
    bool Sizes = false, Runs = false, Chunks = false; // which tables came
    uint32_t FixedSize = 0;
    uint64_t Count = 0;
    std::vector<uint32_t> SampleSizes;
    struct TRun {
        uint32_t FirstChunk, PerChunk, Description;
    };
    std::vector<TRun> ChunkRuns;
    std::vector<uint64_t> ChunkOffsets;
};

// What the walker builds while the movie box passes. Copies of the walker
// share it until one of them changes it.
struct TBuild {
    TTrackTables Track;
    TSampleList Samples;
    uint64_t Entries = 0;
};

// ---- The media data of a file without its movie box

constexpr uint64_t MaxChainNal = uint64_t(1) << 26; // 64 MiB
constexpr uint64_t ResyncReach = uint64_t(1) << 20; // bytes searched past a NAL chain's stop
// NAL units in a row that make a chain: at the media data's start, and where
// the chain is found again after another track's chunk (a video chunk of a
// camera's file often holds only one or two frames of one NAL unit each).
constexpr size_t ChainAtLeast = 3;
constexpr size_t ResyncAtLeast = 2;

class TIsoBmffWalker final : public TPieceWalker {
public:
    std::unique_ptr<TStructureWalker> Clone() const override { return std::make_unique<TIsoBmffWalker>(*this); }
    TIsoBmffWalker() : TPieceWalker(8) {}

    uint64_t DeclaredEnd() const override { return topEnd_; }
    void SetReadBack(const TReadBack* Source) override { readBack_ = Source; }

protected:
    void OnBytes(uint64_t At, const uint8_t* b, size_t n) override
    {
        switch (phase_) {
        case TPhase::Top:
            return TopBox(At, b, n);
        case TPhase::MovieChild:
            return MovieChild(At, b, n);
        case TPhase::TableFields:
            return TableFields(At, b, n);
        case TPhase::TableEntries:
            return TableEntries(At, b, n);
        case TPhase::Sample:
        case TPhase::Nal:
            return SampleBytes(At, b, n);
        case TPhase::MediaHead:
            return MediaHead(At, b, n);
        }
    }

    bool FitsAt(uint64_t At, const uint8_t* b, size_t n) const override
    {
        if (phase_ == TPhase::Sample || phase_ == TPhase::Nal) {
            if (At == mdatEnd_)
                return TopFits(At, b, n);
            const TSample& s = (*samples_)[cursor_];
            if (phase_ == TPhase::Sample && s.Codec != TCodec::Avc && s.Codec != TCodec::Hevc)
                return SampleStartFits(s, b, n);
            return NalFits(s.Codec, s.LengthSize, b, n, s.Offset + s.Size - At) != 0;
        }
        // The first image of early media data is being read: claims are
        // checked where the box ends.
        if (phase_ == TPhase::MediaHead)
            return headEnd_ != 0 && At == headEnd_ && TopFits(At, b, n);
        // Inside the movie box claims are checked at its end, a top-level boundary.
        return TopFits(At, b, n);
    }

    bool CompleteAt(uint64_t At) const override { return Whole() && TopBoundary(At); }

    uint64_t ClaimEnd() const override
    {
        if (phase_ == TPhase::MediaHead)
            return headEnd_; // the media data's first image is being read
        return InMovie() ? movieEnd_ : 0;
    }

    uint64_t PlaceBreak(uint64_t At) const override
    {
        // Only a break in the first media data box, or right after it.
        if (movie_ || firstMedia_ == 0 || !readBack_ || At <= firstMedia_ || At > firstMediaEnd_)
            return At;
        return ChainStop(firstMedia_, At);
    }

    bool ClaimsInPayload(uint64_t At, const uint8_t* b, size_t n) const override
    {
        return jpegKey_ != 0 && phase_ == TPhase::Top && At > jpegFrom_ && At < jpegTo_ &&
            JpegHeadKey(b, std::min(n, JpegHeadBytes)) == jpegKey_;
    }

    bool OpenEnded() const override { return openMedia_; }

    void PassUnread(uint64_t, uint64_t GapEnd) override
    {
        if (phase_ == TPhase::MediaHead) {
            // The first image could not be read: the box is passed by its size.
            phase_ = TPhase::Top;
            if (headEnd_ != 0 && GapEnd <= headEnd_)
                GoTo(headEnd_, 8);
            return;
        }
        if (phase_ == TPhase::Sample || phase_ == TPhase::Nal) {
            // The samples after the unread bytes are checked as before.
            if (GapEnd > mdatEnd_)
                return;
            ++cursor_;
            return NextSample(GapEnd);
        }
        // The tables cannot be read whole: the movie box is passed by its size.
        if (InMovie() && GapEnd <= movieEnd_)
            DropTables();
    }

private:
    enum class TPhase : uint8_t { Top, MovieChild, TableFields, TableEntries, Sample, Nal, MediaHead };
    enum class TTable : uint8_t { None, Stsd, Stsz, Stz2, Stsc, Stco, Co64 };

    struct Verdict {
        enum Kinds { Box, More, ToTheEnd, NotABox } Kind;
        uint64_t End = 0;
        bool Optional = false; // a kind of box not known here, after the file is whole
    };

    bool Whole() const { return boxes_ > 0 && movie_ && media_; }
    bool InMovie() const
    {
        return phase_ == TPhase::MovieChild || phase_ == TPhase::TableFields || phase_ == TPhase::TableEntries;
    }

    // Whether At is where a top-level box may begin as the walk stands.
    bool TopBoundary(uint64_t At) const
    {
        if (InMovie())
            return At == movieEnd_;
        if (phase_ == TPhase::Sample || phase_ == TPhase::Nal)
            return At == mdatEnd_;
        return true;
    }

    bool TopFits(uint64_t At, const uint8_t* b, size_t n) const
    {
        // Only the boxes known at the top level are taken for what must follow.
        if (n < 8 || !KnownTopBox(b + 4))
            return false;
        const Verdict v = Judge(At, b, n);
        return v.Kind == Verdict::Box || v.Kind == Verdict::ToTheEnd ||
            (v.Kind == Verdict::More && n >= 16 && Judge(At, b, 16).Kind == Verdict::Box);
    }

    // Reads the box header b[0..n) at At: n is 8, or 16 for a 64-bit size.
    Verdict Judge(uint64_t At, const uint8_t* b, size_t n) const
    {
        const uint8_t* type = b + 4;
        if (!Printable4(type))
            return {Verdict::NotABox};
        // A second file-type box is the start of another file.
        if (Is4(type, "ftyp") && boxes_ > 0)
            return {Verdict::NotABox};
        const bool optional = Whole() && !KnownTopBox(type);
        uint64_t size = Be32(b);
        if (size == 0)
            return {boxes_ > 0 && !optional ? Verdict::ToTheEnd : Verdict::NotABox};
        uint64_t header = 8;
        if (size == 1) {
            if (n < 16)
                return {Verdict::More};
            size = Be64(b + 8);
            header = 16;
        }
        uint64_t end = 0;
        if (size < header || size > SaneSize || !Add(At, size, end))
            return {Verdict::NotABox};
        return {Verdict::Box, end, optional};
    }

    // ---- Top level

    void TopBox(uint64_t At, const uint8_t* b, size_t n)
    {
        const Verdict v = Judge(At, b, n);
        if (v.Kind == Verdict::More)
            return Need(16);
        if (v.Kind == Verdict::ToTheEnd) {
            // Media data whose size was never written: followed only where
            // its first bytes are an image (see MediaHead).
            if (Is4(b + 4, "mdat") && !movie_) {
                ++boxes_;
                media_ = true;
                return ReadMediaHead(At + 8, 0);
            }
            return GiveUp();
        }
        if (v.Kind == Verdict::NotABox)
            return Whole() ? End(At) : Break(At);
        if (boxes_ == 0 && !Is4(b + 4, "ftyp") && !KnownFirstBox(b + 4))
            return Break(At);
        if (v.Optional) {
            OptionalFrom(At);
            return GoTo(v.End, 8);
        }
        Required();
        ++boxes_;
        if (KnownTopBox(b + 4) || Is4(b + 4, "ftyp"))
            topEnd_ = std::max(topEnd_, v.End);
        const uint64_t payload = At + (Be32(b) == 1 ? 16 : 8);
        if (Is4(b + 4, "moov") && movieEnd_ == 0) {
            movie_ = true;
            movieStart_ = At;
            movieEnd_ = v.End;
            build_ = std::make_shared<TBuild>();
            depth_ = 0;
            return EnterMovie(payload);
        }
        if (Is4(b + 4, "moov") || Is4(b + 4, "meta"))
            movie_ = true;
        else if (Is4(b + 4, "mdat")) {
            media_ = true;
            if (!movie_ && firstMedia_ == 0) {
                firstMedia_ = payload;
                firstMediaEnd_ = v.End;
            }
            if (!movie_ && earlyCount_ < MaxEarlyMedia)
                earlyMedia_[earlyCount_++] = {payload, v.End};
            if (samples_) {
                mdatEnd_ = v.End;
                return NextSample(payload);
            }
            if (!movie_ && v.End - payload >= 4 && jpegKey_ == 0)
                return ReadMediaHead(payload, v.End);
        }
        GoTo(v.End, 8);
    }

    // The first bytes of media data before any movie box, from Payload to
    // End (0: to the end of the file), are read for the image they may begin
    // with, or that follows a first chunk of sound: looked for in the first
    // MaxHeadSeek bytes, a gather at a time.
    void ReadMediaHead(uint64_t Payload, uint64_t End)
    {
        phase_ = TPhase::MediaHead;
        headStart_ = Payload;
        headEnd_ = End;
        openMedia_ = End == 0;
        GatherHead(Payload);
    }

    void GatherHead(uint64_t At)
    {
        GoTo(At, HeadWant(At));
    }

    size_t HeadWant(uint64_t At) const
    {
        return headEnd_ == 0 ? BufCap : static_cast<size_t>(std::min<uint64_t>(BufCap, headEnd_ - At));
    }

    void MediaHead(uint64_t At, const uint8_t* b, size_t n)
    {
        uint64_t key = 0;
        size_t o = 0;
        for (; o + 3 <= n && key == 0; ++o)
            if (b[o] == 0xFF && b[o + 1] == 0xD8 && b[o + 2] == 0xFF)
                key = JpegHeadKey(b + o, n - o);
        const uint64_t next = At + n;
        if (key == 0 && next - headStart_ < MaxHeadSeek && (headEnd_ == 0 || next < headEnd_))
            return GatherHead(next);
        phase_ = TPhase::Top;
        if (key != 0) {
            jpegKey_ = key;
            jpegFrom_ = At + o - 1;
            jpegTo_ = headEnd_ == 0 ? UINT64_MAX : headEnd_;
        }
        if (headEnd_ != 0)
            return GoTo(headEnd_, 8);
        if (key == 0)
            return GiveUp();
        GoTo(next + SaneSize, 8);
    }

    // ---- The movie box

    void EnterMovie(uint64_t Next)
    {
        phase_ = TPhase::MovieChild;
        MovieGoTo(Next);
    }

    // The next box header inside the movie box is at Next. At the movie
    // box's end its tables are complete: they are used at once, with no
    // need to wait for the bytes after it.
    void MovieGoTo(uint64_t Next)
    {
        if (Next < movieEnd_) {
            phase_ = TPhase::MovieChild;
            return GoTo(Next, 8);
        }
        for (; depth_ > 0; --depth_)
            if (depth_ == 1)
                EndTrack();
        EndMovie();
        if (!Going())
            return;
        phase_ = TPhase::Top;
        GoTo(movieEnd_, 8);
    }

    // The tables cannot be used: the rest of the movie box is passed by its size.
    void DropTables()
    {
        build_.reset();
        phase_ = TPhase::Top;
        GoTo(movieEnd_, 8);
    }

    TBuild& Build()
    {
        if (build_.use_count() > 1)
            build_ = std::make_shared<TBuild>(*build_);
        return *build_;
    }

    // A box header inside the movie box at At, or the movie box's end.
    void MovieChild(uint64_t At, const uint8_t* b, size_t n)
    {
        while (depth_ > 0 && levels_[depth_ - 1] <= At) {
            if (depth_ == 1)
                EndTrack();
            --depth_;
        }
        const uint64_t parentEnd = depth_ > 0 ? levels_[depth_ - 1] : movieEnd_;
        uint64_t size = Be32(b), header = 8;
        if (size == 1) {
            if (n < 16)
                return Need(16);
            size = Be64(b + 8);
            header = 16;
        } else if (size == 0) {
            size = parentEnd - At;
        }
        if (size < header || size > parentEnd - At)
            return DropTables();
        const uint64_t end = At + size;
        const uint8_t* type = b + 4;
        const bool inTables = depth_ == 4;
        if ((depth_ == 0 && Is4(type, "trak")) || (depth_ == 1 && Is4(type, "mdia")) ||
            (depth_ == 2 && Is4(type, "minf")) || (depth_ == 3 && Is4(type, "stbl"))) {
            levels_[depth_] = end;
            if (depth_ == 0)
                Build().Track = TTrackTables();
            ++depth_;
            return MovieGoTo(At + header);
        }
        TTable table = TTable::None;
        if (inTables) {
            if (Is4(type, "stsd"))
                table = TTable::Stsd;
            else if (build_->Track.Codec != TCodec::None) {
                if (Is4(type, "stsz"))
                    table = TTable::Stsz;
                else if (Is4(type, "stz2"))
                    table = TTable::Stz2;
                else if (Is4(type, "stsc"))
                    table = TTable::Stsc;
                else if (Is4(type, "stco"))
                    table = TTable::Stco;
                else if (Is4(type, "co64"))
                    table = TTable::Co64;
            }
        }
        if (table == TTable::None)
            return MovieGoTo(end);
        table_ = table;
        tableEnd_ = end;
        phase_ = TPhase::TableFields;
        // The fixed fields after the box header: for the sample
        // descriptions as much of the first description as fits.
        const uint64_t fields = table == TTable::Stsd ? std::min<uint64_t>(size - header, BufCap)
            : table == TTable::Stsz || table == TTable::Stz2 ? 12
                                                             : 8;
        if (fields > size - header)
            return DropTables();
        GoTo(At + header, static_cast<size_t>(fields));
    }

    void TableFields(uint64_t At, const uint8_t* b, size_t n)
    {
        TTrackTables& t = Build().Track;
        const uint64_t room = tableEnd_ - At - n;
        uint64_t entries = 0;
        unsigned bits = 0;
        switch (table_) {
        case TTable::Stsd:
            ReadDescription(t, b, n);
            return MovieGoTo(tableEnd_);
        case TTable::Stsz:
            t.FixedSize = Be32(b + 4);
            t.Count = Be32(b + 8);
            t.Sizes = true;
            entries = t.FixedSize == 0 ? t.Count : 0;
            bits = 32;
            break;
        case TTable::Stz2:
            bits = b[7];
            t.Count = Be32(b + 8);
            t.Sizes = true;
            if (bits != 4 && bits != 8 && bits != 16)
                return DropTables();
            entries = t.Count;
            break;
        case TTable::Stsc:
            entries = Be32(b + 4);
            t.Runs = true;
            bits = 96;
            break;
        case TTable::Stco:
        case TTable::Co64:
            entries = Be32(b + 4);
            t.Chunks = true;
            bits = table_ == TTable::Stco ? 32 : 64;
            break;
        case TTable::None:
            break;
        }
        const uint64_t bytes = (entries * bits + 7) / 8;
        if (bytes > room || build_->Entries + entries > MaxEntries)
            return DropTables();
        build_->Entries += entries;
        tableLeft_ = entries;
        tableBits_ = bits;
        phase_ = TPhase::TableEntries;
        NextEntries(At + n);
    }

    // Gathers the next batch of table entries at Next, or leaves the table.
    void NextEntries(uint64_t Next)
    {
        if (tableLeft_ == 0)
            return MovieGoTo(tableEnd_);
        const uint64_t perBatch = BufCap * 8 / tableBits_;
        const uint64_t count = std::min(tableLeft_, perBatch);
        GoTo(Next, static_cast<size_t>((count * tableBits_ + 7) / 8));
    }

    void TableEntries(uint64_t At, const uint8_t* b, size_t n)
    {
        TTrackTables& t = Build().Track;
        const uint64_t count = std::min<uint64_t>(tableLeft_, n * 8 / tableBits_);
        for (uint64_t i = 0; i < count; ++i) {
            switch (table_) {
            case TTable::Stsz:
                t.SampleSizes.push_back(Be32(b + 4 * i));
                break;
            case TTable::Stz2:
                if (tableBits_ == 4)
                    t.SampleSizes.push_back(i % 2 == 0 ? b[i / 2] >> 4 : b[i / 2] & 15);
                else
                    t.SampleSizes.push_back(tableBits_ == 8 ? b[i] : Be16(b + 2 * i));
                break;
            case TTable::Stsc:
                t.ChunkRuns.push_back({Be32(b + 12 * i), Be32(b + 12 * i + 4), Be32(b + 12 * i + 8)});
                break;
            case TTable::Stco:
                t.ChunkOffsets.push_back(Be32(b + 4 * i));
                break;
            case TTable::Co64:
                t.ChunkOffsets.push_back(Be64(b + 8 * i));
                break;
            default:
                break;
            }
        }
        tableLeft_ -= count;
        NextEntries(At + n);
    }

    // The first sample description: the codec, and for H.264 and H.265 the
    // size of the NAL units' length fields from the decoder configuration.
    static void ReadDescription(TTrackTables& t, const uint8_t* b, size_t n)
    {
        t.Codec = TCodec::None;
        if (n < 16 || Be32(b + 4) == 0)
            return;
        const uint8_t* entry = b + 8;
        const uint64_t entrySize = Be32(entry);
        const uint64_t gathered = n - 8; // bytes of the entry at hand
        if (entrySize < 16 || gathered < 16)
            return;
        const TCodec codec = CodecOf(entry + 4);
        if (codec != TCodec::Avc && codec != TCodec::Hevc) {
            t.Codec = codec;
            return;
        }
        // The configuration box follows the 78 bytes of a visual sample
        // entry; its first bytes are enough (parameter sets may make it
        // longer than what was gathered).
        const char* name = codec == TCodec::Avc ? "avcC" : "hvcC";
        const size_t at = codec == TCodec::Avc ? 4 : 21;
        for (uint64_t p = 86; p + 8 <= entrySize && p + 8 <= gathered;) {
            const uint64_t size = Be32(entry + p);
            if (size < 8 || p + size > entrySize)
                return;
            if (Is4(entry + p + 4, name)) {
                if (size < 8 + at + 1 || p + 8 + at >= gathered)
                    return;
                const unsigned lengthSize = (entry[p + 8 + at] & 3) + 1u;
                if (lengthSize == 3)
                    return;
                t.Codec = codec;
                t.LengthSize = static_cast<uint8_t>(lengthSize);
                return;
            }
            p += size;
        }
    }

    // A track's tables are read: its samples join the list.
    void EndTrack()
    {
        TBuild& build = Build();
        TTrackTables& t = build.Track;
        if (t.Codec != TCodec::None && t.Sizes && t.Runs && t.Chunks &&
            (t.FixedSize != 0 || t.SampleSizes.size() == t.Count)) {
            uint64_t sample = 0;
            for (size_t r = 0; r < t.ChunkRuns.size() && sample < t.Count; ++r) {
                const auto& run = t.ChunkRuns[r];
                const uint64_t last = r + 1 < t.ChunkRuns.size() ? t.ChunkRuns[r + 1].FirstChunk
                                                                  : t.ChunkOffsets.size() + 1;
                if (run.FirstChunk == 0 || last > t.ChunkOffsets.size() + 1 || last < run.FirstChunk)
                    break;
                for (uint64_t c = run.FirstChunk; c < last && sample < t.Count; ++c) {
                    uint64_t offset = t.ChunkOffsets[c - 1];
                    for (uint32_t k = 0; k < run.PerChunk && sample < t.Count; ++k, ++sample) {
                        const uint32_t size = t.FixedSize != 0 ? t.FixedSize : t.SampleSizes[sample];
                        if (run.Description == 1 && offset <= SaneSize) {
                            if (build.Samples.size() >= MaxSamples) {
                                build.Samples.clear();
                                build.Entries = MaxEntries + 1;
                                t = TTrackTables();
                                return;
                            }
                            build.Samples.push_back({offset, size, t.Codec, t.LengthSize});
                        }
                        offset += size;
                    }
                }
            }
        }
        t = TTrackTables();
    }

    // The movie box is read: the samples are put in file order, those fed
    // before are checked from where they were kept, and those after are
    // checked as they come.
    void EndMovie()
    {
        if (!build_ || build_->Entries > MaxEntries) {
            build_.reset();
            return;
        }
        TSampleList list = std::move(Build().Samples);
        build_.reset();
        std::sort(list.begin(), list.end(), [](const TSample& a, const TSample& b) { return a.Offset < b.Offset; });
        // Samples that overlap the one before cannot both be what the
        // tables say: such tables are not used.
        for (size_t i = 1; i < list.size(); ++i)
            if (list[i].Offset < list[i - 1].Offset + list[i - 1].Size)
                return;
        if (list.empty())
            return;
        samples_ = std::make_shared<const TSampleList>(std::move(list));
        cursor_ = 0;
        if (readBack_) {
            for (; cursor_ < samples_->size(); ++cursor_) {
                const TSample& s = (*samples_)[cursor_];
                if (s.Offset + s.Size > movieStart_)
                    break;
                if (!InEarlyMedia(s))
                    continue;
                const uint64_t bad = CheckFedSample(s);
                if (bad != UINT64_MAX)
                    return Break(bad);
            }
        }
        while (cursor_ < samples_->size() && (*samples_)[cursor_].Offset < movieEnd_)
            ++cursor_;
    }

    // Whether sample s lies wholly in a media data box walked before the movie box.
    bool InEarlyMedia(const TSample& s) const
    {
        for (size_t i = 0; i < earlyCount_; ++i)
            if (s.Offset >= earlyMedia_[i].Begin && s.Offset + s.Size <= earlyMedia_[i].End)
                return true;
        return false;
    }

    // Checks a sample fed before from the read-back source: the offset where
    // it does not fit, or UINT64_MAX (also when it cannot be read back).
    uint64_t CheckFedSample(const TSample& s) const
    {
        uint8_t b[8];
        const size_t want = Want(s);
        if (want == 0 || s.Size < want)
            return UINT64_MAX;
        if (s.Codec != TCodec::Avc && s.Codec != TCodec::Hevc) {
            if (readBack_->ReadBack(s.Offset, b, want) != want)
                return UINT64_MAX;
            return SampleStartFits(s, b, want) ? UINT64_MAX : s.Offset;
        }
        const uint64_t end = s.Offset + s.Size;
        for (uint64_t at = s.Offset; at < end;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(want, end - at));
            if (readBack_->ReadBack(at, b, n) != n)
                return UINT64_MAX;
            const uint64_t nal = NalFits(s.Codec, s.LengthSize, b, n, end - at);
            if (nal == 0)
                return at;
            at += nal;
        }
        return UINT64_MAX;
    }

    // ---- Samples in the media data

    // Goes to the next sample to check from Next on (cursor_ at the first
    // not yet passed), or to the media data box's end.
    void NextSample(uint64_t Next)
    {
        const TSampleList& list = *samples_;
        while (cursor_ < list.size()) {
            const TSample& s = list[cursor_];
            if (s.Offset >= mdatEnd_)
                break;
            // Samples before this point, not wholly in this box, or too
            // short to check are left out.
            if (s.Offset >= Next && s.Offset + s.Size <= mdatEnd_ && s.Size >= Want(s)) {
                phase_ = TPhase::Sample;
                return GoTo(s.Offset, std::min<size_t>(Want(s), s.Size));
            }
            ++cursor_;
        }
        phase_ = TPhase::Top;
        GoTo(mdatEnd_, 8);
    }

    void SampleBytes(uint64_t At, const uint8_t* b, size_t n)
    {
        const TSample& s = (*samples_)[cursor_];
        if (s.Codec != TCodec::Avc && s.Codec != TCodec::Hevc) {
            if (!SampleStartFits(s, b, n))
                return Break(At);
            ++cursor_;
            return NextSample(s.Offset + s.Size);
        }
        const uint64_t end = s.Offset + s.Size;
        const uint64_t nal = NalFits(s.Codec, s.LengthSize, b, n, end - At);
        if (nal == 0)
            return Break(At);
        if (At + nal < end) {
            phase_ = TPhase::Nal;
            return GoTo(At + nal, static_cast<size_t>(std::min<uint64_t>(s.LengthSize + 2u, end - At - nal)));
        }
        ++cursor_;
        NextSample(end);
    }

    // ---- Following NAL units without the tables

    // Whether a NAL unit of 4-byte length at At (b: its first 6 bytes) is
    // plausible for codec c, ending no later than Limit.
    static bool ChainNal(TCodec c, const uint8_t* b, uint64_t At, uint64_t Limit, uint64_t* Next)
    {
        const uint64_t length = Be32(b);
        if (length < 2 || length > MaxChainNal || !NalHeader(c, b + 4, 2, true))
            return false;
        *Next = At + 4 + length;
        return *Next <= Limit;
    }

    // Whether Count plausible NAL units follow each other from At.
    bool ChainFrom(TCodec c, uint64_t At, uint64_t Limit, size_t Count) const
    {
        uint8_t b[6];
        for (size_t k = 0; k < Count; ++k) {
            uint64_t next = 0;
            if (readBack_->ReadBack(At, b, 6) != 6 || !ChainNal(c, b, At, Limit, &next))
                return false;
            At = next;
        }
        return true;
    }

    // Where length-prefixed NAL units that begin at From stop before Limit:
    // Limit itself when they run up to it (or are no such chain at all).
    uint64_t ChainStop(uint64_t From, uint64_t Limit) const
    {
        TCodec codec = TCodec::None;
        for (TCodec c : {TCodec::Avc, TCodec::Hevc})
            if (codec == TCodec::None && ChainFrom(c, From, Limit, ChainAtLeast))
                codec = c;
        if (codec == TCodec::None)
            return Limit;
        uint64_t at = From, stop = From;
        uint8_t b[6];
        while (at < Limit) {
            uint64_t next = 0;
            const size_t got = readBack_->ReadBack(at, b, 6);
            if (got == 6 && ChainNal(codec, b, at, UINT64_MAX, &next)) {
                if (next > Limit)
                    return Limit; // the last unit runs into the break
                at = stop = next;
                continue;
            }
            if (got < 6)
                return Limit;
            // Another track's chunk between the video's: the chain goes on
            // where a few NAL units follow each other again.
            const uint64_t found = Resync(codec, at + 1, std::min(Limit, at + ResyncReach), Limit);
            if (found == 0)
                break;
            at = found;
        }
        return std::min(stop, Limit);
    }

    // The first offset in [From, To) where a chain begins, or 0.
    uint64_t Resync(TCodec c, uint64_t From, uint64_t To, uint64_t Limit) const
    {
        constexpr size_t Window = 65536;
        std::vector<uint8_t> w(Window + 6);
        for (uint64_t base = From; base < To; base += Window) {
            const size_t got = readBack_->ReadBack(base, w.data(), w.size());
            if (got < 6)
                return 0;
            const size_t last = static_cast<size_t>(std::min<uint64_t>(got - 5, To - base));
            for (size_t i = 0; i < last; ++i) {
                uint64_t next = 0;
                if (ChainNal(c, w.data() + i, base + i, Limit, &next) && ChainFrom(c, base + i, Limit, ResyncAtLeast))
                    return base + i;
            }
        }
        return 0;
    }

    // Top level
    TPhase phase_ = TPhase::Top;
    uint64_t boxes_ = 0;
    bool movie_ = false; // a movie or meta box
    bool media_ = false; // a media data box
    uint64_t topEnd_ = 0;      // the furthest end of a top-level box walked
    uint64_t firstMedia_ = 0;  // where the media data before any movie box begins
    uint64_t firstMediaEnd_ = 0; // and where that box ends
    // Early media data that begins with a JPEG image: its frame header's key
    // (JpegHeadKey), where the media data's payload lies, and whether the
    // box runs to the end of the file.
    uint64_t headStart_ = 0, headEnd_ = 0;
    uint64_t jpegKey_ = 0, jpegFrom_ = 0, jpegTo_ = 0;
    bool openMedia_ = false;
    // The media data boxes before the movie box (the first few).
    static constexpr size_t MaxEarlyMedia = 8;
    struct TExtent {
        uint64_t Begin, End;
    } earlyMedia_[MaxEarlyMedia] = {};
    size_t earlyCount_ = 0;
    // The movie box being read
    uint64_t movieStart_ = 0, movieEnd_ = 0;
    uint64_t levels_[4] = {}; // ends of the track, media, media information and sample table boxes
    size_t depth_ = 0;
    TTable table_ = TTable::None;
    uint64_t tableEnd_ = 0, tableLeft_ = 0;
    unsigned tableBits_ = 32;
    std::shared_ptr<TBuild> build_;
    // The samples in the media data
    std::shared_ptr<const TSampleList> samples_;
    size_t cursor_ = 0;    // the next sample to check
    uint64_t mdatEnd_ = 0; // end of the media data box being checked
    const TReadBack* readBack_ = nullptr;
};

} // namespace

std::unique_ptr<TStructureWalker> MakeIsoBmffWalker() { return std::make_unique<TIsoBmffWalker>(); }
