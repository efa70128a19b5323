// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What ffprobe and ffmpeg tell about a recording, for judging a repair
// independently of the repair's own reading.
#include <cstdint>
#include <string>
#include <vector>

// Runs a shell command; its standard output, and its exit status in `status`.
std::string RunCommand(const std::string& command, int* status = nullptr);
bool ToolPresent(const std::string& tool);

struct TPacketAt {
    uint64_t Pos = 0;
    uint64_t Size = 0;
};
// The packets of the first video stream as ffprobe lists them (file offset
// and size), in file order.
std::vector<TPacketAt> VideoPackets(const std::string& path);
// The presentation and decoding times of the first video stream's packets, as text lines.
std::vector<std::string> VideoTimes(const std::string& path);
// Each decoded picture of the first video stream: when it is shown and its
// hash (ffmpeg's framemd5), as "pts hash".
std::vector<std::string> DecodedPictures(const std::string& path);
// The first audio stream decoded to 16-bit mono samples; empty when none.
std::string DecodedAudio(const std::string& path);
// Whether ffprobe opens the file and finds a video stream in it.
bool ProbeOpens(const std::string& path);

// How many video packets of the original lie whole, in order, in the bytes
// of the cut recording (each looked for after the one before).
size_t PicturesWhollyIn(const std::string& original, const std::string& cut);

// The offset of the first top-level box of that type in an ISO file; 0 when none.
uint64_t TopBoxOffset(const std::string& path, const char* type);
