// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading the medium for a run. A chunk is read in one go; when that fails
// its sectors are read again one at a time, a good one once, a bad one 1 +
// retries times, so only the sectors that really fail are lost (zeros stand
// in for them). Every read is one request of the medium
// (TSectorSource::ReadSectorsOnce): the drive layer does not try again
// inside, so its fallback and the run's retries do not multiply. Each
// unreadable stretch is logged once and kept in the result. A run of
// failures may mean the medium went away: that is checked (each check reads
// another sector that read before), and the failures that only say so are
// not taken for unreadable sectors.
//
// The linear pass may read ahead: a thread of the reader's own reads the
// chunks in order into a ring of a few buffers while the scan takes them in
// order. That thread never calls the observer and never touches the result:
// what it meets (read errors, unreadable sectors, the points where the
// inline reader asks whether to stop, a medium that went away) is carried
// back to the scan's thread as events and told there in the same order, so
// the log, the result and the report are those of the inline reader. Stop
// is asked on the scan's thread at each of those points and, while the scan
// waits for a chunk, every PollInterval; the reading thread then stops
// before its next read.
//
// Each chunk is also looked at where it is read, sector by sector (the file
// starts a detector finds in it): on the reading thread when reading ahead,
// so that the scan's thread only acts on the answers.
//
// Reads outside the scan's order (a look ahead for a claim, the second look)
// are served from the chunks in hand where they lie there. A sector the run
// gave up on is not read again, and a failed read of a single sector the
// scan has not reached yet counts against that sector's attempts, so no
// sector is read alone more than 1 + retries times in all.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "detection/FileDetection.h"
#include "recovery/RecoveryObserver.h"
#include "recovery/RunRequest.h"
#include "recovery/RunResult.h"

class TSectorReader {
public:
    // ShouldStop is asked on the thread that made the reader; it stays true
    // once it was.
    TSectorReader(TSectorSource& Source, uint8_t Drive, const TDriveGeometry& Geometry, int32_t Retries,
                  TRecoveryObserver& Observer, TRunResult& Result, std::function<bool()> ShouldStop);
    // Ends the reading ahead and waits for its thread.
    ~TSectorReader();
    TSectorReader(const TSectorReader&) = delete;
    TSectorReader& operator=(const TSectorReader&) = delete;

    // A chunk of the linear pass: its sectors [First, First + Count) lie one
    // after another at Data.
    struct TChunk {
        uint64_t First = 0;
        uint32_t Count = 0;
        const uint8_t* Data = nullptr;
    };

    // The linear pass: chunks of ChunkSectors from sector 0 to the medium's
    // end. Ahead: read on a thread of their own into a ring of buffers
    // (RingBytes, at least two chunks); else each when NextChunk asks.
    // Look: asked of each sector of each chunk once it is read (on the
    // reading thread when ahead); it must not touch what the scan's thread
    // uses. Empty: nothing is looked at.
    using TLook = std::function<const TDetectedFormat*(const uint8_t* Sector)>;
    // Search: asked of each chunk as a whole, in the same way (the chunk's
    // bytes, its sector count and first sector); what it adds to Found is
    // handed over with the chunk (TakeFound).
    using TSearch = std::function<void(const uint8_t* Data, uint32_t Count, uint64_t First,
                                       std::vector<uint64_t>& Found)>;
    void StartPass(uint32_t ChunkSectors, bool Ahead, TLook Look = {}, TSearch Search = {});
    // The next chunk in order, once read; what its reading met is told on
    // this thread first. Count is fewer than the chunk's sectors when the
    // run was stopped or the medium went away; 0 when nothing more comes.
    TChunk NextChunk();
    // The scan is done with the chunk NextChunk gave (its bytes are written):
    // its buffer may be filled again.
    void ReleaseChunk();
    // No more chunks are wanted: the reading thread stops before its next
    // read. The chunk in hand stays valid.
    void EndPass();
    // Waits for the reading thread to end (after EndPass, or at the medium's end).
    void Join();

    // Whether sector k of the chunk in hand could not be read (zeros stand in).
    bool Unreadable(uint32_t k) const { return anyUnreadable_ && current_ && current_->Bad[k] != 0; }
    bool AnyUnreadable() const { return anyUnreadable_; }
    // What Look said of sector k of the chunk in hand (Sector: its bytes),
    // asked now where the chunk was cut short before it was looked at.
    const TDetectedFormat* Looked(uint32_t k, const uint8_t* Sector) const
    {
        return !look_ ? nullptr : currentLooked_ ? current_->Looked[k] : look_(Sector);
    }
    // Adds what Search found in the chunk in hand (searched now where the
    // chunk was cut short before it was looked at) to Out.
    void TakeFound(std::vector<uint64_t>& Out);

    // A read outside the scan's order (a look ahead, a later pass): served
    // from the chunks in hand where they hold the sectors (a chunk still
    // being read ahead is waited for, asking whether to stop), else one read of
    // the medium; nothing logged or counted. false: not read (also without
    // reading, for a sector given up on, or several sectors among which one
    // has failed before).
    bool ReadAside(uint64_t First, uint16_t Count, uint8_t* Buffer);

    // Names the unreadable stretch just passed, if any (at the run's end).
    void EndUnreadableStretch();

    bool MediumGone() const { return mediumGone_; }
    // Once the medium is gone: how many sectors before the last chunk's
    // first were failures that only told so (the scan took them already and
    // must give them back).
    uint32_t Retracted() const { return retracted_; }
    // Why the medium is taken for gone.
    const std::string& GoneReason() const { return goneReason_; }

