// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Telling raw AAC frames apart in a stretch of bytes. A raw frame carries no
// sync word and no length; what marks one is the start of its first channel
// element (element id, instance tag, the channel's header and a section
// layout that must add up to the bands it declares) and its end (the END
// element, then zero bits up to the next byte).
#include <cstddef>
#include <cstdint>
#include <string>

namespace repair {

struct TAacInfo {
    uint8_t ObjectType = 0;
    uint8_t FrequencyIndex = 0;
    uint8_t ChannelConfig = 0;
    uint8_t BandsLong = 51;  // scale factor bands of a long window at this rate
    uint8_t BandsShort = 15; // of a short window
};

// Reads an AudioSpecificConfig. false: not one of the AAC kinds whose raw
// frames this can tell apart.
bool ParseAacConfig(const std::string& config, TAacInfo& info);

// The head of a frame's first channel element.
struct TAacHead {
    uint8_t Lead = 0;    // id of the frame's very first element (a fill or data element may come first)
    uint8_t Element = 0; // id and tag (7 bits)
    uint8_t Gain = 0;    // global gain of its first channel
    bool Short = false;  // eight short windows
    uint8_t MaxSfb = 0;  // scale factor bands it codes
};

// Whether a raw frame can begin with the bytes p[0..n); `head`, when given,
// receives its first channel element's head.
bool AacFrameStarts(const uint8_t* p, size_t n, const TAacInfo& info, TAacHead* head = nullptr);

// Whether a raw frame can end just before `end`: the two bytes before it end
// with the END element and its zero padding.
bool AacFrameEnds(const uint8_t* end);

} // namespace repair
