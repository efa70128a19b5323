// SPDX-License-Identifier: GPL-3.0-or-later
// ISO base media files (MP4, MOV, 3GP, M4A, HEIC, CR3 ...): a chain of
// top-level boxes, each with a 32-bit size or, when that size is 1, a 64-bit
// one after the type. The file ends where the next top-level box is not a
// plausible box, provided the boxes seen make a whole file: a file-type box
// (or an old QuickTime first box), a movie or meta box, and the media data.
// A box of size 0 runs to the end of the file, which is then not known here.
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

class TIsoBmffWalker final : public TPieceWalker {
public:
    std::unique_ptr<TStructureWalker> Clone() const override { return std::make_unique<TIsoBmffWalker>(*this); }
    TIsoBmffWalker() : TPieceWalker(8) {}

protected:
    void OnBytes(uint64_t At, const uint8_t* b, size_t n) override
    {
        const Verdict v = Judge(At, b, n);
        if (v.Kind == Verdict::More)
            return Need(16);
        if (v.Kind == Verdict::ToTheEnd)
            return GiveUp();
        if (v.Kind == Verdict::NotABox)
            return Whole() ? End(At) : Break(At);
        if (boxes_ == 0 && !Is4(b + 4, "ftyp") && !KnownFirstBox(b + 4))
            return Break(At);
        ++boxes_;
        if (Is4(b + 4, "moov") || Is4(b + 4, "meta"))
            movie_ = true;
        else if (Is4(b + 4, "mdat"))
            media_ = true;
        GoTo(v.End, 8);
    }

    bool FitsAt(uint64_t At, const uint8_t* b, size_t n) const override
    {
        // Only the boxes known at the top level are taken for what must follow.
        if (n < 8 || !KnownTopBox(b + 4))
            return false;
        const Verdict v = Judge(At, b, n);
        return v.Kind == Verdict::Box || v.Kind == Verdict::ToTheEnd ||
            (v.Kind == Verdict::More && n >= 16 && Judge(At, b, 16).Kind == Verdict::Box);
    }

    bool CompleteAt(uint64_t) const override { return Whole(); }

private:
    struct Verdict {
        enum Kinds { Box, More, ToTheEnd, NotABox } Kind;
        uint64_t End = 0;
    };

    bool Whole() const { return boxes_ > 0 && movie_ && media_; }

    // Reads the box header b[0..n) at At: n is 8, or 16 for a 64-bit size.
    Verdict Judge(uint64_t At, const uint8_t* b, size_t n) const
    {
        const uint8_t* type = b + 4;
        if (!Printable4(type))
            return {Verdict::NotABox};
        // A second file-type box is the start of another file; once the file
        // is whole, only the boxes known at the top level may go on.
        if (Is4(type, "ftyp") ? boxes_ > 0 : Whole() && !KnownTopBox(type))
            return {Verdict::NotABox};
        uint64_t size = Be32(b);
        if (size == 0)
            return {boxes_ > 0 ? Verdict::ToTheEnd : Verdict::NotABox};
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
        return {Verdict::Box, end};
    }

    uint64_t boxes_ = 0;
    bool movie_ = false; // a movie or meta box
    bool media_ = false; // a media data box
};

} // namespace

std::unique_ptr<TStructureWalker> MakeIsoBmffWalker() { return std::make_unique<TIsoBmffWalker>(); }