    // The ring's buffers take at most this much (but always two chunks),
    // and there are at most MaxSlots of them.
    static constexpr size_t RingBytes = size_t{12} << 20;
    static constexpr size_t MaxSlots = 4;
    // How long the scan waits for a chunk before it lets the observer handle
    // events and asks whether to stop.
    static constexpr std::chrono::milliseconds PollInterval{20};
    // Sectors given up on are remembered as stretches, this many at most;
    // sectors that failed a read outside the scan's order, this many.
    static constexpr size_t MaxSpentStretches = 65536;
    static constexpr size_t MaxTriedSectors = 4096;

private:
    // What the reading met, in order, for the scan's thread to tell.
    struct TEvent {
        enum TKind : uint8_t { ReadError, StopPoint, Unreadable, Readable, Gone };
        TKind Kind = ReadError;
        uint32_t At = 0;        // StopPoint, Gone: how many sectors of the chunk the scan may take
        uint64_t Sector = 0;    // Unreadable: the sector; Readable: the last sector read
        uint32_t Drop = 0;      // Gone: failures in a row that only told the medium went away
        uint32_t Retracted = 0; // Gone: of those, how many lie before the chunk
    };
    // One chunk buffer and what reading it met.
    struct TSlot {
        uint64_t Seq = 0;
        uint64_t First = 0;
        uint32_t Asked = 0;
        uint32_t Count = 0; // the reading's answer, once Done
        bool Done = false;
        std::unique_ptr<uint8_t[]> Data;
        std::vector<uint8_t> Bad; // per sector: could not be read
        std::vector<const TDetectedFormat*> Looked; // per sector, once Done: Look's answer
        std::vector<uint64_t> Found;                // once Done: what Search found
        std::vector<TEvent> Events;
    };
    class TSink;
    class TInlineSink;
    class TRingSink;
    enum class TRingAnswer { Served, Refused, Missing };

    // The reading (on the reading thread, or inline).
    uint32_t ReadInto(TSlot& Slot, TSink& Sink);
    bool ReadAlone(uint64_t Sector, uint8_t* Buffer, uint8_t& Bad, TSink& Sink, uint32_t At);
    bool MediumStillThere();
    void Readable(uint64_t First, uint64_t Last);
    bool SourceRead(uint64_t First, uint32_t Count, uint8_t* Buffer);
    void ReadAhead();
    // Look's and Search's answers for the Count sectors of Slot read.
    void LookAt(TSlot& Slot, uint32_t Count);

    // What the run knows of failing sectors (under sourceMutex_).
    bool Spent(uint64_t Sector) const;
    bool FailedBefore(uint64_t First, uint64_t Count) const;
    int32_t TakeTried(uint64_t Sector);
    void AddSpent(uint64_t Sector);
    void NoteAsideFailure(uint64_t Sector);

    // The telling (on the scan's thread). Returns how many sectors of the
    // chunk the scan may take, once that is decided (a stop, a medium gone).
    std::optional<uint32_t> Apply(const TEvent& Event, uint64_t First, uint32_t& Done);
    TChunk NextAhead();
    TRingAnswer FromRing(uint64_t First, uint16_t Count, uint8_t* Buffer);
    void NoteUnreadable(uint64_t Sector);

    TSectorSource& source_;
    uint8_t drive_;
    TDriveGeometry geometry_;
    uint32_t bytesPerSector_;
    int32_t retries_;
    uint64_t sectorBase_;
    TRecoveryObserver& observer_;
    TRunResult& result_;
    std::function<bool()> shouldStop_;

    // The reading's own state: touched only by the thread that reads.
    std::vector<uint8_t> probe_; // one sector, for the medium check
    uint64_t lastGoodSector_ = 0;
    uint64_t goodRunFirst_ = 0; // the first sector of the good run that ends at lastGoodSector_
    uint64_t probeNext_ = 0;    // the next sector of that run to check the medium with
    bool probeLeft_ = false;
    bool haveGoodSector_ = false;
    uint32_t failuresInARow_ = 0;
    bool readGone_ = false;
    std::string readGoneReason_; // written before the Gone event, read after it

    // The source, and what the run knows of its failing sectors.
    std::mutex sourceMutex_;
    std::vector<TSectorRange> spent_;   // given up on, in medium order
    std::map<uint64_t, int32_t> tried_; // failed reads outside the scan's order

    // The ring.
    std::vector<TSlot> slots_;
    uint32_t chunkSectors_ = 0;
    bool ahead_ = false;
    bool passActive_ = false;
    std::thread thread_;
    std::mutex mutex_; // guards the counters below, Done, Count and Events
    std::condition_variable changed_;
    uint64_t started_ = 0;  // chunks the reading thread has begun
    uint64_t produced_ = 0; // chunks it has finished
    uint64_t consumed_ = 0; // chunks the scan has released
    bool stopReading_ = false;
    bool readerEnded_ = false;
    std::exception_ptr readerError_;

    // The scan's side.
    TSlot* current_ = nullptr; // the chunk in hand
    bool currentLooked_ = false; // its Looked answers are all there
    TLook look_;
    TSearch search_;
    uint32_t currentCount_ = 0;
    uint64_t nextFirst_ = 0;
    bool anyUnreadable_ = false;
    bool stretchOpen_ = false;
    bool mediumGone_ = false;
    uint32_t retracted_ = 0;
    std::string goneReason_;
};
