// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery/SecondLook.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "detection/FileDetection.h"
#include "recovery/Blank.h"

namespace {

// Reads a walker's file back from the output file written for it.
class TWriterReadBack final : public TReadBack {
public:
    explicit TWriterReadBack(TFileWriter& Writer) : writer_(Writer) {}
    size_t ReadBack(uint64_t Offset, uint8_t* Buffer, size_t Size) const override
    {
        return writer_.ReadBack(Offset, Buffer, Size);
    }

private:
    TFileWriter& writer_;
};

} // namespace

std::string ExtensionFromContent(const uint8_t* d, size_t n)
{
    auto at = [&](size_t i) -> int { return i < n ? d[i] : -1; };
    if (n >= 4 && at(0) == 0 && at(1) == 0 && at(2) == 1) {
        if (at(3) == 0xBA)
            return "mpg";
        if (at(3) == 0xB3)
            return "m2v";
    }
    if (n >= 377 && d[0] == 0x47 && d[188] == 0x47 && d[376] == 0x47)
        return "ts";
    if (n >= 389 && d[4] == 0x47 && d[196] == 0x47 && d[388] == 0x47)
        return "m2ts";
    if (at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF)
        return "jpg";
    if (n >= 5 && at(0) == 0 && at(1) == 0 && at(2) == 0 && at(3) == 1 && (at(4) & 0x1F) >= 1 && (at(4) & 0x1F) <= 9)
        return "h264";
    if (at(0) == 0xFF && (at(1) & 0xF6) == 0xF0)
        return "aac";
    // Text: printable ASCII and line breaks only.
    size_t printable = 0;
    for (size_t i = 0; i < n; ++i)
        printable += (d[i] >= 0x20 && d[i] < 0x7F) || d[i] == '\n' || d[i] == '\r' || d[i] == '\t';
    if (n > 0 && printable == n)
        return "txt";
    return UnidentifiedExtension;
}

// The file the next stretch is offered to: its row, its output reopened, and
// its walker at the points where a continuation may join.
struct TSecondLook::TContinuable {
    size_t Index = 0;
    TRecoveredFile Row;
    bool Prepared = false;
    TFileWriter Writer;
    std::unique_ptr<TWriterReadBack> ReadBack;
    // Where a continuation may join (file offsets, nearest the break first)
    // and the walker as it stands there.
    std::vector<std::pair<uint64_t, std::unique_ptr<TStructureWalker>>> Points;
};

TSecondLook::TSecondLook(TSectorReader& Reader, TRecoveryObserver& Observer, TRunResult& Result, TOutputNamer& Namer,
                         const TDetector* SecondChance)
    : reader_(Reader), observer_(Observer), result_(Result), namer_(Namer),
      secondChance_(SecondChance && !SecondChance->Empty() ? SecondChance : nullptr),
      bytesPerSector_(Result.Geometry.BytesPerSector)
{
}

TSecondLook::~TSecondLook() = default;

void TSecondLook::Fail(const std::string& Reason)
{
    if (failure_.empty())
        failure_ = Reason;
    observer_.LogLine(Reason);
    stopped_ = true;
}

bool TSecondLook::Stopped()
{
    if (!stopped_ && shouldStop_())
        stopped_ = true;
    return stopped_;
}

void TSecondLook::Run(const std::function<bool()>& ShouldStop)
{
    shouldStop_ = ShouldStop;
    // The files that a later stretch may continue, and where the data area
    // begins: the medium's own area before it is not looked at.
    uint64_t firstStart = UINT64_MAX;
    result_.Files.ForEach([&](size_t index, const TRecoveredFile& row) {
        firstStart = std::min(firstStart, row.FirstSector);
        extents_.push_back({row.FirstSector, row.SectorCount});
        const bool saved = row.Verdict != TFileVerdict::NotSaved && row.Verdict != TFileVerdict::WriteFailed;
        if (row.Continuable && saved && !row.Structure.empty() && row.BytesWritten > 0)
            candidates_.push_back({row.FirstSector, index});
    });
    const TClusterGeometry& clusters = result_.Clusters;
    // Without either, everything counts as the medium's own area.
    if (clusters.Known() && clusters.OriginIsDataStart)
        dataStart_ = std::min(clusters.Origin, firstStart);
    else
        dataStart_ = firstStart;
    uint64_t after = 0; // unassigned sectors in the data area
    result_.Unassigned.ForEach([&](const TSectorRange& r) {
        if (r.First + r.Count > dataStart_)
            after += r.First + r.Count - std::max(r.First, dataStart_);
    });
    if (after == 0)
        return;
    observer_.ShowPass("Looking at unassigned data");
    observer_.LogLine("Looking at " + std::to_string(after) + " unassigned sector(s) after the scan...");
    // The blank stretches the scan saw; the look lists them anew, in order.
    knownBlank_ = result_.Blank.All();
    result_.Blank.Clear();
    buffer_.resize(static_cast<size_t>(ChunkSectors) * bytesPerSector_);
    blankSector_.assign(bytesPerSector_, 0);
    remaining_.SetSpillFolder(namer_.Folder());
    result_.Unassigned.ForEach([&](const TSectorRange& r) { Stretch(r.First, r.Count); });
    EndData();
    EndBlank(false);
    // What stays unassigned replaces what the scan left.
    result_.Unassigned.Clear();
    remaining_.ForEach([&](const TSectorRange& r) { result_.Unassigned.Add(r.First, r.Count); });
    if (current_)
        CloseContinued(*current_);
}

