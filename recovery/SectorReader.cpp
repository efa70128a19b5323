// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery/SectorReader.h"

#include <algorithm>
#include <cstring>
#ifndef _WIN32
#include <csignal>
#include <pthread.h>
#endif

// Where the reading tells what it meets: straight to the scan's side
// (inline), or into the chunk's events for the scan's thread (ahead).
class TSectorReader::TSink {
public:
    virtual ~TSink() = default;
    virtual void Tell(const TEvent& Event) = 0;
    // A point where the run may stop: At sectors of the chunk are read.
    // true: stop reading.
    virtual bool Stop(uint32_t At) = 0;
};

class TSectorReader::TInlineSink final : public TSink {
public:
    TInlineSink(TSectorReader& Reader, const TSlot& Slot) : reader_(Reader), slot_(Slot) {}
    void Tell(const TEvent& Event) override
    {
        uint32_t done = 0;
        reader_.Apply(Event, slot_.First, done);
    }
    bool Stop(uint32_t) override { return reader_.shouldStop_(); }

private:
    TSectorReader& reader_;
    const TSlot& slot_;
};

class TSectorReader::TRingSink final : public TSink {
public:
    TRingSink(TSectorReader& Reader, TSlot& Slot) : reader_(Reader), slot_(Slot) {}
    void Tell(const TEvent& Event) override
    {
        {
            const std::lock_guard<std::mutex> lock(reader_.mutex_);
            slot_.Events.push_back(Event);
        }
        reader_.changed_.notify_all();
    }
    bool Stop(uint32_t At) override
    {
        TEvent e;
        e.Kind = TEvent::StopPoint;
        e.At = At;
        Tell(e);
        const std::lock_guard<std::mutex> lock(reader_.mutex_);
        return reader_.stopReading_;
    }

private:
    TSectorReader& reader_;
    TSlot& slot_;
};

namespace {
TSectorRange Range(uint64_t First, uint64_t Count)
{
    TSectorRange r;
    r.First = First;
    r.Count = Count;
    return r;
}
} // namespace

TSectorReader::TSectorReader(TSectorSource& Source, uint8_t Drive, const TDriveGeometry& Geometry, int32_t Retries,
                             TRecoveryObserver& Observer, TRunResult& Result, std::function<bool()> ShouldStop)
    : source_(Source), drive_(Drive), geometry_(Geometry), bytesPerSector_(Geometry.BytesPerSector),
      retries_(std::clamp<int32_t>(Retries, 0, MaxReadRetries)), sectorBase_(Result.SectorNumberBase),
      observer_(Observer), result_(Result), shouldStop_(std::move(ShouldStop)), probe_(Geometry.BytesPerSector)
{
}

TSectorReader::~TSectorReader()
{
    EndPass();
    Join();
}

// ---- The pass, on the scan's side ----

void TSectorReader::StartPass(uint32_t ChunkSectors, bool Ahead, TLook Look, TSearch Search)
{
    look_ = std::move(Look);
    search_ = std::move(Search);
    chunkSectors_ = std::max<uint32_t>(1, ChunkSectors);
    ahead_ = Ahead && geometry_.TotalSectors > chunkSectors_;
    const size_t chunkBytes = size_t{chunkSectors_} * bytesPerSector_;
    const size_t count = ahead_ ? std::clamp<size_t>(RingBytes / chunkBytes, 2, MaxSlots) : 1;
    slots_.resize(count);
    for (TSlot& slot : slots_) {
        // Left uninitialised: only what is read is touched.
        slot.Data.reset(new uint8_t[chunkBytes]);
        slot.Bad.assign(chunkSectors_, 0);
        slot.Looked.assign(look_ ? chunkSectors_ : 0, nullptr);
    }
    started_ = produced_ = consumed_ = 0;
    stopReading_ = readerEnded_ = false;
    nextFirst_ = 0;
    passActive_ = true;
    if (ahead_)
        thread_ = std::thread([this] { ReadAhead(); });
}

TSectorReader::TChunk TSectorReader::NextChunk()
{
    anyUnreadable_ = false;
    current_ = nullptr;
    currentLooked_ = false;
    if (ahead_)
        return NextAhead();
    if (nextFirst_ >= geometry_.TotalSectors)
        return {nextFirst_, 0, nullptr};
    TSlot& slot = slots_[0];
    slot.First = nextFirst_;
    slot.Asked = static_cast<uint32_t>(std::min<uint64_t>(chunkSectors_, geometry_.TotalSectors - nextFirst_));
    TInlineSink sink(*this, slot);
    current_ = &slot;
    currentCount_ = ReadInto(slot, sink);
    LookAt(slot, currentCount_);
    currentLooked_ = look_ || search_;
    return {slot.First, currentCount_, slot.Data.get()};
}

