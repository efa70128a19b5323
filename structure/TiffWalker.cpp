// SPDX-License-Identifier: GPL-3.0-or-later
// TIFF walker, also for the camera raw formats built on TIFF (CR2, NEF, ARW,
// DNG, and ORF and RW2 with their own magic numbers). A TIFF is an 8-byte
// header that names the byte order and points at the first image file
// directory (IFD); each IFD is a count, 12-byte entries (tag, type, count,
// value or pointer to the value) and a pointer to the next IFD. Everything
// else (strips and tiles of image data, value blocks, further IFDs) lies
// where some pointer says, before or after the pointer, in any order. The
// file ends where the last of all those ends.
//
// The bytes come in order, so pointers are followed as the stream reaches
// them: a bounded list holds the IFDs and arrays still to read. IFDs reached
// by the chain of next pointers, SubIFDs (330), and the Exif (34665), GPS
// (34853) and Interop (40965) IFDs are read. The extent is the largest end of
// every IFD, every value block too large for its entry, every strip or tile
// (offsets 273/324 paired with byte counts 279/325) and the JPEG thumbnail of
// 513/514.
//
// Pointers may also lead backward. The last 64 KiB fed are kept, so an IFD or
// array written shortly before the entry that points at it (ffmpeg writes the
// strip arrays just before their IFD) is read from there. One further back
// cannot be read any more: the walker then cannot tell where the file ends
// (Unknown). Value blocks and strips behind the stream need no reading: their
// ends are known from the entry alone. The answer is Ended once nothing is left to read and the bytes
// fed reach the end.
#include <algorithm>
#include <vector>

#include "structure/Families.h"

namespace {

// IFDs read per file; pointers that lead past this many distinct IFDs are
// taken for damage (loops are cut by never reading one offset twice).
constexpr size_t MaxIfds = 256;
// IFDs and arrays waiting to be read or being read.
constexpr size_t MaxPending = 64;
// Offset/count arrays are held until their partner arrives, up to this many
// values each and this many in all; past that only the strip with the
// highest offset is kept (strips do not overlap, so it is the last).
constexpr size_t MaxHeldPerArray = size_t(1) << 16;
constexpr size_t MaxHeldTotal = size_t(1) << 18;
// The bytes last fed that are kept for pointers leading backward.
constexpr size_t Window = size_t(1) << 16;

constexpr uint16_t TagStripOffsets = 273, TagStripByteCounts = 279, TagTileOffsets = 324,
                   TagTileByteCounts = 325, TagSubIfds = 330, TagJpegOffset = 513, TagJpegLength = 514,
                   TagExifIfd = 34665, TagGpsIfd = 34853, TagInteropIfd = 40965;

// Bytes of one value of each field type; 0 for types TIFF does not define.
unsigned TypeSize(uint16_t type)
{
    static const uint8_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
    return type < sizeof sizes ? sizes[type] : 0;
}

// Types that may hold offsets, byte counts or IFD pointers.
bool IsWholeNumber(uint16_t type)
{
    return type == 3 || type == 4 || type == 13 || type == 16 || type == 18;
}

uint64_t SumOrMax(uint64_t a, uint64_t b)
{
    const uint64_t s = a + b;
    return s < a ? UINT64_MAX : s;
}

class TTiffWalker final : public TStructureWalker {
public:
    std::unique_ptr<TStructureWalker> Clone() const override
    {
        auto copy = std::make_unique<TTiffWalker>(*this);
        // Items are added while others are being read through references:
        // the room reserved up front keeps those references valid, and a
        // copied vector has only the room its elements take.
        copy->items_.reserve(MaxPending);
        copy->pairs_.reserve(2 * MaxPending);
        return copy;
    }
    TWalkResult Skip(uint64_t Size) override
    {
        // Unread bytes are not followed yet: the walk stops knowing.
        if (result_.State == TWalkState::Continues && Size > 0)
            result_ = {TWalkState::Unknown, 0};
        return result_;
    }
    TTiffWalker()
    {
        TItem header;
        header.Kind = TKind::Header;
        header.Count = 1;
        header.ElemSize = 8;
        window_.resize(Window);
        items_.reserve(MaxPending);
        pairs_.reserve(2 * MaxPending);
        items_.push_back(header);
    }

