// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the repair reads of H.264 and H.265 units: the configuration record
// of the sample description (length size, parameter sets), the sequence
// parameters that slice headers depend on, and the start of each slice
// header, from which the order of presentation follows.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace repair {

// The length size and parameter sets of an avcC or hvcC record.
struct TNalConfig {
    uint8_t LengthSize = 4;
    std::vector<std::string> ParameterSets; // units with their headers
};
bool ParseAvcConfig(const std::string& avcC, TNalConfig& config);
bool ParseHevcConfig(const std::string& hvcC, TNalConfig& config);

struct TAvcSps {
    uint32_t Id = 0;
    bool SeparateColourPlane = false;
    uint32_t Log2MaxFrameNum = 4;
    uint32_t PocType = 0;
    uint32_t Log2MaxPocLsb = 4;
    bool FrameMbsOnly = true;
    uint32_t Width = 0, Height = 0; // in pixels, before cropping
};

struct TAvcSlice {
    bool Hevc = false;
    uint8_t TemporalId = 0; // H.265
    uint8_t NalType = 0;
    uint8_t RefIdc = 0;
    uint32_t FirstMb = 0;
    uint32_t SliceType = 0;
    uint32_t PpsId = 0;
    uint32_t FrameNum = 0;
    uint32_t PocLsb = 0;
    uint32_t PocType = 0;
    uint32_t Log2MaxPocLsb = 4;
    bool Field = false;
};

// Parameter sets seen so far, by id, and slice headers read with them.
class TAvcParameters {
public:
    // Takes an SPS (type 7) or PPS (type 8) unit, header included. false: unreadable.
    bool Add(const uint8_t* unit, size_t size);
    // Reads the start of a slice header (unit types 1 and 5, header
    // included). false: unreadable, or it names parameter sets not seen.
    bool ReadSlice(const uint8_t* unit, size_t size, TAvcSlice& slice) const;
    // The frame size the first SPS gives; false when none is known.
    bool FrameSize(uint32_t& width, uint32_t& height) const;
    bool Empty() const { return sps_.empty(); }

private:
    std::map<uint32_t, TAvcSps> sps_;
    std::map<uint32_t, uint32_t> pps_; // PPS id -> SPS id
};

// The same for H.265: the SPS values the start of a slice header needs, and
// which PPS belongs to which SPS.
class THevcParameters {
public:
    // Takes an SPS (type 33) or PPS (type 34) unit, header included. false: unreadable.
    bool Add(const uint8_t* unit, size_t size);
    // Reads the start of the first slice segment header of a picture (unit
    // types 0..21, header included).
    bool ReadSlice(const uint8_t* unit, size_t size, TAvcSlice& slice) const;

private:
    struct TSps {
        bool SeparateColourPlane = false;
        uint32_t Log2MaxPocLsb = 4;
    };
    struct TPps {
        uint32_t SpsId = 0;
        bool OutputFlagPresent = false;
        uint32_t ExtraBits = 0;
    };
    std::map<uint32_t, TSps> sps_;
    std::map<uint32_t, TPps> pps_;
};

// The frame size of an H.264 SPS unit (header included).
bool AvcSpsFrameSize(const uint8_t* unit, size_t size, uint32_t& width, uint32_t& height);

// Picture order counts of H.264 (order type 0) and H.265 pictures in
// decoding order, and from them each picture's place in presentation order.
class TAvcPictureOrder {
public:
    void Add(const TAvcSlice& slice);
    // Composition offsets in frames (each >= 0) for the pictures added, and
    // the delay of the first picture shown; false when the order could not be
    // told (then pictures are shown in decoding order).
    bool Offsets(std::vector<int32_t>& offsets, int32_t& delay) const;

private:
    struct TPicture {
        int64_t Poc;
        uint32_t Period; // pictures of one period reset the count together (an IDR starts one)
    };
    std::vector<TPicture> pictures_;
    int64_t prevMsb_ = 0;
    uint32_t prevLsb_ = 0;
    uint32_t period_ = 0;
    bool unknown_ = false;
    bool started_ = false; // H.265: a picture that starts decoding was seen
};

} // namespace repair
