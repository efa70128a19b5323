// SPDX-License-Identifier: GPL-3.0-or-later
// PNG walker: the 8-byte signature, then chunks (32-bit length, 4-letter
// type, data, CRC-32 of type and data) from IHDR up to IEND. Each chunk's CRC
// is worked out as its bytes pass, so a chunk whose bytes were replaced is
// found even when its length and the next header look right.
//
// Bytes that could not be read are passed over inside a chunk's data; that
// chunk's CRC then cannot be checked.
#include <algorithm>
#include <cstring>

#include "structure/Families.h"

namespace {

const uint8_t Signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t MaxChunkLength = 0x7FFFFFFF;

// CRC-32 eight bytes at a time ("slicing by 8"): table k gives the CRC of a
// byte followed by k zero bytes, so eight lookups fold eight bytes at once.
// Chunk data is most of a PNG's bytes, and this is what a sector of it costs.
struct TCrcTable {
    uint32_t v[8][256];
    TCrcTable()
    {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            v[0][n] = c;
        }
        for (uint32_t n = 0; n < 256; ++n)
            for (int k = 1; k < 8; ++k)
                v[k][n] = v[0][v[k - 1][n] & 0xFF] ^ (v[k - 1][n] >> 8);
    }
};

const TCrcTable CrcTable;

uint32_t CrcUpdate(uint32_t crc, const uint8_t* p, size_t n)
{
    const auto& t = CrcTable.v;
    for (; n >= 8; n -= 8, p += 8) {
        const uint32_t a = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        crc = t[7][a & 0xFF] ^ t[6][a >> 8 & 0xFF] ^ t[5][a >> 16 & 0xFF] ^ t[4][a >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^
              t[1][p[6]] ^ t[0][p[7]];
    }
    for (; n > 0; --n, ++p)
        crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool IsLetter(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A chunk header: a length PNG allows and a type of four letters.
bool PlausibleChunkHeader(const uint8_t* b, size_t size)
{
    return size >= 8 && Be32(b) <= MaxChunkLength && IsLetter(b[4]) && IsLetter(b[5]) && IsLetter(b[6]) &&
        IsLetter(b[7]);
}

class TPngWalker final : public TStructureWalker {
public:
    std::unique_ptr<TStructureWalker> Clone() const override { return std::make_unique<TPngWalker>(*this); }
    TWalkResult Skip(uint64_t Size) override
    {
        if (result_.State != TWalkState::Continues || Size == 0)
            return result_;
        if (state_ == TState::Data && left_ >= Size) {
            left_ -= Size;
            fed_ += Size;
            crcLost_ = true;
            if (left_ == 0) {
                state_ = TState::Crc;
                bufLen_ = 0;
            }
            return result_;
        }
        result_ = {TWalkState::Unknown, 0};
        return result_;
    }

    // The end of the chunk in progress.
    uint64_t DeclaredEnd() const override
    {
        if (state_ == TState::Data)
            return fed_ + left_ + 4;
        return state_ == TState::Crc ? fed_ + 4 - bufLen_ : 0;
    }
    TWalkResult Feed(const uint8_t* data, size_t size) override
    {
        size_t i = 0;
        while (i < size && result_.State == TWalkState::Continues) {
            if (state_ == TState::Data) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, size - i));
                crc_ = CrcUpdate(crc_, data + i, n);
                left_ -= n;
                fed_ += n;
                i += n;
                if (left_ == 0) {
                    state_ = TState::Crc;
                    bufLen_ = 0;
                }
                continue;
            }
            const size_t want = state_ == TState::Crc ? 4 : 8;
            const size_t n = std::min(size - i, want - bufLen_);
            std::memcpy(buf_ + bufLen_, data + i, n);
            bufLen_ += n;
            fed_ += n;
            i += n;
            if (bufLen_ == want)
                Step();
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
        if (result_.State != TWalkState::Continues || offset != fed_ || state_ == TState::Signature)
            return c;
        if (state_ == TState::Header) {
            if (bufLen_ == 0 && PlausibleChunkHeader(bytes, size))
                c.Kind = TClaim::Claimed;
            return c;
        }
        const uint64_t rest = (state_ == TState::Data ? left_ + 4 : 4 - bufLen_);
        if (iend_) {
            // The rest of IEND's CRC, which is always the same.
            static const uint8_t iendCrc[4] = {0xAE, 0x42, 0x60, 0x82};
            if (size >= rest && std::memcmp(bytes, iendCrc + (4 - rest), static_cast<size_t>(rest)) == 0)
                c.Kind = TClaim::Claimed;
            return c;
        }
        // Inside a chunk: the next chunk's header must follow its CRC.
        c.Kind = TClaim::CheckAhead;
        c.CheckAt = offset + rest;
        return c;
    }

    bool ConfirmAt(uint64_t, const uint8_t* bytes, size_t size) const override
    {
        return PlausibleChunkHeader(bytes, size);
    }

private:
    enum class TState : uint8_t { Signature, Header, Data, Crc };

    void Step()
    {
        const uint64_t start = fed_ - bufLen_;
        switch (state_) {
        case TState::Signature:
            if (std::memcmp(buf_, Signature, 8) != 0) {
                result_ = {TWalkState::Broken, 0};
                return;
            }
            state_ = TState::Header;
            break;
        case TState::Header: {
            const uint32_t length = Be32(buf_);
            const bool ihdr = std::memcmp(buf_ + 4, "IHDR", 4) == 0;
            iend_ = std::memcmp(buf_ + 4, "IEND", 4) == 0;
            if (!PlausibleChunkHeader(buf_, 8) || ihdr != first_ || (ihdr && length != 13) ||
                (iend_ && length != 0)) {
                result_ = {TWalkState::Broken, start};
                return;
            }
            first_ = false;
            crcLost_ = false;
            chunkAt_ = start;
            crc_ = CrcUpdate(0xFFFFFFFFu, buf_ + 4, 4);
            left_ = length;
            state_ = length > 0 ? TState::Data : TState::Crc;
            break;
        }
        case TState::Crc:
            if (!crcLost_ && Be32(buf_) != (crc_ ^ 0xFFFFFFFFu)) {
                result_ = {TWalkState::Broken, chunkAt_};
                return;
            }
            if (iend_) {
                result_ = {TWalkState::Ended, fed_};
                return;
            }
            state_ = TState::Header;
            break;
        case TState::Data:
            break;
        }
        bufLen_ = 0;
    }

    TWalkResult result_;
    TState state_ = TState::Signature;
    uint64_t fed_ = 0;
    uint8_t buf_[8] = {};
    size_t bufLen_ = 0;
    uint64_t left_ = 0;    // data bytes of the current chunk still to come
    uint64_t chunkAt_ = 0; // offset of the current chunk
    uint32_t crc_ = 0;
    bool first_ = true;    // the next chunk is the first (must be IHDR)
    bool iend_ = false;    // the current chunk is IEND
    bool crcLost_ = false; // some of the current chunk's data could not be read
};

} // namespace

std::unique_ptr<TStructureWalker> MakePngWalker()
{
    return std::make_unique<TPngWalker>();
}