    TWalkResult Feed(const uint8_t* data, size_t size) override
    {
        size_t i = 0;
        while (result_.State == TWalkState::Continues) {
            if (items_.empty()) {
                if (pos_ >= end_) {
                    result_ = {TWalkState::Ended, end_};
                    break;
                }
                const uint64_t n = std::min<uint64_t>(size - i, end_ - pos_);
                if (n == 0)
                    break;
                Remember(data + i, static_cast<size_t>(n));
                pos_ += n;
                i += static_cast<size_t>(n);
                continue;
            }
            // The next stretch: up to the next waiting item, and no further
            // than any item being read can take without deciding something.
            uint64_t n = size - i;
            for (const TItem& it : items_) {
                if (it.At > pos_)
                    n = std::min(n, it.At - pos_);
                else
                    n = std::min<uint64_t>(n, Room(it));
            }
            if (n == 0)
                break;
            const uint64_t at = pos_;
            Remember(data + i, static_cast<size_t>(n));
            pos_ += n;
            // Items added while taking these bytes are read up to pos_
            // already (from the window when they begin behind it).
            const size_t active = items_.size();
            for (size_t k = 0; k < active && result_.State == TWalkState::Continues; ++k)
                if (items_[k].At <= at)
                    Take(items_[k], data + i, static_cast<size_t>(n));
            i += static_cast<size_t>(n);
            items_.erase(std::remove_if(items_.begin(), items_.end(), [](const TItem& it) { return it.Done; }),
                         items_.end());
        }
        return result_;
    }

    // The furthest end that the pointers read so far give.
    uint64_t DeclaredEnd() const override { return end_; }

    TWalkResult Finish() override
    {
        if (result_.State == TWalkState::Continues) {
            if (items_.empty() && pos_ >= end_)
                result_ = {TWalkState::Ended, end_};
            else
                result_ = {TWalkState::Broken, pos_};
        }
        return result_;
    }

    TClaim Claim(uint64_t offset, const uint8_t*, size_t) const override
    {
        // No header follows a strip, so nothing can be checked ahead: only
        // an extent that no pointer left to read can change covers a start.
        if (result_.State == TWalkState::Continues && offset == pos_ && items_.empty() && offset > 0 &&
            offset < end_)
            return {TClaim::Claimed, 0};
        return {};
    }

    bool ConfirmAt(uint64_t, const uint8_t*, size_t) const override { return false; }

private:
    enum class TKind : uint8_t { Header, Ifd, SubIfds, Values };

    // Something to read at At: the header, an IFD, an array of SubIFD
    // pointers, or one side of an offsets/byte counts pair.
    struct TItem {
        TKind Kind = TKind::Ifd;
        bool Done = false;
        bool FollowNext = true; // Ifd: the next pointer leads to another image
        uint8_t Have = 0;       // bytes of the current element gathered
        uint8_t ElemSize = 0;   // bytes of the element being gathered
        uint16_t ElemType = 0;  // Values, SubIfds: field type of the elements
        uint8_t Side = 0;       // Values: 0 offsets, 1 byte counts
        uint32_t Pair = 0;      // Values: index into pairs_
        uint32_t Odd = 0;       // Ifd: entries of types TIFF does not define
        uint64_t At = 0;        // file offset of the first byte
        uint64_t Count = 0;     // elements (Ifd: entries, once known)
        uint64_t Index = 0;     // elements read so far (Ifd: 0 count, then entries, then next pointer)
        uint32_t Slot[3] = {UINT32_MAX, UINT32_MAX, UINT32_MAX}; // Ifd: pairs for strips, tiles, JPEG
        uint8_t Buf[12] = {};
    };

    // Strip or tile offsets with their byte counts. Values of a side are held
    // until the other side is complete; a side too long to hold keeps only
    // its highest offset and where it stands.
    struct TPair {
        bool Live = false;
        bool Set[2] = {false, false};
        bool Complete[2] = {false, false};
        bool Streamed = false; // the offsets were too many to hold
        uint64_t Count[2] = {0, 0};
        std::vector<uint64_t> Held[2];
        uint64_t TopOffset = 0, TopIndex = 0;
        bool HasTop = false;
    };