void TSecondLook::Progress(uint64_t Sector)
{
    observer_.ShowCurrentSector(Sector);
    observer_.ProcessMessages();
}

// A blank run at least this long separates two pieces of data; a shorter
// one is part of the data around it.
uint64_t TSecondLook::BlankSplit() const
{
    return std::max<uint64_t>(8, result_.Clusters.SectorsPerCluster);
}

// Lists the blank sectors the scan saw in [First, First + Count) as blank,
// in order.
void TSecondLook::ListBlank(uint64_t First, uint64_t Count)
{
    const uint64_t end = First + Count;
    for (size_t b = blank_; b < knownBlank_.size() && knownBlank_[b].First < end; ++b) {
        const uint64_t from = std::max(First, knownBlank_[b].First);
        const uint64_t to = std::min(end, knownBlank_[b].First + knownBlank_[b].Count);
        if (to > from)
            result_.Blank.Add(from, to - from);
    }
}

void TSecondLook::Stretch(uint64_t First, uint64_t Count)
{
    const uint64_t end = First + Count;
    while (blank_ < knownBlank_.size() && knownBlank_[blank_].First + knownBlank_[blank_].Count <= First)
        ++blank_;
    if (Stopped()) {
        remaining_.Add(First, Count);
        ListBlank(First, Count);
        return;
    }
    if (First < dataStart_) {
        const uint64_t before = std::min(Count, dataStart_ - First);
        remaining_.Add(First, before);
        ListBlank(First, before);
        First += before;
    }
    // Long blank runs the scan saw are listed without reading them again;
    // the data between them is looked at.
    for (uint64_t at = First; at < end;) {
        while (blank_ < knownBlank_.size() && knownBlank_[blank_].First + knownBlank_[blank_].Count <= at)
            ++blank_;
        uint64_t dataEnd = end, blankEnd = end;
        for (size_t b = blank_; b < knownBlank_.size() && knownBlank_[b].First < end; ++b) {
            const uint64_t from = std::max(at, knownBlank_[b].First);
            const uint64_t to = std::min(end, knownBlank_[b].First + knownBlank_[b].Count);
            if (to - from >= BlankSplit()) {
                dataEnd = from;
                blankEnd = to;
                break;
            }
        }
        if (dataEnd > at)
            Part(at, dataEnd - at);
        if (dataEnd < end) {
            EndData();
            EndBlank(false);
            remaining_.Add(dataEnd, blankEnd - dataEnd);
            result_.Blank.Add(dataEnd, blankEnd - dataEnd);
        }
        at = blankEnd;
    }
}

// A stretch of data (with short blank runs at most): offered to the file
// before it, then searched.
void TSecondLook::Part(uint64_t First, uint64_t Count)
{
    if (Stopped()) {
        remaining_.Add(First, Count);
        return;
    }
    const uint64_t taken = Offer(First, Count);
    First += taken;
    Count -= taken;
    if (Count > 0)
        Search(First, Count);
}

// Reads sectors of a stretch: sectors the scan could not read are zeros (and
// are not read again); a read that fails now is tried sector by sector.
bool TSecondLook::ReadSectors(uint64_t First, uint32_t Count, uint8_t* Buffer, std::vector<uint8_t>& Unreadable)
{
    Unreadable.assign(Count, 0);
    if (reader_.ReadAside(First, static_cast<uint16_t>(Count), Buffer))
        return true;
    for (uint32_t k = 0; k < Count; ++k) {
        if (k > 0 && Stopped())
            return false;
        if (!reader_.ReadAside(First + k, 1, Buffer + size_t(k) * bytesPerSector_)) {
            std::memset(Buffer + size_t(k) * bytesPerSector_, 0, bytesPerSector_);
            Unreadable[k] = 1;
        }
    }
    return true;
}

