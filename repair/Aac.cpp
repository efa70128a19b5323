// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/Aac.h"

#include "repair/Bytes.h"

namespace repair {

namespace {

// Holds the highest number of scale factor bands for each sampling frequency index 0-12.
// ParseAacConfig keeps the index within these 13 entries.
constexpr uint8_t BandsLong[13] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40, 40};
constexpr uint8_t BandsShort[13] = {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15};

// These are the 3-bit ids of the syntactic elements.
enum : uint32_t { Sce = 0, Cpe = 1, Cce = 2, Lfe = 3, Dse = 4, Pce = 5, Fil = 6, End = 7 };

// Holds the window layout. Groups stays 1 for a long window.
struct TIcsInfo {
    bool Short = false;
    uint32_t MaxSfb = 0;
    uint32_t Groups = 1;
};

bool ReadIcsInfo(TBitReader& r, const TAacInfo& info, TIcsInfo& ics)
{
    // A set reserved bit cannot start a real frame.
    if (r.Read(1) != 0) // reserved
        return false;
    const uint32_t sequence = r.Read(2);
    r.Skip(1); // window shape
    ics.Short = sequence == 2;
    if (ics.Short) {
        ics.MaxSfb = r.Read(4);
        const uint32_t grouping = r.Read(7);
        ics.Groups = 1;
        // Each clear grouping bit starts a new group. For example, 0x7F gives 1 group and 0 gives
        // 8.
        for (int bit = 6; bit >= 0; --bit)
            if (!((grouping >> bit) & 1))
                ++ics.Groups;
        return !r.Failed() && ics.MaxSfb <= info.BandsShort;
    }
    ics.MaxSfb = r.Read(6);
    if (r.Failed() || ics.MaxSfb > info.BandsLong)
        return false;
    if (r.Read(1)) {
        // Prediction data exists only in the Main and LTP kinds.
        return info.ObjectType == 1 || info.ObjectType == 4;
    }
    return !r.Failed();
}

// The section layout of one channel: runs of code books that must cover
// exactly the bands declared, in each window group.
bool ReadSections(TBitReader& r, const TIcsInfo& ics, bool intensityAllowed)
{
    // Section lengths use 3 bits for short windows and 5 bits for long ones. The all-ones value
    // means another length field follows. For example, long fields of 31 and then 4 give 35.
    const unsigned bits = ics.Short ? 3 : 5;
    const uint32_t escape = (1u << bits) - 1;
    for (uint32_t g = 0; g < ics.Groups; ++g) {
        uint32_t k = 0;
        while (k < ics.MaxSfb) {
            const uint32_t book = r.Read(4);
            // Book 12 is reserved. Books 14 and 15 are intensity books, refused unless allowed.
            if (book == 12 || (!intensityAllowed && book >= 14))
                return false;
            uint32_t length = 0;
            uint32_t increment;
            do {
                increment = r.Read(bits);
                length += increment;
                if (r.Failed() || length > ics.MaxSfb)
                    return false;
            } while (increment == escape);
            // A zero-length section would never advance k.
            if (length == 0)
                return false;
            k += length;
            // The sections must land exactly on MaxSfb, or the layout is rejected.
            if (k > ics.MaxSfb)
                return false;
        }
    }
    return !r.Failed();
}

bool ReadChannel(TBitReader& r, const TAacInfo& info, bool common, const TIcsInfo* shared, TAacHead* head)
{
    const uint32_t gain = r.Read(8);
    TIcsInfo ics;
    if (common)
        ics = *shared;
    else if (!ReadIcsInfo(r, info, ics))
        return false;
    if (head) {
        head->Gain = static_cast<uint8_t>(gain);
        head->Short = ics.Short;
        head->MaxSfb = static_cast<uint8_t>(ics.MaxSfb);
    }
    // Intensity books are never accepted here, because every call passes false.
    return ReadSections(r, ics, false);
}

} // namespace