    uint16_t U16(const uint8_t* p) const
    {
        return big_ ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
    }
    uint32_t U32(const uint8_t* p) const
    {
        return big_ ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                    : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    uint64_t Value(const uint8_t* p, unsigned size) const
    {
        if (size == 2)
            return U16(p);
        if (size == 4)
            return U32(p);
        return big_ ? uint64_t(U32(p)) << 32 | U32(p + 4) : uint64_t(U32(p + 4)) << 32 | U32(p);
    }

    // Bytes the item can take before it must decide something.
    static uint64_t Room(const TItem& it)
    {
        if (it.Kind == TKind::Values) // values only update the extent: take the whole rest
            return (it.Count - it.Index) * it.ElemSize - it.Have;
        return uint64_t(it.ElemSize) - it.Have;
    }

    void Take(TItem& it, const uint8_t* p, size_t n)
    {
        while (n > 0 && !it.Done && result_.State == TWalkState::Continues) {
            const size_t k = std::min<size_t>(n, it.ElemSize - it.Have);
            std::copy(p, p + k, it.Buf + it.Have);
            it.Have = static_cast<uint8_t>(it.Have + k);
            p += k;
            n -= k;
            if (it.Have < it.ElemSize)
                return;
            it.Have = 0;
            Element(it);
        }
    }

    // A whole element of the item is in Buf.
    void Element(TItem& it)
    {
        switch (it.Kind) {
        case TKind::Header: return Header(it);
        case TKind::Ifd: return IfdPart(it);
        case TKind::SubIfds:
            AddIfd(Value(it.Buf, it.ElemSize), true);
            if (++it.Index == it.Count)
                it.Done = true;
            return;
        case TKind::Values:
            PairValue(it.Pair, it.Side, it.Index, Value(it.Buf, it.ElemSize));
            if (++it.Index == it.Count) {
                it.Done = true;
                SideComplete(it.Pair, it.Side);
            }
            return;
        }
    }

    void Header(TItem& it)
    {
        const uint8_t* b = it.Buf;
        it.Done = true;
        const bool le = b[0] == 'I' && b[1] == 'I';
        const bool be = b[0] == 'M' && b[1] == 'M';
        if (!le && !be) {
            result_ = {TWalkState::Broken, 0};
            return;
        }
        big_ = be;
        const uint16_t magic = U16(b + 2);
        // 42 for TIFF; ORF's "RO" and "RS", RW2's 0x55 keep TIFF's layout.
        const bool tiffLike = magic == 42 || (le && (magic == 0x4F52 || magic == 0x5352 || magic == 0x55));
        if (magic == 43) { // BigTIFF: 64-bit offsets, which this walker does not read
            result_ = {TWalkState::Unknown, 0};
            return;
        }
        const uint32_t first = U32(b + 4);
        if (!tiffLike || first < 8) {
            result_ = {TWalkState::Broken, 0};
            return;
        }
        end_ = 8;
        AddIfd(first, true);
    }

    void IfdPart(TItem& it)
    {
        if (it.Index == 0) { // the entry count
            it.Count = U16(it.Buf);
            if (it.Count == 0) {
                result_ = {TWalkState::Broken, it.At};
                return;
            }
            Extend(it.At + 2 + 12 * it.Count + 4);
            it.Index = 1;
            it.ElemSize = 12;
            return;
        }
        if (it.Index <= it.Count) {
            Entry(it);
            if (++it.Index > it.Count)
                it.ElemSize = 4;
            return;
        }
        // The next pointer closes the IFD.
        it.Done = true;
        if (uint64_t(it.Odd) * 2 > it.Count) { // mostly entries no TIFF has: not an IFD
            result_ = {TWalkState::Broken, it.At};
            return;
        }
        for (uint32_t slot : it.Slot)
            if (slot != UINT32_MAX && (!pairs_[slot].Set[0] || !pairs_[slot].Set[1])) {
                // Offsets without byte counts (or the reverse): the end of
                // that data cannot be known.
                result_ = {TWalkState::Unknown, 0};
                return;
            }
        if (it.FollowNext)
            AddIfd(U32(it.Buf), true);
    }

    void Entry(TItem& ifd)
    {
        const uint8_t* e = ifd.Buf;
        const uint16_t tag = U16(e);
        const uint16_t type = U16(e + 2);
        const uint64_t count = U32(e + 4);
        const unsigned size = TypeSize(type);
        if (size == 0) {
            ++ifd.Odd;
            return;
        }
        const uint64_t bytes = count * size;
        const bool inline4 = bytes <= 4;
        const uint64_t where = inline4 ? 0 : U32(e + 8);
        if (!inline4)
            Extend(SumOrMax(where, bytes));
        if (count == 0)
            return;

        if ((tag == TagExifIfd || tag == TagGpsIfd || tag == TagInteropIfd) && IsWholeNumber(type) && inline4) {
            AddIfd(Value(e + 8, size), false);
            return;
        }
        if (tag == TagSubIfds && IsWholeNumber(type)) {
            if (inline4) {
                AddIfd(Value(e + 8, size), true);
                return;
            }
            TItem sub;
            sub.Kind = TKind::SubIfds;
            sub.At = where;
            sub.Count = count;
            sub.ElemSize = static_cast<uint8_t>(size);
            AddItem(sub);
            return;
        }
        int slot = -1, side = 0;
        switch (tag) {
        case TagStripOffsets: slot = 0; side = 0; break;
        case TagStripByteCounts: slot = 0; side = 1; break;
        case TagTileOffsets: slot = 1; side = 0; break;
        case TagTileByteCounts: slot = 1; side = 1; break;
        case TagJpegOffset: slot = 2; side = 0; break;
        case TagJpegLength: slot = 2; side = 1; break;
        default: return;
        }
        if (!IsWholeNumber(type))
            return;
        if (ifd.Slot[slot] == UINT32_MAX && !NewPair(ifd.Slot[slot]))
            return;
        const uint32_t pair = ifd.Slot[slot];
        TPair& pr = pairs_[pair];
        if (pr.Set[side]) // the same tag twice: the first counts
            return;
        pr.Set[side] = true;
        pr.Count[side] = count;
        if (inline4) {
            for (uint64_t k = 0; k < count && result_.State == TWalkState::Continues; ++k)
                PairValue(pair, side, k, Value(e + 8 + k * size, size));
            SideComplete(pair, side);
            return;
        }
        TItem values;
        values.Kind = TKind::Values;
        values.At = where;
        values.Count = count;
        values.ElemSize = static_cast<uint8_t>(size);
        values.Pair = pair;
        values.Side = static_cast<uint8_t>(side);
        AddItem(values);
    }

    bool NewPair(uint32_t& slot)
    {
        for (size_t k = 0; k < pairs_.size(); ++k)
            if (!pairs_[k].Live) {
                pairs_[k] = TPair();
                pairs_[k].Live = true;
                slot = static_cast<uint32_t>(k);
                return true;
            }
        if (pairs_.size() >= 2 * MaxPending) {
            result_ = {TWalkState::Unknown, 0};
            return false;
        }
        pairs_.emplace_back();
        pairs_.back().Live = true;
        slot = static_cast<uint32_t>(pairs_.size() - 1);
        return true;
    }

    // The index-th value of one side of a pair.
    void PairValue(uint32_t pair, int side, uint64_t index, uint64_t v)
    {
        TPair& p = pairs_[pair];
        const int other = 1 - side;
        if (p.Complete[other]) {
            if (p.Streamed) { // only the highest offset is known; v is a byte count
                if (p.HasTop && index == p.TopIndex)
                    Extend(SumOrMax(p.TopOffset, v));
            } else if (index < p.Held[other].size()) {
                Extend(SumOrMax(v, p.Held[other][index]));
            }
            return;
        }
        if (p.Streamed) { // offsets too many to hold, byte counts still to come
            if (side == 1) { // ... but they came while the offsets were still passing
                result_ = {TWalkState::Unknown, 0};
                return;
            }
            if (!p.HasTop || v > p.TopOffset) {
                p.TopOffset = v;
                p.TopIndex = index;
                p.HasTop = true;
            }
            return;
        }
        if (p.Held[side].size() < MaxHeldPerArray && held_ < MaxHeldTotal) {
            p.Held[side].push_back(v);
            ++held_;
            return;
        }
        if (side == 1 || !p.Held[1].empty()) {
            // Byte counts ahead of their offsets, too many to hold.
            result_ = {TWalkState::Unknown, 0};
            return;
        }
        // Keep only the highest offset from here on.
        p.Streamed = true;
        for (uint64_t k = 0; k < p.Held[0].size(); ++k)
            if (!p.HasTop || p.Held[0][k] > p.TopOffset) {
                p.TopOffset = p.Held[0][k];
                p.TopIndex = k;
                p.HasTop = true;
            }
        Release(p);
        PairValue(pair, side, index, v);
    }

    void SideComplete(uint32_t pair, int side)
    {
        TPair& p = pairs_[pair];
        p.Complete[side] = true;
        if (!p.Complete[1 - side])
            return;
        if (!p.Streamed) {
            // Both sides were held (each arrived before the other ended).
            const size_t n = std::min(p.Held[0].size(), p.Held[1].size());
            for (size_t k = 0; k < n; ++k)
                Extend(SumOrMax(p.Held[0][k], p.Held[1][k]));
        }
        Release(p);
        p.Live = false;
    }

    void Release(TPair& p)
    {
        for (auto& h : p.Held) {
            held_ -= h.size();
            h.clear();
            h.shrink_to_fit();
        }
    }

    void AddIfd(uint64_t at, bool followNext)
    {
        if (at == 0 || result_.State != TWalkState::Continues)
            return;
        if (std::find(ifds_.begin(), ifds_.end(), at) != ifds_.end())
            return; // read or waiting already: a loop
        if (ifds_.size() >= MaxIfds) {
            result_ = {TWalkState::Unknown, 0};
            return;
        }
        ifds_.push_back(at);
        TItem ifd;
        ifd.Kind = TKind::Ifd;
        ifd.At = at;
        ifd.ElemSize = 2;
        ifd.FollowNext = followNext;
        AddItem(ifd);
    }

    void AddItem(TItem it)
    {
        if (result_.State != TWalkState::Continues)
            return;
        if (it.At < pos_) {
            // Bytes passed longer ago than the window cannot be read: where
            // the file ends is then out of reach.
            if (pos_ - it.At > Window) {
                result_ = {TWalkState::Unknown, 0};
                return;
            }
            for (uint64_t from = it.At; from < pos_ && !it.Done;) {
                const size_t k = static_cast<size_t>(from % Window);
                const size_t n = static_cast<size_t>(std::min<uint64_t>(pos_ - from, Window - k));
                Take(it, window_.data() + k, n);
                from += n;
            }
            if (it.Done || result_.State != TWalkState::Continues)
                return;
        }
        if (items_.size() >= MaxPending) {
            result_ = {TWalkState::Unknown, 0};
            return;
        }
        items_.push_back(it); // never past the capacity reserved: references stay valid
    }

    // Keeps the n bytes fed from pos_ on in the window.
    void Remember(const uint8_t* p, size_t n)
    {
        uint64_t at = pos_;
        if (n > Window) {
            at += n - Window;
            p += n - Window;
            n = Window;
        }
        const size_t k = static_cast<size_t>(at % Window);
        const size_t first = std::min(n, Window - k);
        std::copy(p, p + first, window_.data() + k);
        std::copy(p + first, p + n, window_.data());
    }

    void Extend(uint64_t end) { end_ = std::max(end_, end); }

    TWalkResult result_;
    uint64_t pos_ = 0;          // bytes fed
    uint64_t end_ = 0;          // the largest end found so far
    bool big_ = false;          // byte order MM
    size_t held_ = 0;           // values held over all pairs
    std::vector<TItem> items_;  // waiting (At > pos_) or being read
    std::vector<TPair> pairs_;
    std::vector<uint64_t> ifds_; // offsets of the IFDs read or waiting
    std::vector<uint8_t> window_; // the last bytes fed, byte o at o % Window
};

} // namespace

std::unique_ptr<TStructureWalker> MakeTiffWalker()
{
    return std::make_unique<TTiffWalker>();
}
