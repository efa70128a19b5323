// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Real files for the stream and image walkers' tests, made at test time by
// the tools that write such files (ffmpeg, GStreamer, mplex, ImageMagick,
// cjpeg, exiftool, libtiff's tools), and the means to feed them to a walker
// piece by piece.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "structure/Walker.h"

struct TMediaSample {
    const char* File;    // name of the made file; also the test's name
    const char* Family;  // the walker that reads it
    const char* Tool;    // the program that must be installed
    const char* Command; // shell command; {out} is the file, {dir} a folder for side files
};

// Names a sample in test output.
void PrintTo(const TMediaSample& s, std::ostream* os);

// The bytes of a sample, made on first use in this process; empty when the
// tool is missing or failed.
std::string SampleBytes(const TMediaSample& s);

// Every sample, for every family.
const std::vector<TMediaSample>& MediaSamples();

// The samples of one family.
std::vector<TMediaSample> SamplesOf(const std::string& family);

// A sample by file name (for foreign bytes); nullptr if there is none.
const TMediaSample* FindSample(const std::string& file);

// Fixed pseudo-random bytes.
std::string Junk(size_t size, uint32_t seed);

struct TWalkRun {
    TWalkResult Result;   // the final answer
    bool ByFeed = false;  // Feed gave it (rather than Finish)
    uint64_t FedAtAnswer = 0; // bytes fed when Feed gave it
};

// Feeds the bytes in pieces of `piece` bytes (each a copy of its own), stops
// feeding once the answer is final, and asks Finish when every byte went in
// without one. Checks that the answer, once final, never changes.
TWalkRun WalkBytes(const std::string& family, const std::string& bytes, size_t piece);

// Feeds exactly `count` bytes in pieces of 512 to a walker; the walker must
// still be going on (returns false otherwise).
bool FeedPrefix(TStructureWalker& w, const std::string& bytes, size_t count);

const char* StateName(TWalkState s);