bool ParseAacConfig(const std::string& config, TAacInfo& info)
{
    TBitReader r(reinterpret_cast<const uint8_t*>(config.data()), config.size());
    uint32_t type = r.Read(5);
    // Type 31 escapes to 32 plus six more bits.
    if (type == 31)
        type = 32 + r.Read(6);
    uint32_t frequency = r.Read(4);
    if (frequency == 15) {
        const uint32_t hz = r.Read(24);
        static const uint32_t Rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                           22050, 16000, 12000, 11025, 8000,  7350};
        frequency = 12;
        for (uint32_t i = 0; i < 13; ++i)
            if (hz >= Rates[i] - Rates[i] / 16) {
                frequency = i;
                break;
            }
    }
    const uint32_t channels = r.Read(4);
    // Indices 13 and 14 and channel configurations above 7 are refused.
    if (r.Failed() || frequency > 12 || channels > 7)
        return false;
    // The kinds whose frames are plain raw data blocks; SBR and PS ride in
    // fill elements of an AAC-LC core.
    if (type != 1 && type != 2 && type != 4 && type != 5 && type != 29)
        return false;
    // SBR (5) and PS (29) are recorded as their AAC-LC core (2).
    info.ObjectType = static_cast<uint8_t>(type == 5 || type == 29 ? 2 : type);
    info.FrequencyIndex = static_cast<uint8_t>(frequency);
    info.ChannelConfig = static_cast<uint8_t>(channels);
    info.BandsLong = BandsLong[frequency];
    info.BandsShort = BandsShort[frequency];
    return true;
}

bool AacFrameStarts(const uint8_t* p, size_t n, const TAacInfo& info, TAacHead* head)
{
    TBitReader r(p, n);
    for (int element = 0; element < 8; ++element) {
        const uint32_t id = r.Read(3);
        if (r.Failed())
            return false;
        if (head && element == 0)
            head->Lead = static_cast<uint8_t>(id);
        if (id == Fil) {
            uint32_t count = r.Read(4);
            // A count of 15 escapes: 15 + next8 - 1. For example, 15 + 20 - 1 gives 34 bytes.
            if (count == 15)
                count += r.Read(8) - 1;
            r.Skip(uint64_t(count) * 8);
            continue;
        }
        if (id == Dse) {
            r.Skip(4);
            const bool align = r.Flag();
            uint32_t count = r.Read(8);
            if (count == 255)
                count += r.Read(8);
            // Alignment counts from p, which is taken as the frame's first byte.
            if (align)
                r.AlignToByte();
            r.Skip(uint64_t(count) * 8);
            continue;
        }
        const uint32_t tag = r.Read(4);
        if (r.Failed())
            return false;
        // The first channel element the configuration calls for.
        const uint8_t c = info.ChannelConfig;
        if (c == 1 && id != Sce)
            return false;
        if (c == 2 && id != Cpe)
            return false;
        // END, CCE and PCE never pass these checks, so any of them before a channel element
        // rejects the bytes.
        if (c >= 3 && id != Sce && id != Cpe)
            return false;
        if (c == 0 && id != Sce && id != Cpe && id != Lfe)
            return false;
        // Puts the id in the high bits and the tag in the low four. For example, a CPE with tag 0
        // gives 0x10.
        if (head)
            head->Element = static_cast<uint8_t>(id << 4 | tag);
        if (id == Sce || id == Lfe)
            return ReadChannel(r, info, false, nullptr, head);
        // A channel pair: possibly one window layout for both.
        if (!r.Flag())
            return ReadChannel(r, info, false, nullptr, head);
        TIcsInfo ics;
        if (!ReadIcsInfo(r, info, ics))
            return false;
        const uint32_t ms = r.Read(2);
        if (ms == 3)
            return false;
        // Skips the mid/side mask, one bit for each band in each group.
        if (ms == 1)
            r.Skip(uint64_t(ics.Groups) * ics.MaxSfb);
        return ReadChannel(r, info, true, &ics, head);
    }
    // Eight fill or data elements with no channel element after them do not count as a frame
    // start.
    return false;
}

bool AacFrameEnds(const uint8_t* end)
{
    // The caller must keep the two bytes before end readable.
    const uint32_t v = uint32_t(end[-2]) << 8 | end[-1];
    if (v == 0)
        return false;
    unsigned zeros = 0;
    while (!((v >> zeros) & 1))
        ++zeros;
    // Needs fewer than eight zero padding bits, then the END id 111. For example, bytes 0x03 0x80
    // have 7 zeros and then 111, which is true.
    return zeros <= 7 && ((v >> zeros) & 7) == 7;
}

} // namespace repair