// Offers the stretch to the continuable file before it. Returns how many of
// its sectors were taken (into that file, or as slack before it).
uint64_t TSecondLook::Offer(uint64_t First, uint64_t Count)
{
    // The nearest continuable file of the scan before the stretch.
    while (nextCandidate_ < candidates_.size() && candidates_[nextCandidate_].FirstSector < First) {
        const TCandidate& c = candidates_[nextCandidate_++];
        auto next = std::make_unique<TContinuable>();
        next->Index = c.Index;
        current_ = std::move(next);
    }
    if (!current_)
        return 0;
    if (!current_->Prepared && !Prepare()) {
        current_.reset();
        return 0;
    }
    // A continuation begins on a cluster; before it may lie the slack of
    // whatever ended inside the cluster, and a few clusters of other data.
    const uint64_t end = First + Count;
    const uint64_t step = std::max<uint32_t>(1, result_.Clusters.SectorsPerCluster);
    // Each point where the file may go on is tried at the starts in turn;
    // its nearest start that fits counts (a later one would leave out data
    // that continues the file just as well). A pair is followed up to
    // MaxTrialSectors to tell it from the others: the point whose pair stays
    // whole longest wins. Where the file's own bytes and other data fit its
    // structure alike (payload skipped by a length, one cluster more or
    // less), two points stay whole to the end of the trial: the file is then
    // not continued, and says so.
    const uint64_t firstStart = result_.Clusters.CeilToCluster(First);
    uint64_t start = end;
    size_t chosen = SIZE_MAX;
    uint64_t best = 0;
    int fits = 0; // points whose pair stayed whole as long as the best
    for (size_t p = 0; p < current_->Points.size(); ++p)
        for (uint64_t s = firstStart, tries = 0; s < end && tries * step < MaxGapSectors; ++tries, s += step) {
            const uint64_t whole = Joins(p, s, end - s);
            if (whole == 0)
                continue;
            if (whole > best) {
                best = whole;
                fits = 0;
                chosen = p;
                start = s;
            }
            if (whole == best)
                ++fits;
            break;
        }
    if (fits > 1) {
        TRecoveredFile& row = current_->Row;
        const std::string note = "the data from sector " + std::to_string(result_.SectorNumberBase + First) +
                                 " continues it at more than one place; not joined";
        AddNote(row, note);
        result_.Files.Update(current_->Index, row);
        observer_.LogLine(row.Name + ": " + note + ".");
        current_.reset();
        return 0;
    }
    if (chosen == SIZE_MAX)
        return 0;
    const uint64_t count = end - start;
    // The slack before the continuation is data of its own.
    if (start > First)
        Search(First, start - First);
    const uint64_t taken = [&] {
        auto point = std::move(current_->Points[chosen]);
        current_->Points.clear();
        current_->Points.push_back(std::move(point));
        return Continue(start, count);
    }();
    return (start - First) + taken;
}

// Whether the sectors from Start continue the current file at its join
// point Point: the walker there must claim the first sector and stay whole
// over the first cluster. Returns 0 when it does not; else how many sectors
// it stays whole for (up to MaxTrialSectors, or to where the structure ends).
uint64_t TSecondLook::Joins(size_t Point, uint64_t Start, uint64_t Count)
{
    // Without a known cluster size, a few sectors stand in for one.
    const uint32_t cluster = result_.Clusters.Known() ? result_.Clusters.SectorsPerCluster : 4u;
    const uint32_t probe = static_cast<uint32_t>(std::min<uint64_t>({Count, cluster, ChunkSectors}));
    const uint32_t trial = static_cast<uint32_t>(std::min<uint64_t>({Count, std::max<uint64_t>(probe, MaxTrialSectors), ChunkSectors}));
    if (!ReadSectors(Start, trial, buffer_.data(), unreadable_) || unreadable_[0])
        return 0;
    const uint64_t join = current_->Points[Point].first;
    const TStructureWalker& at = *current_->Points[Point].second;
    const TClaim claim = at.Claim(join, buffer_.data(), bytesPerSector_);
    if (claim.Kind == TClaim::NotClaimed)
        return 0;
    if (claim.Kind == TClaim::CheckAhead) {
        // Covered by a length: the header it promises must stand where it
        // says, inside this stretch.
        const uint64_t into = claim.CheckAt - join;
        const uint64_t sector = into / bytesPerSector_;
        if (sector >= Count)
            return 0;
        const size_t within = static_cast<size_t>(into % bytesPerSector_);
        bool confirmed = false;
        if (sector + 1 < trial) {
            confirmed = at.ConfirmAt(claim.CheckAt, buffer_.data() + into, size_t(trial) * bytesPerSector_ - into);
        } else {
            const uint16_t n = sector + 1 < Count ? 2 : 1;
            std::vector<uint8_t> ahead(size_t(n) * bytesPerSector_);
            if (reader_.ReadAside(Start + sector, n, ahead.data()))
                confirmed = at.ConfirmAt(claim.CheckAt, ahead.data() + within, ahead.size() - within);
        }
        if (!confirmed)
            return 0;
    }
    std::unique_ptr<TStructureWalker> walker = at.Clone();
    for (uint32_t k = 0; k < trial; ++k) {
        const TWalkResult r = unreadable_[k] ? walker->Skip(bytesPerSector_)
                                             : walker->Feed(buffer_.data() + size_t(k) * bytesPerSector_, bytesPerSector_);
        if (r.State == TWalkState::Broken)
            return k < probe ? 0 : k;
        if (r.State != TWalkState::Continues)
            return MaxTrialSectors; // whole to its end: as good as it gets
    }
    return trial == Count ? MaxTrialSectors : trial;
}

