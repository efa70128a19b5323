// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Recordings for the decode check's tests, made once per build by ffmpeg and
// GStreamer (RecordingCache.h), and small helpers.
#include <string>

// The path of a recording by name; empty (the test then fails) when its
// tool could not make it. Names: "whole.mp4" (H.264, 320x240, 50 frames,
// 2 s, ffmpeg), "sound.mp4" (the same with AAC sound), "gst.mov" (MJPEG,
// 320x240, 30 frames, GStreamer's qtmux), "photo.jpg" (640x480), "photo.png"
// (200x400), "photo.tif" (64x48).
std::string Recording(const std::string& name);

// The width and height in a PNG file's header; 0x0 when it is not a PNG.
std::pair<int, int> PngSize(const std::string& path);

// A copy of Source at Target with the bytes from From (a fraction of the
// media data box, 0..1) to To overwritten with pseudo-random bytes.
bool OverwriteMediaData(const std::string& source, const std::string& target, double from, double to);