// The next chunk from the ring: its events are told as they come, so the
// read errors show while a failing chunk is read, and Stop is asked where
// the inline reader asks it.
TSectorReader::TChunk TSectorReader::NextAhead()
{
    TSlot& slot = slots_[consumed_ % slots_.size()];
    size_t told = 0;
    uint32_t done = 0; // sectors of the chunk whose reading is through
    std::optional<uint32_t> decided;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (readerError_)
            std::rethrow_exception(readerError_);
        const bool begun = started_ > consumed_;
        if (begun) {
            while (!decided && told < slot.Events.size()) {
                const TEvent e = slot.Events[told++];
                lock.unlock();
                decided = Apply(e, slot.First, done);
                lock.lock();
            }
            if (decided)
                break;
            if (slot.Done) {
                decided = slot.Count;
                break;
            }
        } else if (readerEnded_) {
            return {nextFirst_, 0, nullptr}; // nothing more comes
        }
        const auto news = [&] {
            return readerEnded_ || readerError_ || (started_ > consumed_ && (slot.Done || slot.Events.size() > told));
        };
        if (!changed_.wait_for(lock, PollInterval, news)) {
            // A chunk that takes long (a slow or failing medium): the
            // observer handles its events, and a stop ends the chunk where
            // its reading is through.
            lock.unlock();
            observer_.ProcessMessages();
            const bool stop = shouldStop_();
            lock.lock();
            if (stop) {
                decided = started_ > consumed_ ? done : 0;
                break;
            }
        }
    }
    const bool begun = started_ > consumed_;
    const bool ended = !begun || *decided < slot.Asked;
    // Looked at by the reading thread before it was done, and left alone
    // by it until released.
    currentLooked_ = begun && slot.Done && (look_ || search_);
    if (ended) // stopped or gone: nothing after this chunk is wanted
        stopReading_ = true;
    lock.unlock();
    if (ended)
        changed_.notify_all();
    if (!begun)
        return {nextFirst_, 0, nullptr};
    current_ = &slot;
    currentCount_ = *decided;
    return {slot.First, currentCount_, slot.Data.get()};
}

void TSectorReader::ReleaseChunk()
{
    nextFirst_ += current_ ? current_->Asked : 0;
    current_ = nullptr;
    if (!ahead_)
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++consumed_;
    }
    changed_.notify_all();
}

void TSectorReader::EndPass()
{
    passActive_ = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopReading_ = true;
    }
    changed_.notify_all();
}

void TSectorReader::Join()
{
    if (thread_.joinable())
        thread_.join();
}

// Tells one event of the reading. The result and the observer change here
// only, on the scan's thread, in the order the reading met them.
std::optional<uint32_t> TSectorReader::Apply(const TEvent& Event, uint64_t First, uint32_t& Done)
{
    switch (Event.Kind) {
    case TEvent::ReadError:
        ++result_.ReadErrorCount;
        observer_.ProcessMessages();
        observer_.ShowReadErrors(result_.ReadErrorCount);
        break;
    case TEvent::StopPoint:
        if (shouldStop_())
            return Event.At;
        break;
    case TEvent::Unreadable:
        NoteUnreadable(Event.Sector);
        anyUnreadable_ = true;
        Done = static_cast<uint32_t>(Event.Sector - First + 1);
        break;
    case TEvent::Readable:
        EndUnreadableStretch();
        Done = static_cast<uint32_t>(Event.Sector - First + 1);
        break;
    case TEvent::Gone:
        // The failures in a row that told so are not unreadable sectors of
        // the medium: the scan ends before them.
        result_.Unreadable.DropLast(Event.Drop);
        stretchOpen_ = false;
        retracted_ = Event.Retracted;
        mediumGone_ = true;
        goneReason_ = readGoneReason_;
        return Event.At;
    }
    return std::nullopt;
}

void TSectorReader::NoteUnreadable(uint64_t Sector)
{
    const TSectorRange& last = result_.Unreadable.Last();
    if (!(stretchOpen_ && last.First + last.Count == Sector))
        EndUnreadableStretch(); // names the stretch before, which this one does not continue
    result_.Unreadable.Add(Sector);
    stretchOpen_ = true;
}