// Builds the walker of the current file again from its output, up to the
// points where a continuation may join. false: it cannot be followed.
bool TSecondLook::Prepare()
{
    TContinuable& c = *current_;
    c.Prepared = true;
    bool found = false;
    result_.Files.ForEach([&](size_t index, const TRecoveredFile& row) {
        if (index == c.Index) {
            c.Row = row;
            found = true;
        }
    });
    if (!found)
        return false;
    std::unique_ptr<TStructureWalker> walker = MakeStructureWalker(c.Row.Structure);
    if (!walker || !c.Writer.Reopen(namer_.Folder(), c.Row.Name, c.Row.BytesWritten, c.Row.OutputParts))
        return false;
    c.ReadBack = std::make_unique<TWriterReadBack>(c.Writer);
    walker->SetReadBack(c.ReadBack.get());
    // Where the continuation may join: after the bytes written when the file
    // was cut by a start or stopped without a mark; when its structure broke
    // inside what it kept, at the cluster boundaries just before the break.
    std::vector<uint64_t> joins;
    const uint64_t kept = uint64_t(c.Row.SectorCount) * bytesPerSector_;
    if (c.Row.Verdict == TFileVerdict::Damaged && c.Row.Pieces.empty() && c.Row.DamagedAt < kept) {
        const uint64_t brokeSector = c.Row.FirstSector + c.Row.DamagedAt / bytesPerSector_;
        uint64_t join = (result_.Clusters.FloorToCluster(brokeSector) - c.Row.FirstSector) * bytesPerSector_;
        const uint64_t step = uint64_t(std::max<uint32_t>(1, result_.Clusters.SectorsPerCluster)) * bytesPerSector_;
        for (int i = 0; i < MaxResumePoints && join > 0 && join <= c.Row.BytesWritten; ++i) {
            joins.push_back(join);
            if (join < step)
                break;
            join -= step;
        }
    } else {
        joins.push_back(c.Row.BytesWritten);
    }
    if (joins.empty())
        return false;
    // One read of the file up to the furthest point, a copy at each point.
    std::vector<uint64_t> ascending(joins.rbegin(), joins.rend());
    std::vector<uint8_t> block(1 << 16);
    uint64_t fed = 0;
    std::vector<std::pair<uint64_t, std::unique_ptr<TStructureWalker>>> points;
    for (uint64_t join : ascending) {
        while (fed < join) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), join - fed));
            const size_t got = c.Writer.ReadBack(fed, block.data(), want);
            if (got == 0)
                return false;
            if (walker->Feed(block.data(), got).State != TWalkState::Continues)
                break;
            fed += got;
        }
        if (fed != join)
            break;
        points.emplace_back(join, walker->Clone());
    }
    if (points.empty())
        return false;
    std::reverse(points.begin(), points.end());
    c.Points = std::move(points);
    return true;
}

