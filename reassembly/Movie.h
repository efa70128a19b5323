// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The movie box of an MP4/MOV/3GP file found apart from its media data:
// its tables read far enough to say which bytes of the file they describe
// (every track's chunks: where each lies and how long it is), and a copy
// whose chunk offsets are moved, so that the file's walker can be given the
// box before the media data and check each sample as it comes.
#include <cstdint>
#include <functional>
#include <vector>

struct TMovieTables {
    uint64_t MinOffset = UINT64_MAX; // where the first chunk of any track begins
    uint64_t MaxEnd = 0;             // where the last chunk of any track ends
    uint64_t Chunks = 0;
    // Where the chunk offsets lie in the box: (byte offset in the box, 4 or 8).
    std::vector<std::pair<uint32_t, uint8_t>> OffsetFields;
};

// Adds to Out the medium's byte offsets (Data lies from FirstByte on) of the
// movie box headers that lie whole in Data[0..Bytes). A header across the
// end of Data is not seen: the caller looks at the joins of its stretches.
void FindMovieBoxes(const uint8_t* Data, size_t Bytes, uint64_t FirstByte, std::vector<uint64_t>& Out);

// Reads the movie box Box[0..Size) (its header included). false: not a
// movie box whose tables can be used (sizes that do not fit, no chunks).
bool ReadMovieTables(const uint8_t* Box, size_t Size, TMovieTables& Out);

// Moves every chunk offset of the box by Delta. false: an offset would not
// fit its field.
bool MoveChunkOffsets(std::vector<uint8_t>& Box, const TMovieTables& Tables, uint64_t Delta);

// The top-level boxes at the start of an ISO file, as far as they lie in
// the bytes given.
struct TIsoStart {
    bool Movie = false;        // a movie box lies there
    bool MovieFirst = false;   // before the media data
    bool Media = false;        // a media data box begins there
    uint64_t MediaHeader = 0;  // where its header begins
    uint64_t MediaPayload = 0; // where its payload begins
    uint64_t MediaEnd = 0;     // where it ends; 0 when its size is not given
};
// Read reads file bytes (offset, buffer, size) and returns how many it got.
TIsoStart ReadIsoStart(const std::function<size_t(uint64_t, uint8_t*, size_t)>& Read, uint64_t FileBytes);

// Whether Bytes at a medium position begin a movie box: its size, the type,
// and a movie header box first inside it. Bytes holds at least 16 bytes.
// Returns the box's size, 0 when it is none.
uint64_t MovieBoxAt(const uint8_t* Bytes);

// Movie boxes larger than this are not read (their tables would not fit the
// pass's memory).
inline constexpr uint64_t MaxMovieBox = uint64_t(32) << 20;