void TSectorReader::EndUnreadableStretch()
{
    if (!stretchOpen_)
        return;
    stretchOpen_ = false;
    const TSectorRange& r = result_.Unreadable.Last();
    const uint64_t base = result_.SectorNumberBase;
    observer_.LogLine("Unreadable sectors: " + std::to_string(base + r.First) + " to " +
                      std::to_string(base + r.First + r.Count - 1) + " (" + std::to_string(r.Count) + ")");
}

// ---- The reading ----

void TSectorReader::LookAt(TSlot& Slot, uint32_t Count)
{
    Slot.Found.clear();
    if (look_)
        for (uint32_t k = 0; k < Count; ++k)
            Slot.Looked[k] = look_(Slot.Data.get() + size_t{k} * bytesPerSector_);
    if (search_)
        search_(Slot.Data.get(), Count, Slot.First, Slot.Found);
}

void TSectorReader::TakeFound(std::vector<uint64_t>& Out)
{
    if (!current_ || !search_)
        return;
    if (currentLooked_) {
        Out.insert(Out.end(), current_->Found.begin(), current_->Found.end());
        return;
    }
    search_(current_->Data.get(), currentCount_, current_->First, Out);
}

void TSectorReader::ReadAhead()
{
#ifndef _WIN32
    // Signals (Ctrl-C, a terminal that went away) are the front end's, on
    // the run's thread; only the faults of this thread's own stay its own.
    sigset_t others;
    sigfillset(&others);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
        sigdelset(&others, fault);
    pthread_sigmask(SIG_BLOCK, &others, nullptr);
#endif
    try {
        uint64_t first = 0;
        for (uint64_t seq = 0; first < geometry_.TotalSectors; ++seq) {
            TSlot* slot = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stopReading_ || seq - consumed_ < slots_.size(); });
                if (stopReading_)
                    break;
                slot = &slots_[seq % slots_.size()];
                slot->Seq = seq;
                slot->First = first;
                slot->Asked = static_cast<uint32_t>(std::min<uint64_t>(chunkSectors_, geometry_.TotalSectors - first));
                slot->Count = 0;
                slot->Done = false;
                slot->Events.clear();
                started_ = seq + 1;
            }
            TRingSink sink(*this, *slot);
            const uint32_t count = ReadInto(*slot, sink);
            LookAt(*slot, count);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                slot->Count = count;
                slot->Done = true;
                produced_ = seq + 1;
            }
            changed_.notify_all();
            if (count < slot->Asked || readGone_)
                break;
            first += slot->Asked;
        }
    } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex_);
        readerError_ = std::current_exception();
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        readerEnded_ = true;
    }
    changed_.notify_all();
}

bool TSectorReader::SourceRead(uint64_t First, uint32_t Count, uint8_t* Buffer)
{
    const std::lock_guard<std::mutex> lock(sourceMutex_);
    return source_.ReadSectorsOnce(drive_, First, static_cast<uint16_t>(Count), Buffer);
}

// Reads the slot's chunk; returns how many of its sectors may be processed:
// all, or fewer when the run was stopped between attempts or the medium
// went away.
uint32_t TSectorReader::ReadInto(TSlot& Slot, TSink& Sink)
{
    const uint64_t first = Slot.First;
    const uint32_t count = Slot.Asked;
    uint8_t* buffer = Slot.Data.get();
    std::fill_n(Slot.Bad.begin(), count, uint8_t{0});
    bool failedBefore = false;
    {
        const std::lock_guard<std::mutex> lock(sourceMutex_);
        failedBefore = FailedBefore(first, count);
    }
    // A chunk with a sector that failed before is not read whole: that
    // sector would be read once more.
    if (!failedBefore && SourceRead(first, count, buffer)) {
        Readable(first, first + count - 1);
        TEvent e;
        e.Kind = TEvent::Readable;
        e.Sector = first + count - 1;
        Sink.Tell(e);
        return count;
    }
    // One bad sector fails the whole read: the chunk is read again sector
    // by sector, so each good sector is read once more and each bad one
    // gets exactly its attempts.
    for (uint32_t k = 0; k < count; ++k) {
        if (k > 0 && Sink.Stop(k))
            return k;
        if (!ReadAlone(first + k, buffer + size_t{k} * bytesPerSector_, Slot.Bad[k], Sink, k)) {
            if (!readGone_)
                return k; // stopped
            // The failures in a row that told the medium went away are not
            // sectors of it: the scan ends before them.
            TEvent e;
            e.Kind = TEvent::Gone;
            const uint32_t here = std::min<uint32_t>(failuresInARow_, k + 1);
            e.Drop = failuresInARow_;
            e.Retracted = failuresInARow_ - here;
            e.At = k + 1 - here;
            Sink.Tell(e);
            return e.At;
        }
    }
    return count;
}