// The stretch from First continues the current file at its chosen point:
// takes sectors into it for as long as its structure goes on. Returns how
// many sectors were taken.
uint64_t TSecondLook::Continue(uint64_t First, uint64_t Count)
{
    // Held here: looking at the bytes cut off below may choose another file.
    std::unique_ptr<TContinuable> held = std::move(current_);
    TContinuable& c = *held;
    const uint64_t join = c.Points.front().first;
    std::unique_ptr<TStructureWalker> walker = std::move(c.Points.front().second);
    c.Points.clear();
    TRecoveredFile& row = c.Row;
    std::vector<TSectorRange> pieces = PiecesOf(row);
    // Bytes the file kept past the join are not its own after all: they are
    // cut off and looked at like any other stretch.
    if (join < row.BytesWritten) {
        const uint64_t keepSectors = (join + bytesPerSector_ - 1) / bytesPerSector_;
        TSectorRange& last = pieces.back();
        const uint64_t before = row.SectorCount - last.Count; // sectors in earlier pieces
        const uint64_t inLast = keepSectors > before ? keepSectors - before : 0;
        const TSectorRange tail{last.First + inLast, last.Count - inLast};
        last.Count = inLast;
        row.SectorCount = keepSectors;
        if (!c.Writer.Truncate(join)) {
            Fail("Error: Cannot write to destination file: " + row.Name + "! " + c.Writer.LastError() + ".");
            return 0;
        }
        row.BytesWritten = join;
        if (tail.Count > 0) {
            // It lies before the stretch being looked at: blank sectors in
            // it stay in the data, so the lists keep their order.
            inTail_ = true;
            Search(tail.First, tail.Count);
            EndData();
            inTail_ = false;
        }
    }
    row.Verdict = TFileVerdict::Damaged;
    row.DamagedAt = row.BytesWritten;
    bool done = false;
    bool restHoldsData = false; // the file ended inside its last sector, and data follows there
    // Feeds the sectors [From, From + Sectors) to the walker and takes them
    // into the file for as long as its structure goes on; returns how many
    // were taken.
    auto feed = [&](uint64_t From, uint64_t Sectors) -> uint64_t {
        uint64_t taken = 0;
        uint64_t limit = UINT64_MAX; // sectors a broken structure may still keep
        for (uint64_t at = From; at < From + Sectors && !done && taken < limit; at += ChunkSectors) {
            if (Stopped())
                break;
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(ChunkSectors, From + Sectors - at));
            Progress(at);
            if (!ReadSectors(at, n, buffer_.data(), unreadable_))
                break;
            for (uint32_t k = 0; k < n && !done && taken < limit; ++k) {
                const uint8_t* sector = buffer_.data() + size_t(k) * bytesPerSector_;
                const uint64_t fileBytes = row.BytesWritten;
                size_t bytes = bytesPerSector_;
                if (unreadable_[k])
                    row.Flags |= FlagUnreadableSectors;
                if (walker) {
                    const TWalkResult r = unreadable_[k] ? walker->Skip(bytesPerSector_) : walker->Feed(sector, bytesPerSector_);
                    if (r.State == TWalkState::Ended) {
                        // The file ends here; what follows is looked at on its own.
                        done = true;
                        if (r.Offset < fileBytes) {
                            bytes = 0;
                            if (!c.Writer.Truncate(r.Offset))
                                Fail("Error: Cannot write to destination file: " + row.Name + "! " + c.Writer.LastError() + ".");
                            row.BytesWritten = c.Writer.Written();
                        } else {
                            bytes = static_cast<size_t>(std::min<uint64_t>(r.Offset - fileBytes, bytesPerSector_));
                        }
                        uint8_t value = 0;
                        const bool restBlank =
                            bytes == bytesPerSector_ || IsBlank(sector + bytes, bytesPerSector_ - bytes, &value);
                        restHoldsData = bytes > 0 && !restBlank;
                        row.Verdict = r.Marked || restBlank ? TFileVerdict::Complete : TFileVerdict::EndUnconfirmed;
                        row.Continuable = !r.Marked;
                        row.DamagedAt = 0;
                    } else if (r.State == TWalkState::Broken) {
                        // Damaged here: it keeps what its headers declare, to
                        // the end of that cluster, and no more.
                        row.Verdict = TFileVerdict::Damaged;
                        row.DamagedAt = r.Offset;
                        row.Continuable = true;
                        const uint64_t want = std::max(r.Offset, walker->DeclaredEnd());
                        const uint64_t more =
                            want > fileBytes ? (want - fileBytes + bytesPerSector_ - 1) / bytesPerSector_ : 1;
                        limit = result_.Clusters.CeilToCluster(at + k + std::max<uint64_t>(1, more)) - From;
                        walker.reset();
                    } else if (r.State == TWalkState::Unknown) {
                        row.Verdict = TFileVerdict::NextStart;
                        row.Continuable = false;
                        walker.reset();
                    }
                }
                if (bytes == 0)
                    break;
                ++taken;
                if (!c.Writer.Write(sector, bytes)) {
                    Fail("Error: Cannot write to destination file: " + row.Name + "! " + c.Writer.LastError() + ".");
                    done = true;
                }
                row.BytesWritten = c.Writer.Written();
            }
        }
        if (taken > 0) {
            pieces.push_back({From, taken});
            row.SectorCount += taken;
        }
        return taken;
    };
    const uint64_t taken = feed(First, Count);
    // The sector the file ended in is looked at again with what follows.
    const uint64_t consumed = taken - (restHoldsData && taken > 0 ? 1 : 0);
    // Where the stretch ends, a file of the scan begins; when the structure
    // claims its first sector, that file was a start inside this one (a
    // stream's table repeated on a sector boundary): the structure goes on
    // through it. That file stays as it is.
    for (uint64_t next = First + Count; taken == Count && !done && walker && !Stopped();) {
        const auto f = std::lower_bound(extents_.begin(), extents_.end(), next,
                                        [](const TSectorRange& r, uint64_t s) { return r.First < s; });
        if (f == extents_.end() || f->First != next || f->Count == 0)
            break;
        std::vector<uint8_t> first(bytesPerSector_);
        if (!reader_.ReadAside(next, 1, first.data()) ||
            walker->Claim(row.BytesWritten, first.data(), bytesPerSector_).Kind != TClaim::Claimed)
            break;
        const uint64_t through = feed(next, f->Count);
        if (through < f->Count)
            break;
        next += f->Count;
    }
    if (!done && walker && row.Verdict == TFileVerdict::Damaged)
        row.DamagedAt = row.BytesWritten; // the structure goes on: the rest lies elsewhere
    SettleVerdict(row, row.Verdict);
    // Pieces that touch are one stretch.
    std::vector<TSectorRange> merged;
    for (const TSectorRange& p : pieces) {
        if (p.Count == 0)
            continue;
        if (!merged.empty() && merged.back().First + merged.back().Count == p.First)
            merged.back().Count += p.Count;
        else
            merged.push_back(p);
    }
    row.Pieces = merged.size() > 1 ? merged : std::vector<TSectorRange>{};
    row.OutputParts = c.Writer.Parts();
    result_.Files.Update(c.Index, row);
    if (taken > 0)
        observer_.LogLine("Continued " + row.Name + " with sectors " + std::to_string(result_.SectorNumberBase + First) +
                          " to " + std::to_string(result_.SectorNumberBase + First + taken - 1) + " (" +
                          VerdictName(row.Verdict) + ")");
    if (!done && walker) {
        // It may go on in a later stretch, from where it stands now.
        c.Points.emplace_back(row.BytesWritten, std::move(walker));
        current_ = std::move(held);
    } else {
        CloseContinued(c);
    }
    return consumed;
}

