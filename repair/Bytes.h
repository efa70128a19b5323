// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading and writing the fixed-width numbers of the containers, and a bit
// reader for codec headers. Every read is checked against the bytes given:
// a header cut short reads as a failure, never past its end.
#include <cstddef>
#include <cstdint>
#include <string>

namespace repair {

inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t Be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void PutBe64(uint8_t* p, uint64_t v)
{
    PutBe32(p, uint32_t(v >> 32));
    PutBe32(p + 4, uint32_t(v));
}
inline void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// A four-character code as the number its bytes make, big-endian.
constexpr uint32_t Fourcc(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
        uint32_t(uint8_t(s[3]));
}
std::string FourccText(uint32_t code);

// Appends big-endian numbers to a byte string.
inline void AppendBe16(std::string& s, uint16_t v)
{
    s += char(v >> 8);
    s += char(v);
}
inline void AppendBe32(std::string& s, uint32_t v)
{
    s += char(v >> 24);
    s += char(v >> 16);
    s += char(v >> 8);
    s += char(v);
}
inline void AppendBe64(std::string& s, uint64_t v)
{
    AppendBe32(s, uint32_t(v >> 32));
    AppendBe32(s, uint32_t(v));
}
inline void AppendLe32(std::string& s, uint32_t v)
{
    s += char(v);
    s += char(v >> 8);
    s += char(v >> 16);
    s += char(v >> 24);
}

// Bits of a codec header, most significant first. A read past the end sets
// Failed() and gives 0; callers check Failed() once after a run of reads.
class TBitReader {
public:
    TBitReader(const uint8_t* data, size_t size) : data_(data), bits_(uint64_t(size) * 8) {}

    uint32_t Read(unsigned n)
    {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (pos_ >= bits_) {
                failed_ = true;
                return 0;
            }
            v = v << 1 | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
            ++pos_;
        }
        return v;
    }
    bool Flag() { return Read(1) != 0; }
    void Skip(uint64_t n)
    {
        if (n > bits_ - pos_) {
            failed_ = true;
            pos_ = bits_;
        } else {
            pos_ += n;
        }
    }
    void AlignToByte() { Skip((8 - (pos_ & 7)) & 7); }
    // Exp-Golomb codes of H.264 and H.265; values beyond 32 bits fail.
    uint32_t Ue()
    {
        unsigned zeros = 0;
        while (Read(1) == 0) {
            if (failed_ || ++zeros > 31) {
                failed_ = true;
                return 0;
            }
        }
        if (zeros == 0)
            return 0;
        return ((1u << zeros) - 1) + Read(zeros);
    }
    int32_t Se()
    {
        const uint32_t k = Ue();
        return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }
    bool Failed() const { return failed_; }
    uint64_t Position() const { return pos_; }
    uint64_t Left() const { return bits_ - pos_; }

private:
    const uint8_t* data_;
    uint64_t bits_;
    uint64_t pos_ = 0;
    bool failed_ = false;
};

// The payload of an H.264/H.265 unit with its emulation-prevention bytes
// (00 00 03) taken out, at most `max` bytes of it.
std::string Unescape(const uint8_t* data, size_t size, size_t max);

// a + b, false when it would not fit.
inline bool AddChecked(uint64_t a, uint64_t b, uint64_t& out)
{
    if (b > UINT64_MAX - a)
        return false;
    out = a + b;
    return true;
}

} // namespace repair