// Reads one sector on its own, 1 + retries times at most in all (failed
// reads of it outside the scan's order count). false: the run must not go
// on (stopped, or the medium is gone). Bad is set when it could not be read
// (it is zeros then).
bool TSectorReader::ReadAlone(uint64_t Sector, uint8_t* Buffer, uint8_t& Bad, TSink& Sink, uint32_t At)
{
    int32_t attempt = 0;
    {
        const std::lock_guard<std::mutex> lock(sourceMutex_);
        attempt = TakeTried(Sector);
    }
    TEvent failure;
    failure.Kind = TEvent::ReadError;
    for (int32_t i = 0; i < attempt; ++i)
        Sink.Tell(failure);
    for (; attempt <= retries_; ++attempt) {
        if (attempt > 0 && Sink.Stop(At))
            return false;
        if (SourceRead(Sector, 1, Buffer)) {
            Readable(Sector, Sector);
            TEvent e;
            e.Kind = TEvent::Readable;
            e.Sector = Sector;
            Sink.Tell(e);
            return true;
        }
        Sink.Tell(failure);
    }
    std::memset(Buffer, 0, bytesPerSector_);
    Bad = 1;
    {
        const std::lock_guard<std::mutex> lock(sourceMutex_);
        AddSpent(Sector);
    }
    TEvent e;
    e.Kind = TEvent::Unreadable;
    e.Sector = Sector;
    Sink.Tell(e);
    // A run of failures may mean the card was pulled or the image cut short:
    // look at 8, 16, 32 … failures in a row, so a long bad stretch costs
    // only a few extra reads.
    ++failuresInARow_;
    if (failuresInARow_ >= 8 && (failuresInARow_ & (failuresInARow_ - 1)) == 0 && !MediumStillThere())
        return false;
    return true;
}

// Sectors First .. Last were read: a stretch of failures before them has
// ended, and the medium answered.
void TSectorReader::Readable(uint64_t First, uint64_t Last)
{
    if (!haveGoodSector_ || failuresInARow_ > 0 || lastGoodSector_ + 1 != First)
        goodRunFirst_ = First;
    lastGoodSector_ = Last;
    probeNext_ = Last;
    probeLeft_ = true;
    haveGoodSector_ = true;
    failuresInARow_ = 0;
}

// Whether the medium is still there: the source is asked, and a sector that
// read before is read again — each check another one of the good run before
// the failures, so that no sector is read over and over.
bool TSectorReader::MediumStillThere()
{
    std::string change;
    {
        const std::lock_guard<std::mutex> lock(sourceMutex_);
        change = source_.MediumChange(drive_, geometry_.TotalSectors);
    }
    if (change.empty() && haveGoodSector_ && probeLeft_) {
        const uint64_t probe = probeNext_;
        probeLeft_ = probe > goodRunFirst_;
        if (probeLeft_)
            probeNext_ = probe - 1;
        if (!SourceRead(probe, 1, probe_.data()))
            change = "sector " + std::to_string(sectorBase_ + probe) + ", read before, cannot be read any more";
    }
    if (change.empty())
        return true;
    readGoneReason_ = change;
    readGone_ = true;
    return false;
}

// ---- Failing sectors (under sourceMutex_) ----

bool TSectorReader::Spent(uint64_t Sector) const
{
    auto it = std::upper_bound(spent_.begin(), spent_.end(), Sector,
                               [](uint64_t s, const TSectorRange& r) { return s < r.First; });
    if (it == spent_.begin())
        return false;
    --it;
    return Sector < it->First + it->Count;
}

bool TSectorReader::FailedBefore(uint64_t First, uint64_t Count) const
{
    const auto t = tried_.lower_bound(First);
    if (t != tried_.end() && t->first < First + Count)
        return true;
    auto it = std::upper_bound(spent_.begin(), spent_.end(), First + Count - 1,
                               [](uint64_t s, const TSectorRange& r) { return s < r.First; });
    if (it == spent_.begin())
        return false;
    --it;
    return it->First + it->Count > First;
}

// The failed reads of Sector so far outside the scan's order (1 + retries
// when it was given up on); they are the scan's from now on.
int32_t TSectorReader::TakeTried(uint64_t Sector)
{
    if (Spent(Sector))
        return retries_ + 1;
    const auto it = tried_.find(Sector);
    if (it == tried_.end())
        return 0;
    const int32_t n = it->second;
    tried_.erase(it);
    return n;
}