// Closes the output of a file the look continued: on the disk, under its
// own name. A file that could not be finished says so in its row.
void TSecondLook::CloseContinued(TContinuable& c)
{
    if (!c.Writer.IsOpen())
        return;
    const bool closed = c.Writer.Close();
    TRecoveredFile row;
    result_.Files.ForEach([&](size_t index, const TRecoveredFile& r) {
        if (index == c.Index)
            row = r;
    });
    if (closed && row.Name == c.Writer.Name())
        return;
    row.Name = c.Writer.Name();
    row.OutputParts = c.Writer.Parts();
    if (!closed) {
        row.Verdict = TFileVerdict::WriteFailed;
        row.Why = "it could not be finished: " + c.Writer.LastError();
        Fail("Error: Cannot finish destination file: " + row.Name + ". " + c.Writer.LastError() + ".");
    }
    result_.Files.Update(c.Index, row);
}

void TSecondLook::Search(uint64_t First, uint64_t Count)
{
    for (uint64_t at = First; at < First + Count; at += ChunkSectors) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(ChunkSectors, First + Count - at));
        if (Stopped() || !ReadSectors(at, n, buffer_.data(), unreadable_)) {
            EndData();
            if (found_.IsOpen())
                CloseFound(TFileVerdict::Stopped);
            remaining_.Add(at, First + Count - at);
            return;
        }
        Progress(at);
        for (uint32_t k = 0; k < n; ++k) {
            const uint64_t sector = at + k;
            const uint8_t* bytes = buffer_.data() + size_t(k) * bytesPerSector_;
            // Blank sectors are most of what no file claims (free space):
            // they are told first, and start nothing.
            const bool blank = !inTail_ && IsBlank(bytes, bytesPerSector_);
            if (blank && !found_.IsOpen()) {
                NoteBlank(sector);
                continue;
            }
            const TDetectedFormat* start =
                secondChance_ && !blank && !unreadable_[k] ? secondChance_->Detect(bytes, bytesPerSector_) : nullptr;
            if (start && found_.IsOpen()) {
                const TClaim claim = found_.Claim(bytes);
                if (claim.Kind == TClaim::Claimed)
                    start = nullptr;
                else {
                    const TWalkResult r = found_.Finish();
                    CloseFound(r.State == TWalkState::Ended ? TFileVerdict::Complete
                               : r.State == TWalkState::Broken ? TFileVerdict::Damaged
                                                                : TFileVerdict::NextStart);
                }
            }
            if (start) {
                EndData();
                EndBlank(false);
                OpenFound(*start, sector);
            }
            if (found_.IsOpen()) {
                TakeFound(bytes, unreadable_[k] != 0);
                if (!found_.Taken() || found_.RestHoldsData())
                    AddData(sector, bytes);
                continue;
            }
            AddData(sector, bytes);
        }
        if (found_.IsOpen() && !found_.Flush())
            Fail("Error: Cannot write to destination file: " + found_.Row().Name + "! " + found_.Row().Why + ".");
    }
    // The stretch ends where a file of the scan begins or the medium ends.
    if (found_.IsOpen()) {
        std::unique_ptr<TStructureWalker> before = found_.Walker() ? found_.Walker()->Clone() : nullptr;
        const TWalkResult r = found_.Finish();
        if (r.State == TWalkState::Ended) {
            CloseFound(TFileVerdict::Complete);
        } else {
            found_.Row().Verdict = r.State == TWalkState::Broken ? TFileVerdict::Damaged : TFileVerdict::NextStart;
            if (r.State == TWalkState::Broken) {
                found_.Row().DamagedAt = r.Offset;
                found_.Row().Continuable = true;
            }
            const bool continuable = found_.Row().Continuable && before;
            CloseFound(found_.Row().Verdict);
            if (continuable) {
                // A later stretch may continue it from where it stands.
                auto c = std::make_unique<TContinuable>();
                c->Index = foundIndex_;
                result_.Files.ForEach([&](size_t index, const TRecoveredFile& row) {
                    if (index == foundIndex_)
                        c->Row = row;
                });
                c->Prepared = c->Writer.Reopen(namer_.Folder(), c->Row.Name, c->Row.BytesWritten, c->Row.OutputParts);
                if (c->Prepared) {
                    c->Points.emplace_back(c->Row.BytesWritten, std::move(before));
                    current_ = std::move(c);
                }
            }
        }
    }
    EndData();
}

