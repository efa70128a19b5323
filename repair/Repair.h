// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Repairing a recovered recording whose media data came back but whose index
// did not: a recording cut by a power loss, a pulled battery or card, or a
// recorder killed before it wrote its index. The repair writes a NEW file
// beside the recovered one; the recovered bytes are never changed.
//
// - ISO base media (MP4, MOV, 3GP) without a movie box: the samples are
//   found in the media data by their structure and a movie box is built from
//   a healthy recording of the same set-up (a sibling from the same card, or
//   a reference the user names).
// - AVI without an index or with the sizes of an unfinished recording: the
//   RIFF and 'movi' sizes are set from the chunks found, an 'idx1' written,
//   and frame counts the recorder left at 0 filled in.
// - Matroska cut inside a cluster: the file ends after the last whole block,
//   that cluster's size and the segment's size are set to what remains.
//
// Layers: uses structure/ for nothing and platform/ for the output file only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace repair {

enum class TContainer : uint8_t { Unknown, Iso, Avi, Matroska };

// What a recording holds, read from its own bytes: enough to tell whether it
// needs a repair, and whether it can serve as the reference of another.
struct TRecordingInfo {
    TContainer Container = TContainer::Unknown;
    uint32_t Brand = 0;      // ISO: the major brand of the file-type box; 0 when none
    bool HasIndex = false;   // ISO: a movie box whose samples lie in the file; AVI: an index
    bool NeedsRepair = false;
    std::string Why;         // what is missing or cut (NeedsRepair), or why it cannot be judged
    // The video set-up: from the sample descriptions of a healthy recording;
    // for one without index, what its media data shows (JPEG frame headers,
    // H.263 picture headers, H.264 parameter sets inside samples). Empty / 0
    // when not known.
    std::string VideoCodec; // "avc1", "hvc1", "jpeg", "s263", "mp4v", ...
    uint32_t Width = 0, Height = 0;
    bool HasAudio = false;
};

TRecordingInfo DescribeRecording(const std::string& path);

// A healthy recording found on the same card, by where it begins there.
struct TSiblingCandidate {
    std::string Path;
    uint64_t FirstSector = 0;
    TRecordingInfo Info; // DescribeRecording(Path)
};

// The candidates that can serve as the reference of the cut recording, best
// first: healthy (an index whose samples lie in the file), the same container
// and brand, the same video codec and frame size where the cut recording
// shows them; the nearest before it on the card first, then the nearest after.
std::vector<size_t> RankSiblings(const TRecordingInfo& cut, uint64_t cutFirstSector,
                                 const std::vector<TSiblingCandidate>& candidates);
// The first of RankSiblings, or none.
std::optional<size_t> ChooseSibling(const TRecordingInfo& cut, uint64_t cutFirstSector,
                                    const std::vector<TSiblingCandidate>& candidates);

struct TRepairRequest {
    std::string CutFile;    // the recovered file
    std::string OutputFile; // the new file; must not exist (e.g. "video12.repaired.mp4")
    // ISO only: healthy recordings to take the track set-up from, tried in
    // order until one fits the media data (RankSiblings, or the reference the
    // user named). AVI and Matroska need none.
    std::vector<std::string> References;
};

enum class TRepairOutcome : uint8_t {
    Repaired,   // OutputFile was written
    NotNeeded,  // the file has a usable index and whole sizes already
    Declined,   // it cannot be repaired (Reason); nothing was written
    Failed,     // the output could not be written, or the cut file read (Reason); nothing is left behind
};

struct TByteRange {
    uint64_t Offset = 0;
    uint64_t Size = 0;
};

struct TRepairResult {
    TRepairOutcome Outcome = TRepairOutcome::Declined;
    std::string Reason;    // why not Repaired; empty when Repaired
    std::string Reference; // the reference used (ISO), empty otherwise
    uint64_t VideoSamples = 0;
    uint64_t AudioSamples = 0;
    bool AudioLeftOut = false; // the recording has audio that the repaired file lacks
    std::string AudioNote;     // why audio was left out, or "" 
    // Stretches of the cut file's media data that went into no sample (at
    // most MaxRanges of them; LeftOutBytes counts all).
    std::vector<TByteRange> LeftOut;
    uint64_t LeftOutBytes = 0;
    uint64_t OutputBytes = 0;
    std::string Note; // one line for the run report

    static constexpr size_t MaxRanges = 64;
};

TRepairResult RepairFile(const TRepairRequest& request);

// Result with Outcome (Declined or Failed), Reason Why and the report's note
// "not repaired: Why"; its other fields as they were.
TRepairResult NotRepaired(TRepairResult Result, TRepairOutcome Outcome, const std::string& Why);

// The conventional name of the repaired copy: "video12.mp4" ->
// "video12.repaired.mp4" in the same folder.
std::string RepairedName(const std::string& recoveredPath);

} // namespace repair
