// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/Avc.h"

#include <algorithm>

#include "repair/Bytes.h"

namespace repair {

namespace {

// Reads `count` sets, each a 16-bit big-endian length followed by that many bytes, appending each
// to `sets` and moving `p` past it. It returns false as soon as a length or its bytes would run
// past `end`; the sets already read stay in `sets`.
bool ReadSets(const uint8_t*& p, const uint8_t* end, size_t count, std::vector<std::string>& sets)
{
    for (size_t i = 0; i < count; ++i) {
        if (end - p < 2)
            return false;
        const size_t n = Be16(p);
        p += 2;
        if (size_t(end - p) < n)
            return false;
        sets.emplace_back(reinterpret_cast<const char*>(p), n);
        p += n;
    }
    return true;
}

// Skips a scaling list of an SPS.
void SkipScalingList(TBitReader& r, int size)
{
    // Each entry is coded as a signed delta from the previous value, modulo 256. Once a value
    // comes out as 0, the rest of the list repeats the last value and no more deltas are read. For
    // example, last 8 and delta -8 give next 0, and every later entry keeps 8.
    int last = 8, next = 8;
    for (int j = 0; j < size && !r.Failed(); ++j) {
        if (next != 0) {
            const int32_t delta = r.Se();
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

bool ParseSps(const uint8_t* unit, size_t size, TAvcSps& sps)
{
    // The unit's first byte is its header. Its low five bits give the type, which is 7 for an SPS,
    // and the bit reader starts after it.
    if (size < 4 || (unit[0] & 0x1F) != 7)
        return false;
    const std::string raw = Unescape(unit + 1, size - 1, 512);
    TBitReader r(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    const uint32_t profile = r.Read(8);
    r.Skip(16); // constraint flags, level
    sps.Id = r.Ue();
    if (sps.Id > 31)
        return false;
    uint32_t chroma = 1;
    // Only these profiles code the chroma format, bit depths and scaling lists. Every other
    // profile keeps chroma format 1 (4:2:0).
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138:
    case 139: case 134: case 135: {
        chroma = r.Ue();
        if (chroma > 3)
            return false;
        if (chroma == 3)
            sps.SeparateColourPlane = r.Flag();
        r.Ue(); // bit depth luma
        r.Ue(); // bit depth chroma
        // qpprime_y_zero_transform_bypass_flag, then seq_scaling_matrix_present_flag.
        r.Skip(1);
        if (r.Flag()) {
            // Chroma format 3 has twelve scaling lists and the others have eight. The first six
            // are 4x4 (16 entries) and the rest are 8x8 (64).
            for (int i = 0; i < (chroma == 3 ? 12 : 8); ++i)
                if (r.Flag())
                    SkipScalingList(r, i < 6 ? 16 : 64);
        }
        break;
    }
    default:
        break;
    }
    // Both lengths are coded minus 4. Values above 16 mean the bits are not a real SPS.
    sps.Log2MaxFrameNum = r.Ue() + 4;
    sps.PocType = r.Ue();
    if (sps.Log2MaxFrameNum > 16 || sps.PocType > 2)
        return false;
    if (sps.PocType == 0) {
        sps.Log2MaxPocLsb = r.Ue() + 4;
        if (sps.Log2MaxPocLsb > 16)
            return false;
    } else if (sps.PocType == 1) {
        // Order type 1: the always-zero flag, two offsets, then a cycle of offsets, all skipped.
        // Capping the cycle at 255 bounds the loop.
        r.Skip(1);
        r.Se();
        r.Se();
        const uint32_t cycle = r.Ue();
        if (cycle > 255)
            return false;
        for (uint32_t i = 0; i < cycle; ++i)
            r.Se();
    }
    // max_num_ref_frames, then the gaps-in-frame_num flag.
    r.Ue(); // reference frames
    r.Skip(1);
    const uint32_t widthMbs = r.Ue() + 1;
    // Height is in map units, which are two macroblocks tall when fields are coded, hence the
    // doubling below. For example, 120 x 68 macroblocks give 1920 x 1088 before cropping.
    const uint32_t heightUnits = r.Ue() + 1;
    sps.FrameMbsOnly = r.Flag();
    if (widthMbs > 1024 || heightUnits > 1024)
        return false;
    sps.Width = widthMbs * 16;
    sps.Height = heightUnits * 16 * (sps.FrameMbsOnly ? 1 : 2);
    // mb_adaptive_frame_field_flag is present only when fields may be coded.
    if (!sps.FrameMbsOnly)
        r.Skip(1);
    // direct_8x8_inference_flag, then the cropping flag.
    r.Skip(1);
    if (r.Flag()) {
        // Cropping, in units of chroma samples.
        const uint32_t left = r.Ue(), right = r.Ue(), top = r.Ue(), bottom = r.Ue();
        // A crop unit is 2x2 pixels for 4:2:0, 2x1 for 4:2:2 and 1x1 for 4:4:4 or separate planes,
        // with its height doubled for fields. For example, progressive 4:2:0 at 1088 rows with a
        // bottom offset of 4 loses 8 rows and gives 1080.
        const bool subX = !sps.SeparateColourPlane && (chroma == 1 || chroma == 2);
        const bool subY = !sps.SeparateColourPlane && chroma == 1;
        const uint32_t unitX = subX ? 2 : 1;
        const uint32_t unitY = (subY ? 2 : 1) * (sps.FrameMbsOnly ? 1 : 2);
        const uint64_t cropX = uint64_t(left + right) * unitX, cropY = uint64_t(top + bottom) * unitY;
        // A crop that removes the whole picture is refused, which keeps both sizes positive and
        // keeps the subtraction from wrapping.
        if (cropX >= sps.Width || cropY >= sps.Height)
            return false;
        sps.Width -= static_cast<uint32_t>(cropX);
        sps.Height -= static_cast<uint32_t>(cropY);
    }
    // A read past the end of the unescaped bytes fails the whole SPS, even though fields were
    // already stored in `sps`.
    return !r.Failed();
}

} // namespace

// avcC: version 1 at byte 0, the length size minus one in the low 2 bits of byte 4, and the SPS
// count in the low 5 bits of byte 5. The SPS units come next, then a PPS count byte and the PPS
// units. All of them land in one vector, SPS first.
bool ParseAvcConfig(const std::string& avcC, TNalConfig& config)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(avcC.data());
    const uint8_t* end = p + avcC.size();
    if (avcC.size() < 7 || p[0] != 1)
        return false;
    config.LengthSize = static_cast<uint8_t>((p[4] & 3) + 1);
    // Length sizes of 1, 2 and 4 are accepted; 3 is refused.
    if (config.LengthSize == 3)
        return false;
    const size_t sps = p[5] & 0x1F;
    p += 6;
    // `p >= end` makes sure the PPS count byte exists before it is read.
    if (!ReadSets(p, end, sps, config.ParameterSets) || p >= end)
        return false;
    const size_t pps = *p++;
    return ReadSets(p, end, pps, config.ParameterSets);
}

// hvcC: the length size is in byte 21 and the number of arrays in byte 22. Each array is a type
// byte and a 16-bit unit count, then the units. The array types are not kept, so every unit goes
// into ParameterSets.
bool ParseHevcConfig(const std::string& hvcC, TNalConfig& config)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(hvcC.data());
    const uint8_t* end = p + hvcC.size();
    if (hvcC.size() < 23)
        return false;
    config.LengthSize = static_cast<uint8_t>((p[21] & 3) + 1);
    if (config.LengthSize == 3)
        return false;
    const size_t arrays = p[22];
    p += 23;
    for (size_t i = 0; i < arrays; ++i) {
        if (end - p < 3)
            return false;
        const size_t n = Be16(p + 1);
        p += 3;
        if (!ReadSets(p, end, n, config.ParameterSets))
            return false;
    }
    return true;
}

bool AvcSpsFrameSize(const uint8_t* unit, size_t size, uint32_t& width, uint32_t& height)
{
    TAvcSps sps;
    if (!ParseSps(unit, size, sps))
        return false;
    width = sps.Width;
    height = sps.Height;
    return true;
}

bool TAvcParameters::Add(const uint8_t* unit, size_t size)
{
    if (size < 2)
        return false;
    const uint8_t type = unit[0] & 0x1F;
    if (type == 7) {
        TAvcSps sps;
        if (!ParseSps(unit, size, sps))
            return false;
        // A later SPS with the same id replaces the earlier one; the same holds for a PPS below.
        sps_[sps.Id] = sps;
        return true;
    }
    if (type == 8) {
        // A PPS is read only for its own id and its SPS id, which lie in its first bytes.
        const std::string raw = Unescape(unit + 1, size - 1, 16);
        TBitReader r(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
        const uint32_t id = r.Ue();
        const uint32_t spsId = r.Ue();
        if (r.Failed() || id > 255 || spsId > 31)
            return false;
        pps_[id] = spsId;
        return true;
    }
    return false;
}

bool TAvcParameters::ReadSlice(const uint8_t* unit, size_t size, TAvcSlice& slice) const
{
    if (size < 2)
        return false;
    slice.NalType = unit[0] & 0x1F;
    // nal_ref_idc is in bits 5 and 6. Zero means no other picture refers to this one, and
    // TAvcPictureOrder then does not carry its count forward.
    slice.RefIdc = (unit[0] >> 5) & 3;
    const std::string raw = Unescape(unit + 1, size - 1, 48);
    TBitReader r(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    slice.FirstMb = r.Ue();
    slice.SliceType = r.Ue();
    slice.PpsId = r.Ue();
    // Slice types 5..9 repeat 0..4, so anything above 9 is not a slice header.
    if (r.Failed() || slice.SliceType > 9)
        return false;
    const auto pps = pps_.find(slice.PpsId);
    if (pps == pps_.end())
        return false;
    const auto spsIt = sps_.find(pps->second);
    if (spsIt == sps_.end())
        return false;
    const TAvcSps& sps = spsIt->second;
    // colour_plane_id, two bits.
    if (sps.SeparateColourPlane)
        r.Skip(2);
    // frame_num takes the SPS's width in bits; field_pic_flag and bottom_field_flag follow only
    // when fields may be coded.
    slice.FrameNum = r.Read(sps.Log2MaxFrameNum);
    if (!sps.FrameMbsOnly) {
        slice.Field = r.Flag();
        if (slice.Field)
            r.Skip(1);
    }
    // IDR units (type 5) carry idr_pic_id before the order count bits.
    if (slice.NalType == 5)
        r.Ue();
    slice.PocType = sps.PocType;
    slice.Log2MaxPocLsb = sps.Log2MaxPocLsb;
    if (sps.PocType == 0)
        slice.PocLsb = r.Read(sps.Log2MaxPocLsb);
    return !r.Failed();
}

bool TAvcParameters::FrameSize(uint32_t& width, uint32_t& height) const
{
    if (sps_.empty())
        return false;
    // std::map orders by key, so "first" means the SPS with the lowest id.
    width = sps_.begin()->second.Width;
    height = sps_.begin()->second.Height;
    return true;
}

bool THevcParameters::Add(const uint8_t* unit, size_t size)
{
    if (size < 4)
        return false;
    // The H.265 unit header is two bytes; the type is in bits 1..6 of the first.
    const uint8_t type = (unit[0] >> 1) & 0x3F;
    const std::string raw = Unescape(unit + 2, size - 2, 512);
    TBitReader r(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    if (type == 33) {
        r.Skip(4); // video parameter set id
        // sps_max_sub_layers_minus1, then the temporal id nesting flag.
        const uint32_t subLayers = r.Read(3);
        r.Skip(1);
        // profile_tier_level: the general part, then what each sub-layer adds.
        r.Skip(96);
        bool profile[8] = {}, level[8] = {};
        for (uint32_t i = 0; i < subLayers; ++i) {
            profile[i] = r.Flag();
            level[i] = r.Flag();
        }
        // With sub-layers present, the flag pairs are padded to eight with 2-bit reserved fields.
        // For example, a value of 2 reads 4 flag bits and then skips 12.
        if (subLayers > 0)
            r.Skip(2 * (8 - subLayers));
        for (uint32_t i = 0; i < subLayers; ++i)
            r.Skip((profile[i] ? 88 : 0) + (level[i] ? 8 : 0));
        const uint32_t id = r.Ue();
        TSps sps;
        const uint32_t chroma = r.Ue();
        if (chroma == 3)
            sps.SeparateColourPlane = r.Flag();
        r.Ue(); // width
        r.Ue(); // height
        // The conformance window offsets are skipped, because this class keeps no frame size.
        if (r.Flag()) {
            r.Ue();
            r.Ue();
            r.Ue();
            r.Ue();
        }
        r.Ue(); // bit depths
        r.Ue();
        sps.Log2MaxPocLsb = r.Ue() + 4;
        if (r.Failed() || id > 15 || chroma > 3 || sps.Log2MaxPocLsb > 16)
            return false;
        sps_[id] = sps;
        return true;
    }
    // From the PPS only the fields ReadSlice must step over are kept: output_flag_present_flag and
    // num_extra_slice_header_bits.
    if (type == 34) {
        const uint32_t id = r.Ue();
        TPps pps;
        pps.SpsId = r.Ue();
        r.Skip(1); // dependent slice segments
        pps.OutputFlagPresent = r.Flag();
        pps.ExtraBits = r.Read(3);
        if (r.Failed() || id > 63 || pps.SpsId > 15)
            return false;
        pps_[id] = pps;
        return true;
    }
    return false;
}

bool THevcParameters::ReadSlice(const uint8_t* unit, size_t size, TAvcSlice& slice) const
{
    if (size < 3)
        return false;
    slice.Hevc = true;
    slice.NalType = (unit[0] >> 1) & 0x3F;
    // nuh_temporal_id_plus1 is in the low 3 bits of the second header byte.
    slice.TemporalId = static_cast<uint8_t>((unit[1] & 7) - 1);
    const std::string raw = Unescape(unit + 2, size - 2, 48);
    TBitReader r(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    // Only the first segment of a picture is read, so each picture gives one TAvcSlice.
    if (!r.Flag())
        return false; // not the first slice segment of its picture
    // Random access units (16..23) carry no_output_of_prior_pics_flag here.
    if (slice.NalType >= 16 && slice.NalType <= 23)
        r.Skip(1);
    slice.PpsId = r.Ue();
    const auto pps = pps_.find(slice.PpsId);
    if (r.Failed() || pps == pps_.end())
        return false;
    const auto sps = sps_.find(pps->second.SpsId);
    if (sps == sps_.end())
        return false;
    r.Skip(pps->second.ExtraBits);
    slice.SliceType = r.Ue();
    if (pps->second.OutputFlagPresent)
        r.Skip(1);
    if (sps->second.SeparateColourPlane)
        r.Skip(2);
    slice.Log2MaxPocLsb = sps->second.Log2MaxPocLsb;
    // IDR units (19, 20) carry no order count bits; their count is taken as 0.
    slice.PocLsb = slice.NalType == 19 || slice.NalType == 20 ? 0 : r.Read(sps->second.Log2MaxPocLsb);
    return !r.Failed() && slice.SliceType <= 2;
}

void TAvcPictureOrder::Add(const TAvcSlice& slice)
{
    if (slice.Hevc) {
        // An IDR or BLA picture starts a new count, and so does the first
        // random access picture decoding starts with.
        const uint8_t t = slice.NalType;
        // BLA and IDR units (16..20) always restart the count. Any random access unit restarts it
        // when none was seen before, since there is no earlier count to continue from.
        const bool irap = t >= 16 && t <= 23;
        const bool restart = (t >= 16 && t <= 20) || (irap && !started_);
        started_ = started_ || irap;
        const int64_t maxLsb = int64_t(1) << slice.Log2MaxPocLsb;
        const int64_t lsb = slice.PocLsb;
        int64_t msb = 0;
        if (restart) {
            ++period_;
        } else if (lsb < prevLsb_ && int64_t(prevLsb_) - lsb >= maxLsb / 2) {
            msb = prevMsb_ + maxLsb;
        } else if (lsb > prevLsb_ && lsb - int64_t(prevLsb_) > maxLsb / 2) {
            msb = prevMsb_ - maxLsb;
        } else {
            msb = prevMsb_;
        }
        // The count the next picture's is derived from: of the last picture
        // of the lowest temporal layer that others may refer to.
        const bool subLayerNonReference = t < 16 && (t % 2) == 0;
        const bool leading = t >= 6 && t <= 9;
        if (slice.TemporalId == 0 && !subLayerNonReference && !leading) {
            prevMsb_ = msb;
            prevLsb_ = static_cast<uint32_t>(lsb);
        }
        pictures_.push_back({msb + lsb, period_});
        return;
    }
    // Only H.264 order type 0 without fields is followed. Other pictures mark the order unknown,
    // so Offsets fails, but a placeholder keeps the indices aligned.
    if (slice.PocType != 0 || slice.Field) {
        unknown_ = true;
        pictures_.push_back({0, period_});
        return;
    }
    if (slice.NalType == 5) {
        ++period_;
        prevMsb_ = 0;
        prevLsb_ = 0;
    }
    const int64_t maxLsb = int64_t(1) << slice.Log2MaxPocLsb;
    const int64_t lsb = slice.PocLsb;
    int64_t msb = prevMsb_;
    if (lsb < prevLsb_ && int64_t(prevLsb_) - lsb >= maxLsb / 2)
        msb = prevMsb_ + maxLsb;
    else if (lsb > prevLsb_ && lsb - int64_t(prevLsb_) > maxLsb / 2)
        msb = prevMsb_ - maxLsb;
    // Only pictures others may refer to become the base for the next count.
    if (slice.RefIdc != 0) {
        prevMsb_ = msb;
        prevLsb_ = static_cast<uint32_t>(lsb);
    }
    pictures_.push_back({msb + lsb, period_});
}

bool TAvcPictureOrder::Offsets(std::vector<int32_t>& offsets, int32_t& delay) const
{
    // On failure the offsets stay zero and delay 0, which means decoding order.
    offsets.assign(pictures_.size(), 0);
    delay = 0;
    if (unknown_ || pictures_.empty())
        return false;
    // The count grows by the same step from picture to picture shown (2
    // for frames, as most encoders count): the step is what the counts of
    // each period differ by at least.
    uint64_t step = 0;
    auto gcd = [](uint64_t a, uint64_t b) {
        while (b) {
            const uint64_t t = a % b;
            a = b;
            b = t;
        }
        return a;
    };
    // period_ only grows, so each period's pictures lie together in pictures_. The step is the gcd
    // of the gaps between distinct sorted counts across all periods. Counts 0, 4, 2, 8, 6 give
    // step 2; a single picture per period leaves 0, so 2 is used.
    for (size_t i = 0; i < pictures_.size();) {
        size_t j = i;
        std::vector<int64_t> counts;
        while (j < pictures_.size() && pictures_[j].Period == pictures_[i].Period)
            counts.push_back(pictures_[j++].Poc);
        std::sort(counts.begin(), counts.end());
        for (size_t k = 1; k < counts.size(); ++k)
            if (counts[k] != counts[k - 1])
                step = gcd(step, static_cast<uint64_t>(counts[k] - counts[k - 1]));
        i = j;
    }
    if (step == 0)
        step = 2;
    // Each picture's place in presentation: its period's first place, then
    // its count's distance from the period's least, in steps. Pictures the
    // data lacks (the end of a cut recording) leave their places empty.
    std::vector<int64_t> shown(pictures_.size());
    int64_t base = 0;
    for (size_t i = 0; i < pictures_.size();) {
        size_t j = i;
        int64_t least = INT64_MAX, most = INT64_MIN;
        while (j < pictures_.size() && pictures_[j].Period == pictures_[i].Period) {
            least = std::min(least, pictures_[j].Poc);
            most = std::max(most, pictures_[j].Poc);
            ++j;
        }
        // A period whose span in steps exceeds its picture count by more than 64 is taken as no
        // real order.
        if ((most - least) / int64_t(step) > int64_t(j - i) + 64)
            return false; // counts that no run of pictures makes
        for (size_t k = i; k < j; ++k)
            shown[k] = base + (pictures_[k].Poc - least) / int64_t(step);
        base += (most - least) / int64_t(step) + 1;
        i = j;
    }
    int64_t late = 0;
    // late is the most any picture is decoded ahead of its place. Adding it makes every offset >=
    // 0: places 0, 2, 1 give late 1 and offsets 1, 2, 0.
    for (size_t i = 0; i < pictures_.size(); ++i)
        late = std::max<int64_t>(late, int64_t(i) - shown[i]);
    if (late > 64)
        return false; // no real encoder holds pictures back that long
    delay = static_cast<int32_t>(late);
    for (size_t i = 0; i < pictures_.size(); ++i)
        offsets[i] = static_cast<int32_t>(shown[i] - int64_t(i) + late);
    return true;
}

} // namespace repair