void TSecondLook::OpenFound(const TDetectedFormat& Format, uint64_t Sector)
{
    bool exists = false;
    const std::string name = namer_.Next(static_cast<int64_t>(result_.FilesFound) + static_cast<int64_t>(++filesAdded_),
                                         Format.Prefix, Format.Extension, exists);
    TRecoveredFile row;
    row.Name = FilePart(name);
    row.Title = Format.Title;
    row.Structure = Format.Structure;
    row.FirstSector = Sector;
    row.Pass = TRunPass::SecondLook;
    found_.Begin(row, Format.Structure.empty() ? nullptr : MakeStructureWalker(Format.Structure), bytesPerSector_);
    if (exists) {
        // Never overwritten unasked: this start is then written as data.
        found_.Row().Verdict = TFileVerdict::NotSaved;
        found_.Row().Why = "the name is taken";
    } else {
        found_.SetWriting(found_.Writer().Create(namer_.Folder(), row.Name));
        if (!found_.Writing()) {
            found_.MarkNotSaved("not created: " + found_.Writer().LastError());
            Fail("Error: Cannot create destination file: " + name + ". " + found_.Writer().LastError() + ".");
        }
    }
    observer_.LogLine("Recovering file: " + row.Name + " (found in unassigned data)...");
}

void TSecondLook::TakeFound(const uint8_t* Sector, bool Unreadable)
{
    switch (found_.Take(Sector, Unreadable, result_.Clusters)) {
    case TTakeResult::Open:
        break;
    case TTakeResult::EndedMarked:
    case TTakeResult::EndedUnmarked: // judged as the scan judges: a later start or blank would confirm it
        CloseFound(TFileVerdict::Complete);
        break;
    case TTakeResult::EndedUnmarkedDirty:
        CloseFound(TFileVerdict::EndUnconfirmed);
        break;
    case TTakeResult::LimitReached:
        CloseFound(TFileVerdict::Damaged);
        break;
    }
}

