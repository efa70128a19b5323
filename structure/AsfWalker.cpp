// SPDX-License-Identifier: GPL-3.0-or-later
// ASF (WMV, WMA): the Header object with its child objects, the Data object,
// then index objects. The header's File Properties object gives the file's
// size; the objects after the header must then add up to exactly it. Index
// objects may still follow that size (VLC states a size that stops before
// its Index object): they belong to the file, which ends after them. A file
// written as a broadcast (size not known when written) ends where the next
// object is no index object. Index objects past the stated size, or after
// the Data object of a broadcast, are not needed for the file to be whole:
// should they break off, the file ends before them.
#include <algorithm>

#include "structure/Families.h"
#include "structure/PieceWalker.h"

namespace {

using namespace walk;

// Object GUIDs as they stand in the file.
const uint8_t GuidHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t GuidData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t GuidFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                        0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t GuidIndexes[][16] = {
    {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB}, // simple
    {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE}, // index
    {0xF8, 0x03, 0xB1, 0xFE, 0xAD, 0x12, 0x64, 0x4C, 0x84, 0x0F, 0x2A, 0x1D, 0x2F, 0x7A, 0xD4, 0x8C}, // media object
    {0xD0, 0x3F, 0xB7, 0x3C, 0x4A, 0x0C, 0x03, 0x48, 0x95, 0x3D, 0xED, 0xF7, 0xB6, 0x22, 0x8F, 0x0C}, // timecode
};

bool Same(const uint8_t* b, const uint8_t* guid) { return std::memcmp(b, guid, 16) == 0; }

bool IndexGuid(const uint8_t* b)
{
    for (const auto& g : GuidIndexes)
        if (Same(b, g))
            return true;
    return false;
}

constexpr size_t ObjectHeader = 24;    // GUID and 64-bit size
constexpr size_t HeaderObject = 30;    // plus child count and two reserved bytes
constexpr size_t DataObject = 50;      // plus file ID, packet count, reserved
constexpr size_t FilePropertiesLength = 104;

class TAsfWalker final : public TPieceWalker {
public:
    std::unique_ptr<TStructureWalker> Clone() const override { return std::make_unique<TAsfWalker>(*this); }
    TAsfWalker() : TPieceWalker(HeaderObject) {}

    uint64_t DeclaredEnd() const override { return std::max(fileSize_, TPieceWalker::DeclaredEnd()); }

protected:
    void OnBytes(uint64_t At, const uint8_t* b, size_t n) override
    {
        uint64_t end = 0;
        if (phase_ == Start) {
            if (!Same(b, GuidHeader) || !ObjectEnd(At, b, HeaderObject, &end))
                return Break(At);
            headerEnd_ = end;
            phase_ = InHeader;
            return Expect(At + HeaderObject);
        }
        if (phase_ == InHeader) {
            if (!ObjectEnd(At, b, ObjectHeader, &end) || end > headerEnd_)
                return Break(At);
            if (Same(b, GuidFileProperties) && !properties_) {
                if (end - At < FilePropertiesLength)
                    return Break(At);
                if (n < FilePropertiesLength)
                    return Need(FilePropertiesLength);
                properties_ = true;
                const bool broadcast = (Le32(b + 88) & 1) != 0;
                const uint64_t size = Le64(b + 40);
                if (!broadcast && size != 0) {
                    if (size < headerEnd_ || size > SaneSize)
                        return Break(At);
                    fileSize_ = size;
                }
            }
            if (end == headerEnd_) {
                if (!properties_)
                    return Break(At);
                phase_ = DataNext;
            }
            return Expect(end);
        }
        const Verdict v = Judge(At, b, n);
        if (v == NotHere)
            return Break(At);
        if (v == Over)
            return End(At);
        if (phase_ == AfterData && CompleteAt(At))
            OptionalFrom(At);
        ObjectEnd(At, b, ObjectHeader, &end);
        if (phase_ == DataNext && Le64(b + 16) == 0 && fileSize_ == 0)
            return GiveUp(); // a broadcast's data object of no stated size
        if (phase_ == DataNext && end - At < DataObject)
            return Break(At);
        phase_ = AfterData;
        Expect(end);
    }

    bool FitsAt(uint64_t At, const uint8_t* b, size_t n) const override
    {
        if (n < ObjectHeader || phase_ == Start)
            return false;
        uint64_t end = 0;
        if (phase_ == InHeader)
            return ObjectEnd(At, b, ObjectHeader, &end) && end <= headerEnd_;
        return Judge(At, b, n) == Fits;
    }

    bool CompleteAt(uint64_t At) const override
    {
        // Past the stated size only whole index objects were walked.
        return phase_ == AfterData && (fileSize_ == 0 || At >= fileSize_);
    }

private:
    enum TPhase : uint8_t { Start, InHeader, DataNext, AfterData };
    enum Verdict : uint8_t { Fits, NotHere, Over };

    // The end of the object at At, whose smallest size is Least.
    static bool ObjectEnd(uint64_t At, const uint8_t* b, uint64_t Least, uint64_t* End)
    {
        const uint64_t size = Le64(b + 16);
        return size >= Least && size <= SaneSize && Add(At, size, *End);
    }

    // An object after the header: the Data object first, index objects after it.
    Verdict Judge(uint64_t At, const uint8_t* b, size_t n) const
    {
        if (n < ObjectHeader)
            return NotHere;
        const bool past = fileSize_ != 0 && At >= fileSize_;
        if (past && phase_ != AfterData)
            return NotHere;
        const bool known = phase_ == DataNext ? Same(b, GuidData) : IndexGuid(b);
        if (phase_ == DataNext && Same(b, GuidData) && Le64(b + 16) == 0 && fileSize_ == 0)
            return Fits;
        uint64_t end = 0;
        if (known && ObjectEnd(At, b, ObjectHeader, &end) && (fileSize_ == 0 || past || end <= fileSize_))
            return Fits;
        // Past the stated size, or without one, the file ends at the first
        // object that is no index.
        return phase_ == AfterData && (fileSize_ == 0 || past) ? Over : NotHere;
    }

    void Expect(uint64_t Next) { GoTo(Next, ObjectHeader); }

    TPhase phase_ = Start;
    uint64_t headerEnd_ = 0;
    uint64_t fileSize_ = 0; // 0: not stated
    bool properties_ = false;
};

} // namespace

std::unique_ptr<TStructureWalker> MakeAsfWalker() { return std::make_unique<TAsfWalker>(); }
