// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Real recordings for the repair, made at test time by ffmpeg and GStreamer
// in four takes each: the full recording; a sibling made with the same
// settings (other picture, other tone, other length); a long one; and one
// whose recorder was killed while it recorded in real time. They are made
// once per build and shared by the test processes whose programs name the
// same folder (CORVALEN_RECORDING_CACHE; see tests/structure/RecordingCache.h).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "repair/Repair.h"

enum class TKind { Ffmpeg, Gstreamer };

struct TCase {
    const char* Name; // also the file name of the recording
    TKind Kind;
    repair::TContainer Container;
    bool Reordered; // H.264 / H.265 with pictures shown in another order than decoded
    // ffmpeg: picture size and rate, video and audio encoder options, audio rate.
    // GStreamer: video encoder, audio encoder, muxer.
    const char* A;
    const char* B;
    const char* C;
    const char* D;
};

// Every case, in a fixed order.
const std::vector<TCase>& Cases();
// The case of that name; null when there is none.
const TCase* FindCase(const std::string& name);

enum class TTake { Full, Sibling, Long, Killed };

// The paths of the takes, in the order asked for; the ones no earlier test
// process made are made at once. An empty path for a take not made.
std::vector<std::string> Takes(const TCase& c, std::initializer_list<TTake> takes);
std::vector<std::string> Takes(const std::vector<std::pair<const TCase*, TTake>>& takes);

// Whether ffmpeg, ffprobe and (for GStreamer's cases) gst-launch-1.0 are installed.
bool ToolsFor(const TCase& c);

// Where the index of a finished recording begins: the cut point.
uint64_t IndexOffset(const TCase& c, const std::string& full);