void TSectorReader::AddSpent(uint64_t Sector)
{
    tried_.erase(Sector);
    auto it = std::upper_bound(spent_.begin(), spent_.end(), Sector,
                               [](uint64_t s, const TSectorRange& r) { return s < r.First; });
    if (it != spent_.begin()) {
        auto before = std::prev(it);
        if (Sector < before->First + before->Count)
            return; // known already
        if (before->First + before->Count == Sector) {
            ++before->Count;
            if (it != spent_.end() && it->First == Sector + 1) {
                before->Count += it->Count;
                spent_.erase(it);
            }
            return;
        }
    }
    if (it != spent_.end() && it->First == Sector + 1) {
        --it->First;
        ++it->Count;
        return;
    }
    // Past the budget a sector is not remembered: at worst it is read again.
    if (spent_.size() < MaxSpentStretches)
        spent_.insert(it, Range(Sector, 1));
}

void TSectorReader::NoteAsideFailure(uint64_t Sector)
{
    if (Spent(Sector))
        return;
    auto it = tried_.find(Sector);
    if (it == tried_.end()) {
        if (tried_.size() >= MaxTriedSectors)
            return; // past the budget: at worst it is read once more
        it = tried_.emplace(Sector, 0).first;
    }
    if (++it->second > retries_)
        AddSpent(Sector);
}

// ---- Reads outside the scan's order ----

// The sectors from the chunks in hand: the one the scan holds (up to what
// it may take) and those read ahead of it. A sector of a chunk the reading
// thread is still reading is waited for: read here at the same time, a bad
// one would be read once more than its attempts. While the scan waits, the
// observer handles its events, and a stop gives up the read (Refused).
TSectorReader::TRingAnswer TSectorReader::FromRing(uint64_t First, uint16_t Count, uint8_t* Buffer)
{
    if (!passActive_ || slots_.empty() || Count == 0)
        return TRingAnswer::Missing;
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    if (ahead_)
        lock.lock();
    std::vector<const uint8_t*> where(Count, nullptr);
    for (;;) {
        bool bad = false, missing = false;
        const TSlot* inProgress = nullptr;
        for (uint16_t i = 0; i < Count; ++i) {
            const uint64_t s = First + i;
            where[i] = nullptr;
            for (const TSlot& slot : slots_) {
                uint32_t usable = 0;
                if (&slot == current_) {
                    usable = currentCount_;
                } else if (ahead_ && slot.Seq >= consumed_ && slot.Seq < started_) {
                    if (!slot.Done) {
                        if (!readerEnded_ && s >= slot.First && s - slot.First < slot.Asked)
                            inProgress = &slot;
                        continue;
                    }
                    usable = slot.Count;
                }
                if (s < slot.First || s - slot.First >= usable)
                    continue;
                where[i] = slot.Data.get() + size_t(s - slot.First) * bytesPerSector_;
                bad = bad || slot.Bad[s - slot.First] != 0;
                break;
            }
            missing = missing || !where[i];
        }
        if (inProgress) {
            const uint64_t seq = inProgress->Seq;
            const auto through = [&] { return inProgress->Done || inProgress->Seq != seq || readerEnded_; };
            if (!changed_.wait_for(lock, PollInterval, through)) {
                lock.unlock();
                observer_.ProcessMessages();
                const bool stop = shouldStop_();
                lock.lock();
                if (stop)
                    return TRingAnswer::Refused;
            }
            continue;
        }
        if (missing)
            return TRingAnswer::Missing;
        if (bad)
            return TRingAnswer::Refused;
        break;
    }
    for (uint16_t i = 0; i < Count; ++i)
        std::memcpy(Buffer + size_t{i} * bytesPerSector_, where[i], bytesPerSector_);
    return TRingAnswer::Served;
}

bool TSectorReader::ReadAside(uint64_t First, uint16_t Count, uint8_t* Buffer)
{
    switch (FromRing(First, Count, Buffer)) {
    case TRingAnswer::Served:
        return true;
    case TRingAnswer::Refused:
        return false;
    case TRingAnswer::Missing:
        break;
    }
    const std::lock_guard<std::mutex> lock(sourceMutex_);
    if (Count > 0 && (Count > 1 ? FailedBefore(First, Count) : Spent(First)))
        return false;
    if (source_.ReadSectorsOnce(drive_, First, Count, Buffer))
        return true;
    if (Count == 1)
        NoteAsideFailure(First);
    return false;
}
