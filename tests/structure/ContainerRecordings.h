// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Container files made at test time by independent muxers (ffmpeg,
// GStreamer, mkvmerge, mencoder, sox), shared by the walker tests of the
// container families: each is a whole file that ends exactly where its muxer
// stopped writing.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RecordingCache.h"

struct TRecording {
    const char* File;
    const char* Family;
    const char* Tool;    // the program that writes it
    const char* Command; // shell line; {out} is the output, {rec} the folder of the others
};

// Every container recording.
const std::vector<TRecording>& Recordings();

class WalkerRecordings : public ::testing::Test {
protected:
    // Makes the recordings no earlier process of this build made: the
    // independent ones two at a time, then the remuxes of those.
    static void SetUpTestSuite();
    static void TearDownTestSuite() { cache_.reset(); }

    // The recordings of the tools present; a tool that is missing is named once.
    static std::vector<std::pair<const TRecording*, std::string>> Made();

    // The bytes of one recording; empty (and the test skipped by the caller)
    // when its tool is missing.
    static std::string Bytes(const std::string& File);
    // Where a recording lies (made or not).
    static std::string Path(const std::string& File) { return cache_->Dir() + "/" + File; }

    // Makes a file that is no whole recording (a recording cut short) with
    // the same cache; empty when the command failed.
    static std::string MakeOther(const std::string& Name, const std::string& Command);

    static inline std::unique_ptr<TRecordingCache> cache_;
    static inline std::map<std::string, bool> available_;
};
