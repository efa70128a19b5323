// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG walker. A JPEG is SOI (FF D8), then marker segments, each FF xx with a
// 16-bit length that counts itself; after each SOS header comes entropy-coded
// data, which runs to the next marker other than a stuffed FF 00 or a restart
// marker FF D0-D7. The image ends with EOI (FF D9). Segments are passed by
// their lengths, so an EOI inside one (an Exif thumbnail in APP1, a preview in
// APP2) does not end the file; progressive images have several SOS, each
// followed by its own entropy-coded data.
//
// Bytes that could not be read are passed over inside a segment of known
// length; inside entropy-coded data (no length) the walk cannot go on.
#include <algorithm>
#include <cstring>

#include "structure/Families.h"
#include "structure/PieceWalker.h"

namespace {

// Markers that may begin a segment once the image has started: the ones with
// a length, and the few without one (TEM, RSTn, EOI).
bool IsSegmentMarker(uint8_t m)
{
    return m == 0x01 || (m >= 0xC0 && m <= 0xFE && m != 0xD8);
}

bool HasLength(uint8_t m)
{
    return m != 0x01 && !(m >= 0xD0 && m <= 0xD9);
}

// The least length a segment of this kind can have (lengths count their own
// two bytes).
unsigned MinLength(uint8_t m)
{
    if (walk::IsJpegFrameMarker(m))
        return 11; // precision, size, component count, one component
    switch (m) {
    case 0xDA: return 8;  // one component
    case 0xC4: return 19; // class, 16 counts
    case 0xDB: return 67; // one 8-bit table
    case 0xDD: return 4;
    default: return 2;
    }
}

class TJpegWalker final : public TStructureWalker {
public:
    std::unique_ptr<TStructureWalker> Clone() const override { return std::make_unique<TJpegWalker>(*this); }
    TWalkResult Skip(uint64_t Size) override
    {
        if (result_.State != TWalkState::Continues || Size == 0)
            return result_;
        if (state_ == TState::Skip && skip_ >= Size) {
            skip_ -= Size;
            fed_ += Size;
            if (skip_ == 0)
                state_ = marker_ == 0xDA ? TState::Entropy : TState::Marker;
            return result_;
        }
        result_ = {TWalkState::Unknown, 0};
        return result_;
    }

    // The end of the segment in progress.
    uint64_t DeclaredEnd() const override { return state_ == TState::Skip ? fed_ + skip_ : 0; }
    TWalkResult Feed(const uint8_t* data, size_t size) override
    {
        size_t i = 0;
        while (i < size && result_.State == TWalkState::Continues) {
            switch (state_) {
            case TState::Skip: {
                const uint64_t n = std::min<uint64_t>(skip_, size - i);
                skip_ -= n;
                fed_ += n;
                i += static_cast<size_t>(n);
                if (skip_ == 0)
                    state_ = marker_ == 0xDA ? TState::Entropy : TState::Marker;
                break;
            }
            case TState::Entropy: {
                const void* ff = std::memchr(data + i, 0xFF, size - i);
                const size_t n = ff ? static_cast<size_t>(static_cast<const uint8_t*>(ff) - (data + i)) : size - i;
                fed_ += n;
                i += n;
                if (ff) {
                    markerAt_ = fed_;
                    ++fed_;
                    ++i;
                    state_ = TState::EntropyFF;
                }
                break;
            }
            default:
                Byte(data[i++]);
                ++fed_;
                break;
            }
        }
        return result_;
    }

    TWalkResult Finish() override
    {
        if (result_.State == TWalkState::Continues)
            result_ = {TWalkState::Broken, fed_};
        return result_;
    }

    TClaim Claim(uint64_t offset, const uint8_t* bytes, size_t size) const override
    {
        TClaim c;
        if (result_.State != TWalkState::Continues || offset != fed_)
            return c;
        if (state_ == TState::Skip && skip_ > 0 && marker_ != 0xDA) {
            // Inside a segment with a length: a marker must follow it.
            c.Kind = TClaim::CheckAhead;
            c.CheckAt = offset + skip_;
            return c;
        }
        if (state_ == TState::Marker && size >= 2 && bytes[0] == 0xFF && IsSegmentMarker(bytes[1]))
            c.Kind = TClaim::Claimed;
        return c;
    }

    bool ConfirmAt(uint64_t, const uint8_t* bytes, size_t size) const override
    {
        return size >= 2 && bytes[0] == 0xFF && (bytes[1] == 0xFF || IsSegmentMarker(bytes[1]));
    }

private:
    enum class TState : uint8_t { Soi0, Soi1, Marker, Code, Length0, Length1, Skip, Entropy, EntropyFF };

    void Byte(uint8_t b)
    {
        const uint64_t at = fed_; // offset of b
        switch (state_) {
        case TState::Soi0:
        case TState::Soi1:
            if (b != (state_ == TState::Soi0 ? 0xFF : 0xD8)) {
                result_ = {TWalkState::Broken, 0};
                return;
            }
            state_ = state_ == TState::Soi0 ? TState::Soi1 : TState::Marker;
            return;
        case TState::Marker:
            if (b != 0xFF) {
                result_ = {TWalkState::Broken, at};
                return;
            }
            markerAt_ = at;
            state_ = TState::Code;
            return;
        case TState::Code:
            if (b != 0xFF) // FF FF: fill before the marker
                Marker(b, at);
            return;
        case TState::EntropyFF:
            if (b == 0x00 || (b >= 0xD0 && b <= 0xD7))
                state_ = TState::Entropy; // stuffed byte or restart marker
            else if (b != 0xFF)
                Marker(b, at);
            return;
        case TState::Length0:
            length_ = static_cast<unsigned>(b) << 8;
            state_ = TState::Length1;
            return;
        case TState::Length1:
            length_ |= b;
            if (length_ < MinLength(marker_)) {
                result_ = {TWalkState::Broken, markerAt_};
                return;
            }
            skip_ = length_ - 2;
            state_ = skip_ > 0 ? TState::Skip : (marker_ == 0xDA ? TState::Entropy : TState::Marker);
            return;
        default:
            return;
        }
    }

    // The marker code b (at offset at) of a segment starting at markerAt_.
    void Marker(uint8_t b, uint64_t at)
    {
        if (b == 0xD9) {
            result_ = {TWalkState::Ended, at + 1};
            return;
        }
        if (!IsSegmentMarker(b) || (b == 0xDA && !frame_)) {
            result_ = {TWalkState::Broken, markerAt_};
            return;
        }
        if (walk::IsJpegFrameMarker(b))
            frame_ = true;
        marker_ = b;
        state_ = HasLength(b) ? TState::Length0 : TState::Marker;
    }

    TWalkResult result_;
    TState state_ = TState::Soi0;
    uint64_t fed_ = 0;
    uint64_t skip_ = 0;     // segment bytes still to pass
    uint64_t markerAt_ = 0; // offset of the current segment's FF
    uint8_t marker_ = 0;    // the current segment's marker code
    unsigned length_ = 0;
    bool frame_ = false;    // a frame header (SOFn) came
};

} // namespace

std::unique_ptr<TStructureWalker> MakeJpegWalker()
{
    return std::make_unique<TJpegWalker>();
}