void TSecondLook::CloseFound(TFileVerdict Verdict)
{
    if (!found_.Flush())
        Fail("Error: Cannot write to destination file: " + found_.Row().Name + "! " + found_.Row().Why + ".");
    TRecoveredFile row = found_.Close();
    SettleVerdict(row, Verdict);
    foundIndex_ = result_.Files.Add(row);
    if (const std::string why = found_.TakeCloseFailure(); !why.empty())
        Fail("Error: Cannot finish destination file: " + row.Name + ". " + why + ".");
}

// A sector of data no file claims: it joins the unidentified file being
// gathered, with the blank sectors between (a short blank run is part of
// the data; one of a cluster or more separates two files).
void TSecondLook::AddData(uint64_t Sector, const uint8_t* Bytes)
{
    if (blankCount_ > 0 && (!dataOpen_ || blankCount_ >= BlankSplit())) {
        EndData(); // a long blank run ends the data before it
        EndBlank(false);
    }
    if (!dataOpen_) {
        bool exists = false;
        const std::string name = namer_.Next(static_cast<int64_t>(result_.FilesFound) + static_cast<int64_t>(++filesAdded_),
                                             UnidentifiedPrefix, ExtensionFromContent(Bytes, bytesPerSector_), exists);
        data_ = TRecoveredFile{};
        data_.Name = FilePart(name);
        data_.FirstSector = Sector;
        data_.Verdict = TFileVerdict::Unidentified;
        data_.Pass = TRunPass::SecondLook;
        dataOpen_ = true;
        dataWriting_ = !exists && dataWriter_.Create(namer_.Folder(), data_.Name);
        dataCreated_ = dataWriting_;
        if (exists) {
            data_.Verdict = TFileVerdict::NotSaved;
            data_.Why = "the name is taken";
        } else if (!dataWriting_) {
            data_.Verdict = TFileVerdict::NotSaved;
            data_.Why = "not created: " + dataWriter_.LastError();
            Fail("Error: Cannot create destination file: " + name + ". " + dataWriter_.LastError() + ".");
        }
    }
    if (blankCount_ > 0)
        EndBlank(true);
    if (dataWriting_ && !dataWriter_.Write(Bytes, bytesPerSector_)) {
        data_.Verdict = TFileVerdict::WriteFailed;
        data_.Why = dataWriter_.LastError();
        dataWriting_ = false;
        Fail("Error: Cannot write to destination file: " + data_.Name + "! " + dataWriter_.LastError() + ".");
    }
    data_.BytesWritten = dataWriter_.Written();
    data_.SectorCount = Sector + 1 - data_.FirstSector;
}

void TSecondLook::EndData()
{
    if (!dataOpen_)
        return;
    dataOpen_ = false;
    if (dataCreated_) {
        if (!dataWriter_.Close() && data_.Verdict != TFileVerdict::WriteFailed) {
            data_.Verdict = TFileVerdict::WriteFailed;
            data_.Why = "it could not be finished: " + dataWriter_.LastError();
            Fail("Error: Cannot finish destination file: " + data_.Name + ". " + dataWriter_.LastError() + ".");
        }
        data_.Name = dataWriter_.Name();
        data_.OutputParts = dataWriter_.Parts();
    }
    dataCreated_ = false;
    dataWriting_ = false;
    result_.Files.Add(data_);
}

void TSecondLook::NoteBlank(uint64_t Sector)
{
    if (blankCount_ > 0 && blankFirst_ + blankCount_ != Sector)
        EndBlank(false);
    if (blankCount_ == 0)
        blankFirst_ = Sector;
    ++blankCount_;
}

// Ends the blank run: into the data file gathered before it (Data), or
// listed as blank and left unassigned.
void TSecondLook::EndBlank(bool Data)
{
    if (blankCount_ == 0)
        return;
    if (Data && dataOpen_) {
        // The run lies inside the data: its sectors are written as they are
        // (zeros or 0xFF, read again to tell which).
        std::vector<uint8_t> sector(bytesPerSector_);
        for (uint64_t s = blankFirst_; s < blankFirst_ + blankCount_; ++s) {
            std::vector<uint8_t> unreadable;
            if (!ReadSectors(s, 1, sector.data(), unreadable))
                std::fill(sector.begin(), sector.end(), 0);
            if (dataWriting_ && !dataWriter_.Write(sector.data(), sector.size())) {
                data_.Verdict = TFileVerdict::WriteFailed;
                data_.Why = dataWriter_.LastError();
                dataWriting_ = false;
            }
        }
        data_.BytesWritten = dataWriter_.Written();
    } else {
        remaining_.Add(blankFirst_, blankCount_);
        result_.Blank.Add(blankFirst_, blankCount_);
    }
    blankCount_ = 0;
}
