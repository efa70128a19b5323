// SPDX-License-Identifier: GPL-3.0-or-later
#include "reassembly/Reassembly.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "reassembly/Medium.h"
#include "reassembly/Movie.h"
#include "reassembly/Trace.h"

namespace {

const bool Debug = std::getenv("REASM_DEBUG") != nullptr;

// A candidate must show its checks within this many bytes: a structure that
// says nothing for longer cannot tell a continuation from other data.
constexpr uint64_t MaxTrialBytes = uint64_t(1) << 20;
// Candidates that fit alike at first are followed this far to tell them apart.
constexpr uint64_t MaxFollowBytes = uint64_t(4) << 20;
// Places a piece may have ended (clusters walked without a check) kept at
// most; past that, where it ended cannot be told.
constexpr size_t MaxJoins = 1024;
// Each way around a break, candidates are looked at one by one (nearest
// first) this far; beyond, the sweep looks for every file at once.
constexpr uint64_t LocalBytes = uint64_t(16) << 20;
// Passes over the candidates in medium order, at most.
constexpr int MaxSweeps = 4;
// Candidates the sweep keeps per file (the nearest).
constexpr size_t MaxHits = 256;
// Candidates fed to a walker in one run, at most.
constexpr uint64_t MaxTrials = 2000000;

enum class TState : uint8_t { Searching, Whole, Unconfirmed, Stopped };

// A stretch of the file: real file bytes [Real, Real + Sectors * sector
// size) lie from Sector on.
struct TPart {
    uint64_t Real;
    uint64_t Sector;
    uint64_t Sectors;
};

// A place where the piece being walked may have ended: a cluster boundary
// after the last check.
struct TJoin {
    uint64_t Real;  // the file offset where a continuation would begin
    uint64_t Next;  // the cluster that follows on the medium (no break there)
    TTrace Trace;   // fed up to Real
};

struct TFile {
    const TBrokenFile* In = nullptr;
    std::string Family;
    std::vector<TPart> Parts; // the file as it goes, its unchecked tail included
    // A movie box fed before the media data: walk offsets past ShiftFrom
    // are real offsets plus Shift.
    uint64_t Shift = 0;
    uint64_t ShiftFrom = UINT64_MAX;
    // Where the movie box found on the medium lies: each of its parts
    // begins at a real offset of the file and at a byte of the medium, so
    // the cluster holding that offset is checked by where the part lies.
    struct TPin {
        uint64_t Real, Byte;
    };
    std::vector<TPin> Pins;
    std::vector<TJoin> Joins;
    // The last join a check put behind: should a break in that very cluster
    // prove the check wrong, it is a place to go on from again.
    std::vector<TJoin> Reserve;
    uint64_t Checked = 0;  // the file's bytes up to here lie in clusters that held a check
    // Its structure broke inside a cluster whose check had passed: at CutAt,
    // in the cluster holding its bytes [CutFrom, CutTo); 0: no such break.
    uint64_t CutAt = 0, CutFrom = 0, CutTo = 0;
    uint64_t Origin = 0;   // the cluster the next piece is looked for around
    bool Capped = false;   // more joins than kept
    bool EndSeen = false;  // the structure stopped without the format's mark here:
    uint64_t EndAt = 0;    // the file may end there, or go on elsewhere
    TState State = TState::Searching;
    std::string Why;
    uint32_t Added = 0;
    bool Unreadable = false;
    uint64_t End = 0;
    bool Waiting = false;     // two continuations fit alike; tried again after other files take clusters
    uint64_t WaitedAt = 0;    // the commits counted when it began to wait
    bool NeedSweep = false;
    std::vector<std::pair<uint64_t, size_t>> Hits; // from the sweep: (cluster, join)
    // The size its directory entry gives (0: none): no walk goes past it.
    uint64_t Size = 0;
    bool PastSize = false;  // its structure goes on past Size
    bool OnePiece = false;  // taken as the one piece its entry gives
    uint64_t Keep = 0;      // bytes kept however far its structure checks
    std::string Entry;      // what the entry's size did, for the note
};

enum class TMode : uint8_t { Trial, Follow, Commit, Extend };

// How a file's structure stands at the size its directory entry gives.
enum class TAtSize : uint8_t {
    Ends,       // it ends there (the entry and the structure agree)
    Before,     // it ends or breaks in the bytes before
    Beyond,     // it goes on past it
};

struct TRunOut {
    TWalkState State = TWalkState::Continues; // Continues: the run or the limit ended the walk
    uint64_t At = 0;                          // Broken, Ended: the real offset
    bool Marked = true;
    int Checks = 0;          // checks passed in the run's own bytes
    uint64_t LastCheck = 0;  // real offset of the latest
    uint64_t Reached = 0;    // real offset walked to
    bool Passed = false;     // Trial: enough checks, and their cluster walked whole
};

struct TChoice {
    size_t Join;
    uint64_t Cluster;
    TRunOut Trial;
};

// A movie box found on the medium: its bytes, in one part or, where it runs
// over a cluster's end into another cluster, two.
struct TMovieFound {
    uint64_t Byte;  // where it begins
    uint64_t Size;
    uint64_t Split = 0; // bytes in the first part when in two; 0: one part
    uint64_t Rest = 0;  // where the second part begins
};

class TEngine {
public:
    TEngine(const TReassemblyRequest& Request, TReassemblySource& Source, TReassemblyStats& Stats)
        : req_(Request), stats_(Stats), medium_(Source, Request.BytesPerSector, Request.TotalSectors, Stats),
          grid_(Request.SectorsPerCluster, Request.ClusterOrigin, Request.TotalSectors),
          bps_(Request.BytesPerSector), clusterBytes_(uint64_t(Request.SectorsPerCluster) * Request.BytesPerSector)
    {
        gapClusters_ = std::max<uint64_t>(1, Request.MaxGapSectors / std::max<uint64_t>(1, grid_.Size));
        localClusters_ = std::min(gapClusters_, std::max<uint64_t>(64, LocalBytes / clusterBytes_));
    }

    std::vector<TRebuild> Run();

private:
    // ---- Clusters
    bool Avail(uint64_t K) const { return K < grid_.Count && free_.Contains(K) && !used_.Contains(K); }
    uint64_t NextAvail(uint64_t K, uint64_t End) const;
    uint64_t PrevAvail(uint64_t K, uint64_t Low) const; // UINT64_MAX: none
    uint64_t ClusterEndSector(uint64_t K) const { return grid_.First(K) + grid_.Size; }

    // ---- Layout
    uint64_t RealOf(const TFile& f, uint64_t Walk) const;
    uint64_t WalkOf(const TFile& f, uint64_t Real) const { return Real >= f.ShiftFrom ? Real + f.Shift : Real; }
    const TPart* PartAt(const TFile& f, uint64_t Real) const;
    uint64_t ClusterStartReal(const TFile& f, uint64_t Real) const;
    uint64_t ClusterEndReal(const TFile& f, uint64_t Real) const;
    void Truncate(TFile& f, uint64_t Real);
    void Append(TFile& f, uint64_t Real, uint64_t Sector, uint64_t Sectors);
    template <class F> void KeptRanges(const TFile& f, uint64_t From, uint64_t To, F Visit) const;
    bool KeptAvailable(const TFile& f, const TJoin& j) const;
    bool InKept(const TFile& f, const TJoin& j, uint64_t K) const;

    // ---- Walking
    void Init(TFile& f);
    bool InitMovie(TFile& f);
    TTrace NewTrace(const TFile& f) const;
    TRunOut WalkParts(TFile& f, TTrace& t, bool Book);
    TRunOut WalkRun(TFile& f, const TJoin& j, TTrace& t, uint64_t Cluster, TMode Mode);
    bool AnchorFits(const TFile& f, uint64_t ClusterReal, uint64_t ClusterFirstByte, uint64_t ClusterBytes,
                    uint64_t* Checked) const;
    TAtSize AtSize(const TFile& f, const TTrace& t, const uint8_t* Bytes, size_t Tail, bool Unreadable,
                   bool* Marked) const;
    bool SizeStep(TFile& f, TTrace& t, uint64_t Real, const uint8_t* Bytes, bool Unreadable, bool Book, TRunOut& Out);
    bool PastSize(TFile& f, uint64_t Real, bool Book, TRunOut& Out);
    bool TakeOnePiece(TFile& f);
    void NoteCheck(TFile& f, uint64_t Real, uint64_t RunFirst, bool MarkUsed);
    void NoteBreak(TFile& f, uint64_t Real);
    void Settle(TFile& f, const TRunOut& Out);
    void NothingFound(TFile& f);
    TRunOut Extend(TFile& f, const TRunOut& Out);

    // ---- Searching
    bool Prefilter(const TFile& f, const TJoin& j, uint64_t K);
    bool Excluded(const TFile& f, const TJoin& j, uint64_t K) const;
    TRunOut Trial(TFile& f, size_t Join, uint64_t K, TMode Mode = TMode::Trial);
    enum class TDecision : uint8_t { Committed, Ambiguous, None };
    TDecision Local(TFile& f);
    TDecision FromHits(TFile& f);
    TDecision Resolve(TFile& f, std::vector<TChoice> Passes);
    void Commit(TFile& f, size_t Join, uint64_t K);
    void Sweep(std::vector<TFile*>& Files);
    void FindMovies();
    bool StartOrBlankAfter(uint64_t Byte);
    bool Stop();
    TRebuild Result(const TFile& f) const;

    const TReassemblyRequest& req_;
    TReassemblyStats& stats_;
    TMedium medium_;
    TGrid grid_;
    uint32_t bps_;
    uint64_t clusterBytes_;
    uint64_t gapClusters_ = 1;
    uint64_t localClusters_ = 1;
    TClusterSet free_; // candidates: clusters no whole file holds
    TClusterSet used_; // taken by a file's pieces
    std::vector<TSpan> freeSpans_; // the request's free stretches, sorted and merged
    std::vector<TFile> files_;
    std::vector<TMovieFound> movies_;
    bool moviesSearched_ = false;
    uint64_t commits_ = 0;
    bool stopped_ = false;
};

// ---- Clusters

uint64_t TEngine::NextAvail(uint64_t K, uint64_t End) const
{
    while (K < End) {
        K = free_.NextFrom(K, End);
        if (K >= End)
            return End;
        if (!used_.Contains(K))
            return K;
        K = used_.RunEnd(K);
    }
    return End;
}

uint64_t TEngine::PrevAvail(uint64_t K, uint64_t Low) const
{
    for (;;) {
        if (K == UINT64_MAX || K < Low)
            return UINT64_MAX;
        K = free_.PrevFrom(K);
        if (K == UINT64_MAX || K < Low)
            return UINT64_MAX;
        if (!used_.Contains(K))
            return K;
        const uint64_t begin = used_.RunBegin(K);
        if (begin == 0)
            return UINT64_MAX;
        K = begin - 1;
    }
}

bool TEngine::Stop()
{
    if (!stopped_ && medium_.Source().ShouldStop())
        stopped_ = true;
    return stopped_ || stats_.Trials > MaxTrials;
}

// ---- Layout

uint64_t TEngine::RealOf(const TFile& f, uint64_t Walk) const
{
    if (Walk < f.ShiftFrom)
        return Walk;
    return Walk < f.ShiftFrom + f.Shift ? f.ShiftFrom : Walk - f.Shift;
}

const TPart* TEngine::PartAt(const TFile& f, uint64_t Real) const
{
    for (auto it = f.Parts.rbegin(); it != f.Parts.rend(); ++it)
        if (Real >= it->Real)
            return Real < it->Real + it->Sectors * bps_ ? &*it : nullptr;
    return nullptr;
}

// Where the cluster holding file offset Real begins in the file (not before
// the part it lies in).
uint64_t TEngine::ClusterStartReal(const TFile& f, uint64_t Real) const
{
    const TPart* p = PartAt(f, Real);
    if (!p)
        return Real / bps_ * bps_;
    const uint64_t sector = p->Sector + (Real - p->Real) / bps_;
    const uint64_t first = std::max(p->Sector, grid_.First(grid_.Of(sector)));
    return p->Real + (first - p->Sector) * bps_;
}

uint64_t TEngine::ClusterEndReal(const TFile& f, uint64_t Real) const
{
    const TPart* p = PartAt(f, Real);
    if (!p)
        return (Real / bps_ + 1) * bps_;
    const uint64_t sector = p->Sector + (Real - p->Real) / bps_;
    const uint64_t end = std::min(p->Sector + p->Sectors, ClusterEndSector(grid_.Of(sector)));
    return p->Real + (end - p->Sector) * bps_;
}

void TEngine::Truncate(TFile& f, uint64_t Real)
{
    while (!f.Parts.empty() && f.Parts.back().Real >= Real)
        f.Parts.pop_back();
    if (!f.Parts.empty()) {
        TPart& last = f.Parts.back();
        last.Sectors = std::min(last.Sectors, (Real - last.Real + bps_ - 1) / bps_);
    }
}

void TEngine::Append(TFile& f, uint64_t Real, uint64_t Sector, uint64_t Sectors)
{
    if (!f.Parts.empty()) {
        TPart& last = f.Parts.back();
        if (last.Real + last.Sectors * bps_ == Real && last.Sector + last.Sectors == Sector) {
            last.Sectors += Sectors;
            return;
        }
    }
    f.Parts.push_back({Real, Sector, Sectors});
}

// The clusters holding the file's bytes [From, To), as runs [first, end).
template <class F> void TEngine::KeptRanges(const TFile& f, uint64_t From, uint64_t To, F Visit) const
{
    for (const TPart& p : f.Parts) {
        const uint64_t a = std::max(From, p.Real), b = std::min(To, p.Real + p.Sectors * bps_);
        if (a >= b)
            continue;
        Visit(grid_.Of(p.Sector + (a - p.Real) / bps_), grid_.Of(p.Sector + (b - 1 - p.Real) / bps_) + 1);
    }
}

// Whether the clusters the piece keeps when it ends at the join are still
// free of other files' pieces.
bool TEngine::KeptAvailable(const TFile& f, const TJoin& j) const
{
    bool ok = true;
    KeptRanges(f, f.Checked, j.Real, [&](uint64_t a, uint64_t b) { ok = ok && used_.NextFrom(a, b) == b; });
    return ok;
}

bool TEngine::InKept(const TFile& f, const TJoin& j, uint64_t K) const
{
    bool in = false;
    KeptRanges(f, f.Checked, j.Real, [&](uint64_t a, uint64_t b) { in = in || (K >= a && K < b); });
    return in;
}

// A candidate for a join: not the cluster that was walked after it (the
// piece as it lies), nor one of the file's own before it.
bool TEngine::Excluded(const TFile& f, const TJoin& j, uint64_t K) const
{
    // (Where the known pieces end, the cluster after them was not walked:
    // it is the nearest candidate.)
    if (K == j.Next && PartAt(f, j.Real))
        return true;
    // Nor one of the file's own clusters before the join.
    bool own = false;
    KeptRanges(f, 0, j.Real, [&](uint64_t a, uint64_t b) { own = own || (K >= a && K < b); });
    return own;
}

// ---- Walking

TTrace TEngine::NewTrace(const TFile& f) const
{
    return TTrace(MakeStructureWalker(f.In->Structure), f.Family);
}

// The file's bytes at Real lie in a cluster that held a check: it is the
// file's, so the piece did not end before that cluster's end.
void TEngine::NoteCheck(TFile& f, uint64_t Real, uint64_t RunFirst, bool MarkUsed)
{
    const uint64_t start = ClusterStartReal(f, Real);
    const uint64_t end = ClusterEndReal(f, Real);
    auto behind = std::partition(f.Joins.begin(), f.Joins.end(), [&](const TJoin& j) { return j.Real > start; });
    if (behind != f.Joins.end()) {
        auto last = std::max_element(behind, f.Joins.end(), [](const TJoin& a, const TJoin& b) { return a.Real < b.Real; });
        f.Reserve.clear();
        f.Reserve.push_back(std::move(*last));
        f.Joins.erase(behind, f.Joins.end());
        std::sort(f.Joins.begin(), f.Joins.end(), [](const TJoin& a, const TJoin& b) { return a.Real < b.Real; });
    }
    if (end > f.Checked)
        f.Checked = end;
    if (MarkUsed && RunFirst != UINT64_MAX) {
        if (const TPart* p = PartAt(f, Real))
            used_.Add(RunFirst, grid_.Of(p->Sector + (Real - p->Real) / bps_) + 1);
    }
}

// The bytes at Real did not fit: the cluster they lie in is not the file's.
void TEngine::NoteBreak(TFile& f, uint64_t Real)
{
    // A header read there may run on into the next cluster: that one may be
    // the foreign one.
    const uint64_t last = Real + CheckedHeaderBytes - 1;
    const uint64_t start = ClusterStartReal(f, PartAt(f, last) ? last : Real);
    // A check passed in the cluster where the structure broke: one of the
    // two was wrong, so that cluster counts as checked no longer (and the
    // file goes no further than its start, unless a place to end it is left).
    // Either the file ends (or was cut) inside that cluster, or the check
    // passed by chance and the piece ended before it: the piece is looked
    // for further from the cluster's start, and should nothing continue it
    // there, it keeps its bytes up to the break.
    const uint64_t broken = ClusterStartReal(f, Real);
    if (broken < f.Checked) {
        f.CutAt = Real;
        f.CutFrom = broken;
        f.CutTo = f.Checked;
        f.Checked = broken;
        if (!f.Reserve.empty() && f.Reserve.front().Real == broken)
            f.Joins.insert(f.Joins.begin(), std::move(f.Reserve.front()));
        f.Reserve.clear();
    }
    f.Joins.erase(std::remove_if(f.Joins.begin(), f.Joins.end(), [&](const TJoin& j) { return j.Real > start; }),
                  f.Joins.end());
}

// Whether the movie box found on the medium lies where the file puts it,
// for a cluster holding the file's bytes from ClusterReal on, at medium
// byte ClusterFirstByte. Checked: the real offset of a part of the box the
// cluster holds (UINT64_MAX: none).
bool TEngine::AnchorFits(const TFile& f, uint64_t ClusterReal, uint64_t ClusterFirstByte, uint64_t ClusterBytes,
                         uint64_t* Checked) const
{
    *Checked = UINT64_MAX;
    for (const TFile::TPin& pin : f.Pins) {
        if (pin.Real < ClusterReal || pin.Real >= ClusterReal + ClusterBytes)
            continue;
        if (ClusterFirstByte + (pin.Real - ClusterReal) != pin.Byte)
            return false;
        *Checked = pin.Real;
    }
    return true;
}

// How the file's structure stands at its entry's size: the trace is fed up
// to the sector that holds the size's last byte, Tail bytes of which lie
// before the size. Marked: where it ends there, whether the format marks it.
TAtSize TEngine::AtSize(const TFile& f, const TTrace& t, const uint8_t* Bytes, size_t Tail, bool Unreadable,
                        bool* Marked) const
{
    TTrace c = t.Clone();
    const TTraceStep step = Tail > 0 ? c.Sector(Bytes, Tail, Unreadable) : TTraceStep();
    const uint64_t size = WalkOf(f, f.Size);
    *Marked = step.Marked;
    if (step.State != TWalkState::Continues)
        return step.State == TWalkState::Ended && step.At == size ? TAtSize::Ends
            : step.At < size                                      ? TAtSize::Before
                                                                  : TAtSize::Beyond;
    // No more bytes: whether what was fed is a whole file. A stream that
    // ends a little before, in padding it does not count (zeros after a
    // program stream's last pack), ends at the size as well.
    const TWalkResult r = c.Walker()->Finish();
    *Marked = r.Marked;
    return r.State == TWalkState::Ended && (r.Offset == size || (!r.Marked && r.Offset < size)) ? TAtSize::Ends
                                                                                                : TAtSize::Beyond;
}

// Before the sector at file offset Real is fed: where it holds the last
// byte of the size the file's directory entry gives (or lies past it), the
// walk ends in it. True, with Out, when it ends at the size: Ended (marked:
// the entry and the structure agree) where the structure ends there,
// Broken at the size where it goes on past it (Book: the file stops
// there). False where the structure ends or breaks in the bytes before the
// size, which the sector's own feed then finds.
bool TEngine::SizeStep(TFile& f, TTrace& t, uint64_t Real, const uint8_t* Bytes, bool Unreadable, bool Book,
                       TRunOut& Out)
{
    if (f.Size == 0 || Real + bps_ < f.Size)
        return false;
    bool marked = false;
    const size_t tail = Real < f.Size ? static_cast<size_t>(f.Size - Real) : 0;
    const TAtSize at = AtSize(f, t, Bytes, tail, Unreadable, &marked);
    if (at == TAtSize::Before)
        return false;
    Out.Reached = f.Size;
    Out.At = f.Size;
    if (at == TAtSize::Ends) {
        Out.State = TWalkState::Ended;
        Out.Marked = true;
        ++Out.Checks;
        Out.LastCheck = f.Size;
        if (Book && f.Entry.empty())
            f.Entry = marked ? "its length agrees with the card's directory entry"
                             : "length from the card's directory entry (" + std::to_string(f.Size) + " bytes)";
        return true;
    }
    Out.State = TWalkState::Broken;
    f.PastSize = f.PastSize || Book;
    return true;
}

// After the sector at file offset Real was fed, the walk still going: where
// that sector held the entry's size, the structure goes on past it, and the
// walk ends there (Book: the file stops there).
bool TEngine::PastSize(TFile& f, uint64_t Real, bool Book, TRunOut& Out)
{
    if (f.Size == 0 || Real + bps_ < f.Size)
        return false;
    Out.State = TWalkState::Broken;
    Out.At = Out.Reached = f.Size;
    f.PastSize = f.PastSize || Book;
    return true;
}

// Walks the file's known pieces from the trace's position. Book: keep the
// joins and the checked frontier.
TRunOut TEngine::WalkParts(TFile& f, TTrace& t, bool Book)
{
    TRunOut out;
    const uint64_t from = RealOf(f, t.Walked());
    for (const TPart& p : std::vector<TPart>(f.Parts)) {
        const uint64_t partEnd = p.Real + p.Sectors * bps_;
        if (partEnd <= from)
            continue;
        uint64_t s = p.Sector + (from > p.Real ? (from - p.Real + bps_ - 1) / bps_ : 0);
        for (; s < p.Sector + p.Sectors; ++s) {
            const uint64_t real = p.Real + (s - p.Sector) * bps_;
            if (grid_.Starts(s)) {
                if (Stop())
                    return out;
                medium_.Source().Progress(s);
                uint64_t anchored = UINT64_MAX;
                const uint64_t k = grid_.Of(s);
                const uint64_t here = std::min(ClusterEndSector(k), p.Sector + p.Sectors) - s;
                if (Book && real >= f.Checked) {
                    if (f.Joins.size() >= MaxJoins) {
                        f.Joins.erase(f.Joins.begin());
                        f.Capped = true;
                    }
                    f.Joins.push_back({real, k, t.Clone()});
                }
                if (!AnchorFits(f, real, s * bps_, here * bps_, &anchored)) {
                    out.State = TWalkState::Broken;
                    out.At = real;
                    if (Book)
                        NoteBreak(f, real);
                    return out;
                }
                if (anchored != UINT64_MAX) {
                    ++out.Checks;
                    out.LastCheck = anchored;
                    if (Book)
                        NoteCheck(f, anchored, UINT64_MAX, false);
                }
            }
            bool unreadable = false;
            const uint8_t* bytes = medium_.Sector(s, &unreadable);
            f.Unreadable = f.Unreadable || unreadable;
            if (SizeStep(f, t, real, bytes, unreadable, Book, out))
                return out;
            const TTraceStep step = t.Sector(bytes, bps_, unreadable);
            out.Reached = real + bps_;
            if (step.Checked) {
                const uint64_t r = RealOf(f, step.CheckedAt);
                ++out.Checks;
                out.LastCheck = r;
                if (Book)
                    NoteCheck(f, r, UINT64_MAX, false);
            }
            if (step.State != TWalkState::Continues) {
                out.State = step.State;
                out.At = RealOf(f, step.At);
                out.Marked = step.Marked;
                if (Book)
                    NoteBreak(f, out.At);
                return out;
            }
            if (PastSize(f, real, Book, out))
                return out;
        }
    }
    // The known pieces end: the last boundary is a place to go on from.
    if (Book && !f.Parts.empty()) {
        const TPart& last = f.Parts.back();
        const uint64_t end = last.Real + last.Sectors * bps_;
        const uint64_t endSector = last.Sector + last.Sectors;
        if (grid_.Starts(endSector) && end >= f.Checked && (f.Joins.empty() || f.Joins.back().Real != end))
            f.Joins.push_back({end, grid_.Of(endSector), t.Clone()});
    }
    return out;
}

// Walks from join j (the trace fed up to it) into the medium from cluster
// K on, cluster by cluster, for as long as the clusters are candidates.
TRunOut TEngine::WalkRun(TFile& f, const TJoin& j, TTrace& t, uint64_t K, TMode Mode)
{
    TRunOut out;
    const uint64_t limit = Mode == TMode::Trial ? MaxTrialBytes : Mode == TMode::Follow ? MaxFollowBytes : UINT64_MAX;
    const bool book = Mode == TMode::Commit || Mode == TMode::Extend;
    const uint64_t start = j.Real;
    if (f.Size != 0 && start >= f.Size) {
        // Nothing of the file lies past its entry's size.
        out.State = TWalkState::Broken;
        out.At = out.Reached = start;
        return out;
    }
    uint64_t passCluster = UINT64_MAX;
    int own = 0; // checks in the run's bytes
    for (uint64_t k = K;; ++k) {
        const uint64_t real = start + (k - K) * clusterBytes_;
        out.Reached = real;
        if (Mode == TMode::Trial && passCluster != UINT64_MAX && k > passCluster) {
            out.Passed = true;
            return out;
        }
        if (real - start >= limit || k >= grid_.Count || !Avail(k) || (k != K && InKept(f, j, k)) || Stop())
            break;
        if (book) {
            if (k != K) {
                if (f.Joins.size() >= MaxJoins) {
                    f.Joins.erase(f.Joins.begin());
                    f.Capped = true;
                }
                f.Joins.push_back({real, k, t.Clone()});
            }
            Append(f, real, grid_.First(k), grid_.Size);
        }
        uint64_t anchored = UINT64_MAX;
        if (!AnchorFits(f, real, grid_.First(k) * bps_, clusterBytes_, &anchored)) {
            out.State = TWalkState::Broken;
            out.At = real;
            if (book)
                NoteBreak(f, real);
            return out;
        }
        if (anchored != UINT64_MAX) {
            ++own;
            ++out.Checks;
            out.LastCheck = anchored;
            if (own >= t.ChecksNeeded() && passCluster == UINT64_MAX)
                passCluster = k;
            if (book)
                NoteCheck(f, anchored, K, true);
        }
        if (k % 64 == 0)
            medium_.Source().Progress(grid_.First(k));
        for (uint64_t s = grid_.First(k); s < ClusterEndSector(k); ++s) {
            bool unreadable = false;
            const uint8_t* bytes = medium_.Sector(s, &unreadable);
            if (book)
                f.Unreadable = f.Unreadable || unreadable;
            const uint64_t sectorReal = real + (s - grid_.First(k)) * bps_;
            if (SizeStep(f, t, sectorReal, bytes, unreadable, book, out)) {
                // The end at the entry's size counts as a check of the run.
                if (out.State == TWalkState::Ended)
                    out.Passed = own + 1 >= t.ChecksNeeded();
                return out;
            }
            const TTraceStep step = t.Sector(bytes, bps_, unreadable);
            if (Debug && getenv("REASM_FILE") && getenv("REASM_JOIN") && f.Parts.front().Sector == std::stoull(getenv("REASM_FILE")) && start == std::stoull(getenv("REASM_JOIN")))
                std::fprintf(stderr, "    run %llu sector %llu walked %llu state %d checked %d at %llu jpeg %d\n", (unsigned long long)grid_.First(K), (unsigned long long)s,
                             (unsigned long long)t.Walked(), (int)step.State, (int)step.Checked, (unsigned long long)step.CheckedAt, t.JpegState());
            out.Reached = real + (s + 1 - grid_.First(k)) * bps_;
            if (step.Checked) {
                const uint64_t r = RealOf(f, step.CheckedAt);
                if (r >= start) {
                    ++own;
                    ++out.Checks;
                    out.LastCheck = r;
                    if (own >= t.ChecksNeeded() && passCluster == UINT64_MAX)
                        passCluster = K + (r - start) / clusterBytes_;
                }
                if (book)
                    NoteCheck(f, r, K, r >= start);
            }
            if (step.State != TWalkState::Continues) {
                out.State = step.State;
                out.At = RealOf(f, step.At);
                out.Marked = step.Marked;
                if (step.State == TWalkState::Ended)
                    out.Passed = own >= t.ChecksNeeded();
                if (book && !(step.State == TWalkState::Ended && step.Marked))
                    NoteBreak(f, out.At);
                return out;
            }
            if (PastSize(f, sectorReal, book, out))
                return out;
        }
    }
    if (Mode == TMode::Trial && passCluster != UINT64_MAX && out.Reached >= start + (passCluster + 1 - K) * clusterBytes_)
        out.Passed = true;
    if (book && !f.Parts.empty()) {
        const uint64_t end = f.Parts.back().Real + f.Parts.back().Sectors * bps_;
        const uint64_t endSector = f.Parts.back().Sector + f.Parts.back().Sectors;
        if (end >= f.Checked && (f.Joins.empty() || f.Joins.back().Real != end))
            f.Joins.push_back({end, grid_.Of(endSector), t.Clone()});
    }
    return out;
}

// The walk of a piece ended: the file is whole, stops where the format marks
// no end, or is looked for further.
void TEngine::Settle(TFile& f, const TRunOut& Out)
{
    // Joins at or before the checked frontier are no places to end.
    f.Joins.erase(std::remove_if(f.Joins.begin(), f.Joins.end(), [&](const TJoin& j) { return j.Real < f.Checked; }),
                  f.Joins.end());
    if (f.PastSize) {
        // The entry's size ends the file where its structure does not: the
        // structure is believed, and the file is not looked for past it.
        f.State = TState::Stopped;
        f.Why = "its structure goes on past the " + std::to_string(f.Size) +
            " bytes the card's directory entry gives";
        return;
    }
    if (Out.State == TWalkState::Ended && Out.Marked) {
        // The structure reached the file's own end: what lies between the
        // last check and the end comes with the piece it lies in.
        f.State = TState::Whole;
        f.End = Out.At;
        KeptRanges(f, 0, f.End, [&](uint64_t a, uint64_t b) { used_.Add(a, b); });
        return;
    }
    if (Out.State == TWalkState::Ended) {
        f.EndSeen = true;
        f.EndAt = Out.At;
    } else if (Out.State == TWalkState::Unknown) {
        f.State = TState::Stopped;
        f.Why = "its structure cannot be followed past byte " + std::to_string(f.Checked);
        return;
    }
    f.Origin = UINT64_MAX;
    // The search goes out from the first cluster after the checked ones.
    if (const TPart* p = PartAt(f, f.Checked > 0 ? f.Checked - 1 : 0))
        f.Origin = grid_.Of(p->Sector + (f.Checked - 1 - p->Real) / bps_) + 1;
    if (f.Origin == UINT64_MAX || f.Joins.empty()) {
        if (f.EndSeen) {
            f.State = TState::Unconfirmed;
            f.End = f.EndAt;
        } else if (Out.State == TWalkState::Continues) {
            // Its known bytes end inside a cluster that held a check: the
            // file ends there, and has no other piece.
            f.State = TState::Unconfirmed;
            f.End = Out.Reached;
        } else {
            f.State = TState::Stopped;
            f.Why = "its structure broke at byte " + std::to_string(Out.At) + " inside a cluster it had checked";
        }
    }
}

// No piece continues the file: it ends where its structure stopped without
// the format's mark, or stops where its bytes are checked.
void TEngine::NothingFound(TFile& f)
{
    // Where the bytes stop at the last place the file could go on from, its
    // walker may still call it whole: it ended before an element the file
    // can do without (stale bytes after a movie box that look like a box of
    // a kind not known here), or exactly at a boundary where it may end. The
    // end lies in the last cluster that held a check (checks are counted by
    // whole clusters).
    if (!f.Joins.empty() && f.Joins.back().Trace) {
        const TWalkResult r = f.Joins.back().Trace.Walker()->Clone()->Finish();
        const uint64_t end = r.State == TWalkState::Ended ? RealOf(f, r.Offset) : 0;
        if (r.Marked && end > 0 && end + clusterBytes_ > f.Checked && end <= f.Joins.back().Real) {
            f.State = TState::Whole;
            f.End = end;
            KeptRanges(f, 0, f.End, [&](uint64_t a, uint64_t b) { used_.Add(a, b); });
            return;
        }
    }
    if (f.EndSeen) {
        f.State = TState::Unconfirmed;
        f.End = f.EndAt;
    } else {
        f.State = TState::Stopped;
    }
}

// ---- The movie box of an MP4/MOV whose first piece holds only media data

void TEngine::FindMovies()
{
    moviesSearched_ = true;
    // Where a movie box may lie: the candidates and the broken files' pieces.
    TClusterSet where = free_;
    for (const TFile& f : files_)
        for (const TPart& p : f.Parts)
            where.Add(grid_.Of(p.Sector), grid_.Of(p.Sector + p.Sectors - 1) + 1);
    if (req_.MovieBoxesListed && req_.MovieBoxReadBytes >= 32) {
        // The run saw them as it read: only the joins of its reads are
        // looked at again, for a header across one.
        std::vector<uint64_t> found;
        const uint64_t mediumBytes = req_.TotalSectors * bps_;
        for (uint64_t at = req_.MovieBoxReadBytes; at < mediumBytes && !Stop(); at += req_.MovieBoxReadBytes) {
            uint8_t join[32];
            const size_t n = medium_.Bytes(at - 16, join, sizeof join);
            FindMovieBoxes(join, n, at - 16, found);
        }
        found.insert(found.end(), req_.MovieBoxes.begin(), req_.MovieBoxes.end());
        for (const uint64_t byte : found) {
            uint8_t header[16];
            if (!where.Contains(grid_.Of(byte / bps_)) || medium_.Bytes(byte, header, sizeof header) != sizeof header)
                continue;
            if (const uint64_t size = MovieBoxAt(header))
                movies_.push_back({byte, size});
        }
    } else {
        const uint32_t chunk = 2048;
        std::vector<uint8_t> buffer((size_t(chunk) + 1) * bps_);
        std::vector<uint8_t> unreadable;
        where.ForEach([&](uint64_t first, uint64_t end) {
            const uint64_t from = grid_.First(first), to = std::min(req_.TotalSectors, grid_.First(end));
            for (uint64_t s = from; s < to && !Stop(); s += chunk) {
                const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, to - s));
                // One sector more, so that a box header across the chunk's end is seen.
                const uint32_t read = static_cast<uint32_t>(std::min<uint64_t>(n + 1, req_.TotalSectors - s));
                medium_.Stream(s, read, buffer.data(), unreadable);
                medium_.Source().Progress(s);
                const size_t bytes = size_t(n) * bps_;
                const size_t avail = size_t(read) * bps_;
                // Headers that begin in this chunk's sectors (the one sector
                // more holds the end of one across the chunk's end).
                std::vector<uint64_t> found;
                FindMovieBoxes(buffer.data(), std::min(avail, bytes + 15), s * bps_, found);
                for (const uint64_t byte : found)
                    movies_.push_back({byte, MovieBoxAt(buffer.data() + (byte - s * bps_))});
            }
        });
    }
    std::sort(movies_.begin(), movies_.end(), [](const TMovieFound& a, const TMovieFound& b) { return a.Byte < b.Byte; });
    movies_.erase(std::unique(movies_.begin(), movies_.end(),
                              [](const TMovieFound& a, const TMovieFound& b) { return a.Byte == b.Byte; }),
                  movies_.end());
    // A box whose bytes do not hold together where it lies, and that runs
    // over its cluster's end, goes on in another cluster: the nearest few
    // candidates after it are tried, and kept when exactly one holds it.
    for (TMovieFound& m : movies_) {
        std::vector<uint8_t> box(static_cast<size_t>(m.Size));
        TMovieTables tables;
        if (medium_.Bytes(m.Byte, box.data(), box.size()) == box.size() &&
            ReadMovieTables(box.data(), box.size(), tables))
            continue;
        const uint64_t k = grid_.Of(m.Byte / bps_);
        const uint64_t split = grid_.First(k + 1) * bps_ - m.Byte;
        if (split >= m.Size)
            continue;
        uint64_t found = UINT64_MAX;
        int fits = 0;
        uint64_t c = k + 1;
        for (int tried = 0; tried < 16 && fits < 2; ++tried) {
            c = NextAvail(c + 1, grid_.Count);
            if (c >= grid_.Count)
                break;
            const size_t rest = static_cast<size_t>(m.Size - split);
            if (medium_.Bytes(grid_.First(c) * bps_, box.data() + split, rest) == rest &&
                ReadMovieTables(box.data(), box.size(), tables)) {
                ++fits;
                found = c;
            }
        }
        if (fits == 1) {
            m.Split = split;
            m.Rest = grid_.First(found) * bps_;
        }
    }
    stats_.MovieBoxes = movies_.size();
}

// An MP4/MOV whose known pieces begin with media data, its movie box not
// before it: a movie box found on the medium whose chunks lie in that media data,
// and which lies where the media data ends (the box follows it, at the same
// place in its cluster), is fed to the walker first, its chunk offsets moved
// by its size; the one whose tables the first piece fits furthest is taken.
bool TEngine::InitMovie(TFile& f)
{
    auto readFile = [&](uint64_t at, uint8_t* out, size_t n) -> size_t {
        size_t done = 0;
        while (done < n) {
            const TPart* p = PartAt(f, at + done);
            if (!p)
                break;
            const uint64_t byte = p->Sector * bps_ + (at + done - p->Real);
            const uint64_t partLeft = p->Real + p->Sectors * bps_ - (at + done);
            const size_t got = medium_.Bytes(byte, out + done, static_cast<size_t>(std::min<uint64_t>(n - done, partLeft)));
            if (got == 0)
                break;
            done += got;
        }
        return done;
    };
    const TIsoStart start = ReadIsoStart(readFile, f.In->Bytes);
    // A movie box before the media data lets the walker check each sample
    // as it comes; one after it (in the pieces, which may not be the
    // file's) is looked for like one found elsewhere.
    if (start.MovieFirst || !start.Media)
        return true;
    if (!moviesSearched_)
        FindMovies();
    const uint64_t fileByte = f.Parts.front().Sector * bps_;
    const uint64_t gridByte = grid_.Base * bps_;
    struct TCandidate {
        std::vector<uint8_t> Box;
        const TMovieFound* Found;
        uint64_t Anchor;
        TRunOut Walk;
    };
    std::vector<TCandidate> fits;
    auto readBox = [&](const TMovieFound& m, std::vector<uint8_t>& box) {
        box.resize(static_cast<size_t>(m.Size));
        if (m.Split == 0)
            return medium_.Bytes(m.Byte, box.data(), box.size()) == box.size();
        const size_t rest = static_cast<size_t>(m.Size - m.Split);
        return medium_.Bytes(m.Byte, box.data(), static_cast<size_t>(m.Split)) == m.Split &&
            medium_.Bytes(m.Rest, box.data() + m.Split, rest) == rest;
    };
    for (const TMovieFound& m : movies_) {
        std::vector<uint8_t> box;
        if (!readBox(m, box))
            continue;
        TMovieTables tables;
        if (!ReadMovieTables(box.data(), box.size(), tables))
            continue;
        if (Debug)
            std::fprintf(stderr, "movie at %llu: chunks %llu..%llu media %llu..%llu\n", (unsigned long long)m.Byte,
                         (unsigned long long)tables.MinOffset, (unsigned long long)tables.MaxEnd,
                         (unsigned long long)start.MediaPayload, (unsigned long long)start.MediaEnd);
        if (tables.MinOffset < start.MediaPayload || (start.MediaEnd != 0 && tables.MaxEnd > start.MediaEnd))
            continue;
        const uint64_t anchor = start.MediaEnd != 0 ? start.MediaEnd : tables.MaxEnd;
        if (m.Byte < gridByte || fileByte < gridByte ||
            (m.Byte - gridByte) % clusterBytes_ != (fileByte - gridByte + anchor) % clusterBytes_)
            continue;
        if (!MoveChunkOffsets(box, tables, box.size()))
            continue;
        // The walker fed the bytes before the media data box, the moved
        // box, then the file's own bytes from that header on.
        TFile trial;
        trial.In = f.In;
        trial.Family = f.Family;
        trial.Parts = f.Parts;
        trial.Checked = f.Checked;
        trial.Shift = box.size();
        trial.ShiftFrom = start.MediaHeader;
        trial.Pins = {{anchor, m.Byte}};
        if (m.Split != 0)
            trial.Pins.push_back({anchor + m.Split, m.Rest});
        TTrace t = NewTrace(trial);
        const uint64_t resume = (start.MediaHeader + bps_ - 1) / bps_ * bps_;
        std::vector<uint8_t> head(static_cast<size_t>(resume));
        if (readFile(0, head.data(), head.size()) != head.size())
            continue;
        t.Memory(head.data(), static_cast<size_t>(start.MediaHeader));
        t.Memory(box.data(), box.size());
        TTraceStep step = t.Memory(head.data() + start.MediaHeader, static_cast<size_t>(resume - start.MediaHeader));
        if (step.State != TWalkState::Continues)
            continue;
        TRunOut walk = WalkParts(trial, t, false);
        if (Debug)
            std::fprintf(stderr, "movie at %llu for file@%llu: walk state %d at %llu checks %d\n", (unsigned long long)m.Byte,
                         (unsigned long long)f.Parts.front().Sector, (int)walk.State, (unsigned long long)walk.At, walk.Checks);
        if (walk.Checks == 0)
            continue;
        fits.push_back({std::move(box), &m, anchor, walk});
    }
    if (fits.empty()) {
        f.State = TState::Stopped;
        f.Why = "its media data comes without its movie box, and no movie box found on the medium fits it";
        return false;
    }
    auto reach = [](const TRunOut& w) { return w.State == TWalkState::Broken ? w.At : UINT64_MAX; };
    std::stable_sort(fits.begin(), fits.end(), [&](const TCandidate& a, const TCandidate& b) {
        return reach(a.Walk) != reach(b.Walk) ? reach(a.Walk) > reach(b.Walk) : a.Walk.Checks > b.Walk.Checks;
    });
    if (fits.size() > 1 && reach(fits[1].Walk) == reach(fits[0].Walk) && fits[1].Walk.Checks == fits[0].Walk.Checks &&
        fits[1].Box != fits[0].Box) {
        f.State = TState::Stopped;
        f.Why = "two movie boxes found on the medium fit its media data alike";
        return false;
    }
    TCandidate& best = fits.front();
    const TMovieFound& m = *best.Found;
    f.Shift = best.Box.size();
    f.ShiftFrom = start.MediaHeader;
    f.Pins = {{best.Anchor, m.Byte}};
    // The box's clusters may be taken into the file.
    const uint64_t firstPart = m.Split != 0 ? m.Split : m.Size;
    free_.Add(grid_.Of(m.Byte / bps_), grid_.Of((m.Byte + firstPart - 1) / bps_) + 1);
    if (m.Split != 0) {
        f.Pins.push_back({best.Anchor + m.Split, m.Rest});
        free_.Add(grid_.Of(m.Rest / bps_), grid_.Of((m.Rest + m.Size - m.Split - 1) / bps_) + 1);
    }
    TTrace t = NewTrace(f);
    const uint64_t resume = (start.MediaHeader + bps_ - 1) / bps_ * bps_;
    std::vector<uint8_t> head(static_cast<size_t>(resume));
    readFile(0, head.data(), head.size());
    std::vector<uint8_t> box;
    readBox(m, box);
    TMovieTables tables;
    ReadMovieTables(box.data(), box.size(), tables);
    MoveChunkOffsets(box, tables, box.size());
    t.Memory(head.data(), static_cast<size_t>(start.MediaHeader));
    t.Memory(box.data(), box.size());
    t.Memory(head.data() + start.MediaHeader, static_cast<size_t>(resume - start.MediaHeader));
    f.Checked = std::max(f.Checked, ClusterEndReal(f, resume > 0 ? resume - 1 : 0));
    f.Why = "its movie box was found at sector " + std::to_string(m.Byte / bps_);
    Settle(f, Extend(f, WalkParts(f, t, true)));
    return true;
}

// A file its directory entry says lies in one piece: the sectors from its
// first on, as many as the entry's size takes, are the file when each is
// its own already (at its place in the file) or one no whole file holds.
// They are walked like a candidate: the file is whole where its structure
// checks to the end; otherwise it stops where its structure does, and keeps
// its bytes up to the entry's size all the same. False, with a note, where
// some of them are another file's: the file is then looked for in pieces.
bool TEngine::TakeOnePiece(TFile& f)
{
    const uint64_t first = f.Parts.front().Sector;
    const uint64_t sectors = (f.Size + bps_ - 1) / bps_;
    const uint64_t end = first + sectors;
    const std::string size = std::to_string(f.Size);
    auto refuse = [&](const std::string& Why) {
        f.Entry = "the card's directory entry gives one piece of " + size + " bytes, but " + Why +
            ": its pieces were looked for instead";
        return false;
    };
    if (sectors > req_.TotalSectors - first)
        return refuse("the medium ends before");
    bool added = false;
    for (uint64_t s = first; s < end;) {
        uint64_t next = s;
        for (const TPart& p : f.Parts)
            if (s >= p.Sector && s < p.Sector + p.Sectors && p.Real == (p.Sector - first) * bps_)
                next = p.Sector + p.Sectors;
        if (next == s) {
            auto it = std::upper_bound(freeSpans_.begin(), freeSpans_.end(), s,
                                       [](uint64_t v, const TSpan& r) { return v < r.First; });
            if (it == freeSpans_.begin() || std::prev(it)->First + std::prev(it)->Count <= s)
                return refuse("sector " + std::to_string(s) + " of it is another file's");
            --it;
            next = std::min(end, it->First + it->Count);
            const uint64_t a = grid_.Of(s), b = grid_.Of(next - 1) + 1;
            const uint64_t taken = used_.NextFrom(a, b);
            if (taken != b)
                return refuse("sector " + std::to_string(std::max(s, grid_.First(taken))) +
                              " of it went into another file");
            added = true;
        }
        s = std::min(next, end);
    }
    f.OnePiece = true;
    f.Parts.clear();
    Append(f, 0, first, sectors);
    f.Keep = f.Size;
    f.Added = added ? 1 : 0;
    ++stats_.Trials;
    TTrace t = NewTrace(f);
    const TRunOut out = WalkParts(f, t, false);
    if (out.State == TWalkState::Ended && (out.Marked || out.At == f.Size)) {
        // Whole: at the entry's size, or where the format itself marks the
        // end (the structure is believed over the entry).
        f.State = TState::Whole;
        f.End = out.At;
        f.Entry = out.At == f.Size
            ? "its " + size + " bytes in one piece, as the card's directory entry gives them"
            : "its structure ends at byte " + std::to_string(out.At) + " of the one piece of " + size +
                " bytes the card's directory entry gives";
    } else {
        f.State = TState::Stopped;
        f.Checked = out.State == TWalkState::Continues ? out.Reached : out.At;
        f.Why = out.State == TWalkState::Ended ? "its structure ends without its format's mark at byte " +
                std::to_string(out.At)
            : out.State == TWalkState::Unknown ? "its structure cannot be followed past byte " + std::to_string(f.Checked)
            : out.At == f.Size && out.State == TWalkState::Broken
                ? "its structure goes on past the " + size + " bytes the card's directory entry gives"
                : "its structure breaks at byte " + std::to_string(out.At);
        f.Entry = added ? "its " + size + " bytes kept in one piece, as the card's directory entry gives them"
                        : "the card's directory entry gives one piece of " + size + " bytes, all in this file already";
    }
    KeptRanges(f, 0, f.State == TState::Whole ? f.End : f.Size, [&](uint64_t a, uint64_t b) { used_.Add(a, b); });
    return true;
}

void TEngine::Init(TFile& f)
{
    if (f.Parts.empty() || !MakeStructureWalker(f.In->Structure)) {
        f.State = TState::Stopped;
        f.Why = "it has no structure to follow";
        return;
    }
    // The cluster the file starts in is its own: its start was found there.
    f.Checked = ClusterEndReal(f, 0);
    if (f.Family == "isobmff") {
        if (!InitMovie(f) || f.Shift != 0)
            return;
    }
    TTrace t = NewTrace(f);
    Settle(f, Extend(f, WalkParts(f, t, true)));
}

// The known pieces ended without a break: the file may go on in the
// clusters right after them (the scan, or the second look, cut it there for
// no fault of its structure). Walked on as far as they are candidates, they
// give the places where the piece may really have ended.
TRunOut TEngine::Extend(TFile& f, const TRunOut& Out)
{
    if (Out.State != TWalkState::Continues || f.Joins.empty() || f.Parts.empty())
        return Out;
    const TPart& last = f.Parts.back();
    const uint64_t end = last.Real + last.Sectors * bps_;
    if (f.Joins.back().Real != end || !grid_.Starts(last.Sector + last.Sectors))
        return Out;
    TJoin from{end, f.Joins.back().Next, f.Joins.back().Trace.Clone()};
    TTrace t = from.Trace.Clone();
    const uint64_t checked = f.Checked;
    const TRunOut more = WalkRun(f, from, t, from.Next, TMode::Extend);
    if (f.Checked > std::max(checked, end))
        ++f.Added; // clusters of its own that it had not kept
    return more;
}

// ---- Searching

// Whether candidate cluster K may continue the file at join j, from the
// bytes the walker checks first: judged on the candidate's first sector,
// or at the offset ahead where the walker's next header must stand (the
// candidate's clusters taken to follow one another up to there).
bool TEngine::Prefilter(const TFile& f, const TJoin& j, uint64_t K)
{
    if (!Avail(K) || Excluded(f, j, K))
        return false;
    const TStructureWalker* w = j.Trace.Walker();
    bool unreadable = false;
    const uint8_t* first = medium_.Sector(grid_.First(K), &unreadable);
    if (unreadable)
        return true;
    const TClaim claim = w->Claim(j.Trace.Walked(), first, bps_);
    if (claim.Kind == TClaim::Claimed)
        return true;
    if (claim.Kind == TClaim::NotClaimed) {
        // A transport stream that begins with a null packet there says nothing.
        if (f.Family != "mpeg-ts")
            return false;
        const uint64_t packetEnd = w->DeclaredEnd();
        const size_t at = packetEnd > j.Trace.Walked() ? static_cast<size_t>(packetEnd - j.Trace.Walked()) : 0;
        return at + 3 < bps_ && first[at] == 0x47 && (first[at + 1] & 0x1F) == 0x1F && first[at + 2] == 0xFF;
    }
    const uint64_t ahead = claim.CheckAt - j.Trace.Walked();
    if (ahead >= MaxTrialBytes)
        return false;
    const uint64_t lastCluster = K + ahead / clusterBytes_;
    for (uint64_t k = K + 1; k <= lastCluster; ++k)
        if (!Avail(k) || InKept(f, j, k))
            return false;
    uint8_t bytes[64];
    const size_t n = medium_.Bytes(grid_.First(K) * bps_ + ahead, bytes, sizeof bytes);
    return w->ConfirmAt(claim.CheckAt, bytes, n);
}

TRunOut TEngine::Trial(TFile& f, size_t Join, uint64_t K, TMode Mode)
{
    ++stats_.Trials;
    const TJoin& j = f.Joins[Join];
    TTrace t = j.Trace.Clone();
    return WalkRun(f, j, t, K, Mode);
}

// The search around the break, nearest first, as far as the local radius.
TEngine::TDecision TEngine::Local(TFile& f)
{
    const uint64_t low = f.Origin > localClusters_ ? f.Origin - localClusters_ : 0;
    const uint64_t high = std::min(grid_.Count, f.Origin + localClusters_ + 1);
    uint64_t fwd = NextAvail(f.Origin, high);
    uint64_t bwd = f.Origin > 0 ? PrevAvail(f.Origin - 1, low) : UINT64_MAX;
    std::vector<TChoice> passes;
    uint64_t passDistance = UINT64_MAX;
    while (!Stop()) {
        const uint64_t df = fwd < high ? fwd - f.Origin : UINT64_MAX;
        const uint64_t db = bwd != UINT64_MAX ? f.Origin - bwd : UINT64_MAX;
        const uint64_t d = std::min(df, db);
        if (d == UINT64_MAX || d > passDistance)
            break;
        const uint64_t k = df <= db ? fwd : bwd;
        if (df <= db)
            fwd = NextAvail(fwd + 1, high);
        else
            bwd = bwd > 0 ? PrevAvail(bwd - 1, low) : UINT64_MAX;
        for (size_t i = 0; i < f.Joins.size(); ++i) {
            const bool kept = KeptAvailable(f, f.Joins[i]);
            const bool pre = kept && Prefilter(f, f.Joins[i], k);
            if (Debug && getenv("REASM_FILE") && f.Parts.front().Sector == std::stoull(getenv("REASM_FILE")))
                std::fprintf(stderr, "  local %llu join %llu kept %d pre %d\n", (unsigned long long)grid_.First(k), (unsigned long long)f.Joins[i].Real, kept, pre);
            if (!pre)
                continue;
            TRunOut trial = Trial(f, i, k);
            if (trial.Passed) {
                passes.push_back({i, k, trial});
                passDistance = d;
            }
        }
    }
    if (passes.empty())
        return TDecision::None;
    return Resolve(f, std::move(passes));
}

// The candidates the sweep found, nearest first.
TEngine::TDecision TEngine::FromHits(TFile& f)
{
    auto distance = [&](uint64_t k) { return k >= f.Origin ? 2 * (k - f.Origin) : 2 * (f.Origin - k) + 1; };
    std::sort(f.Hits.begin(), f.Hits.end(), [&](const auto& a, const auto& b) {
        return distance(a.first) != distance(b.first) ? distance(a.first) < distance(b.first) : a.second < b.second;
    });
    std::vector<TChoice> passes;
    uint64_t passDistance = UINT64_MAX;
    for (const auto& [k, join] : f.Hits) {
        if (Stop())
            break;
        const uint64_t d = k >= f.Origin ? k - f.Origin : f.Origin - k;
        if (d > passDistance)
            break;
        if (join >= f.Joins.size() || !Avail(k) || !KeptAvailable(f, f.Joins[join]))
            continue;
        TRunOut trial = Trial(f, join, k);
        if (trial.Passed) {
            passes.push_back({join, k, trial});
            passDistance = d;
        }
    }
    f.Hits.clear();
    if (passes.empty())
        return TDecision::None;
    return Resolve(f, std::move(passes));
}

// The nearest candidates that passed: with the other ways the same bytes
// could continue the file (the piece ending a cluster earlier or later, the
// continuation beginning as much earlier or later), one must stand out.
TEngine::TDecision TEngine::Resolve(TFile& f, std::vector<TChoice> Passes)
{
    auto same = [](const TChoice& a, size_t join, uint64_t k) { return a.Join == join && a.Cluster == k; };
    if (f.Capped) {
        // Not every place the piece may have ended is known.
        f.Waiting = true;
        f.WaitedAt = commits_;
        f.Why = "more than " + std::to_string(MaxJoins) + " clusters after byte " + std::to_string(f.Checked) +
            " hold no check";
        return TDecision::Ambiguous;
    }
    const size_t nearest = Passes.size();
    for (size_t p = 0; p < nearest; ++p) {
        const size_t join = Passes[p].Join;
        const uint64_t k = Passes[p].Cluster;
        // The same bytes from the candidate on, taken as the file from
        // another place where the piece may have ended: every such pair is
        // tried, as a check may fail for one and pass again for another.
        for (size_t j2 = 0; j2 < f.Joins.size() && Passes.size() < nearest + 4; ++j2) {
            if (j2 == join)
                continue;
            const TJoin& other = f.Joins[j2];
            const int64_t bytes = static_cast<int64_t>(other.Real) - static_cast<int64_t>(f.Joins[join].Real);
            if (bytes % static_cast<int64_t>(clusterBytes_) != 0)
                continue;
            const int64_t shift = bytes / static_cast<int64_t>(clusterBytes_);
            if (shift < 0 && k < static_cast<uint64_t>(-shift))
                continue;
            const uint64_t k2 = static_cast<uint64_t>(static_cast<int64_t>(k) + shift);
            if (!Avail(k2) || Excluded(f, other, k2) || !KeptAvailable(f, other))
                continue;
            bool known = false;
            for (const TChoice& c : Passes)
                known = known || same(c, j2, k2);
            if (known)
                continue;
            TRunOut trial = Trial(f, j2, k2);
            if (trial.Passed)
                Passes.push_back({j2, k2, trial});
        }
    }
    if (Debug) {
        std::fprintf(stderr, "resolve file@%llu checked %llu joins:", (unsigned long long)f.Parts.front().Sector, (unsigned long long)f.Checked);
        for (const TJoin& j : f.Joins)
            std::fprintf(stderr, " %llu->%llu", (unsigned long long)j.Real, (unsigned long long)grid_.First(j.Next));
        std::fprintf(stderr, "\n");
        for (const TChoice& c : Passes)
            std::fprintf(stderr, "   pass join %llu cand %llu checks %d last %llu\n", (unsigned long long)f.Joins[c.Join].Real,
                         (unsigned long long)grid_.First(c.Cluster), c.Trial.Checks, (unsigned long long)c.Trial.LastCheck);
    }
    if (Passes.size() > 1) {
        // Followed further, the one that goes on where the others break wins.
        // Each is followed as far from its own join: how far they go is
        // compared only up to where the nearest join's follow ends, or one
        // that began a cluster later would seem to go a cluster further.
        std::vector<std::pair<uint64_t, size_t>> reach;
        std::vector<bool> endsAtSize(Passes.size(), false);
        uint64_t frontier = UINT64_MAX;
        for (const TChoice& c : Passes)
            frontier = std::min(frontier, f.Joins[c.Join].Real + MaxFollowBytes);
        for (size_t p = 0; p < Passes.size(); ++p) {
            const TRunOut far = Trial(f, Passes[p].Join, Passes[p].Cluster, TMode::Follow);
            const uint64_t r = far.State == TWalkState::Broken ? far.At
                : far.State == TWalkState::Ended                ? UINT64_MAX
                                                                : far.Reached;
            reach.push_back({std::min(r, frontier), p});
            endsAtSize[p] = f.Size != 0 && far.State == TWalkState::Ended && far.At == f.Size;
        }
        std::sort(reach.rbegin(), reach.rend());
        // Of those that fit alike, the only one whose structure ends at the
        // size the file's entry gives is the file's.
        size_t atSize = 0, sized = 0;
        for (size_t p = 0; p < reach.size() && reach[p].first == reach[0].first; ++p)
            if (endsAtSize[reach[p].second]) {
                ++atSize;
                sized = p;
            }
        if (reach[0].first == reach[1].first && atSize == 1) {
            f.Entry = "length from the card's directory entry (" + std::to_string(f.Size) +
                " bytes), which told two continuations apart";
            Passes = {Passes[reach[sized].second]};
        } else if (reach[0].first == reach[1].first) {
            f.Waiting = true;
            f.WaitedAt = commits_;
            f.Why = "two continuations fit alike after byte " + std::to_string(f.Checked) + " (sectors " +
                std::to_string(grid_.First(Passes[reach[0].second].Cluster)) + " and " +
                std::to_string(grid_.First(Passes[reach[1].second].Cluster)) + ")";
            return TDecision::Ambiguous;
        } else {
            Passes = {Passes[reach[0].second]};
        }
    }
    Commit(f, Passes[0].Join, Passes[0].Cluster);
    return TDecision::Committed;
}

void TEngine::Commit(TFile& f, size_t Join, uint64_t K)
{
    TJoin j = std::move(f.Joins[Join]);
    f.Joins.clear();
    f.Reserve.clear();
    if (f.CutAt != 0 && j.Real <= f.CutFrom) {
        // The cluster where the structure broke was not the file's after all.
        KeptRanges(f, f.CutFrom, f.CutTo, [&](uint64_t a, uint64_t b) { used_.Remove(a, b); });
    }
    f.CutAt = 0;
    // The clusters the piece keeps up to the join are the file's now.
    KeptRanges(f, f.Checked, j.Real, [&](uint64_t a, uint64_t b) { used_.Add(a, b); });
    Truncate(f, j.Real);
    f.Checked = std::max(f.Checked, j.Real);
    f.EndSeen = false;
    f.Waiting = false;
    f.Why.clear();
    ++f.Added;
    ++commits_;
    TTrace t = std::move(j.Trace);
    j.Trace = TTrace();
    const TRunOut out = WalkRun(f, j, t, K, TMode::Commit);
    Settle(f, out);
}

// One pass over the candidates in medium order for every file whose
// continuation was not found near its break: each candidate is judged for
// each such file whose reach it lies in, from the bytes its walkers check
// first; the fitting ones are kept, nearest first, for the trials.
void TEngine::Sweep(std::vector<TFile*>& Files)
{
    ++stats_.Sweeps;
    struct TWant {
        TFile* File;
        size_t Join;
        uint64_t Low, High; // the reach
    };
    std::vector<TWant> wants;
    for (TFile* f : Files)
        for (size_t i = 0; i < f->Joins.size(); ++i)
            wants.push_back({f, i, f->Origin > gapClusters_ ? f->Origin - gapClusters_ : 0,
                             std::min(grid_.Count, f->Origin + gapClusters_ + 1)});
    if (wants.empty())
        return;
    std::sort(wants.begin(), wants.end(), [](const TWant& a, const TWant& b) { return a.Low < b.Low; });
    uint64_t high = 0;
    for (const TWant& w : wants)
        high = std::max(high, w.High);
    std::vector<const TWant*> active;
    size_t next = 0;
    for (uint64_t k = NextAvail(wants.front().Low, high); k < high && !Stop(); k = NextAvail(k + 1, high)) {
        while (next < wants.size() && wants[next].Low <= k)
            active.push_back(&wants[next++]);
        active.erase(std::remove_if(active.begin(), active.end(), [&](const TWant* w) { return w->High <= k; }),
                     active.end());
        if (k % 256 == 0)
            medium_.Source().Progress(grid_.First(k));
        for (const TWant* w : active) {
            TFile& f = *w->File;
            const uint64_t d = k >= f.Origin ? k - f.Origin : f.Origin - k;
            if (d <= localClusters_ || !Prefilter(f, f.Joins[w->Join], k))
                continue;
            f.Hits.push_back({k, w->Join});
            if (f.Hits.size() > 2 * MaxHits) {
                // Only the nearest are kept.
                std::sort(f.Hits.begin(), f.Hits.end(), [&](const auto& a, const auto& b) {
                    const uint64_t da = a.first >= f.Origin ? a.first - f.Origin : f.Origin - a.first;
                    const uint64_t db = b.first >= f.Origin ? b.first - f.Origin : f.Origin - b.first;
                    return da < db;
                });
                f.Hits.resize(MaxHits);
            }
        }
    }
}

// Whether what follows byte Byte of the medium (the rest of its sector, or
// the next sector when it ends one) is blank, or a file's start.
bool TEngine::StartOrBlankAfter(uint64_t Byte)
{
    const uint64_t sector = (Byte + bps_ - 1) / bps_;
    const size_t within = static_cast<size_t>(Byte % bps_);
    auto blank = [](const uint8_t* b, size_t n) {
        for (size_t i = 1; i < n; ++i)
            if (b[i] != b[0])
                return false;
        return n == 0 || b[0] == 0 || b[0] == 0xFF;
    };
    if (within != 0)
        return blank(medium_.Sector(Byte / bps_) + within, bps_ - within);
    if (sector >= req_.TotalSectors)
        return true;
    if (std::binary_search(req_.Starts.begin(), req_.Starts.end(), sector))
        return true;
    return blank(medium_.Sector(sector), bps_);
}

TRebuild TEngine::Result(const TFile& f) const
{
    TRebuild r;
    r.Added = f.Added;
    r.Why = f.Why;
    r.Unreadable = f.Unreadable;
    r.EntryNote = f.Entry;
    // Pieces the run joined already that run on past the entry's size
    // (into stale data of the same stream): the file is rebuilt shorter.
    const bool trimmed = f.Size != 0 && f.State == TState::Whole && f.End == f.Size && f.In->Bytes > f.Size;
    if (f.Added == 0 && !trimmed)
        return r;
    // A file that stops keeps its checked bytes, and those of a cluster its
    // structure broke in after a check passed there, up to the break.
    uint64_t bytes = std::max(f.Checked, f.CutAt);
    if (f.State == TState::Whole || f.State == TState::Unconfirmed) {
        bytes = f.End;
        r.End = f.State == TState::Whole ? TRebuildEnd::Whole : TRebuildEnd::Unconfirmed;
    } else {
        r.End = TRebuildEnd::Stopped;
        r.StopsAt = bytes;
        // A file in one piece keeps its bytes up to its entry's size.
        bytes = std::max(bytes, f.Keep);
        if (f.Size != 0) {
            bytes = std::min(bytes, f.Size);
            r.StopsAt = std::min(r.StopsAt, f.Size);
        }
    }
    r.Bytes = bytes;
    for (const TPart& p : f.Parts) {
        if (p.Real >= bytes)
            break;
        const uint64_t sectors = std::min(p.Sectors, (bytes - p.Real + bps_ - 1) / bps_);
        if (!r.Pieces.empty() && r.Pieces.back().First + r.Pieces.back().Count == p.Sector)
            r.Pieces.back().Count += sectors;
        else
            r.Pieces.push_back({p.Sector, sectors});
    }
    return r;
}

std::vector<TRebuild> TEngine::Run()
{
    files_.resize(req_.Files.size());
    for (size_t i = 0; i < files_.size(); ++i) {
        TFile& f = files_[i];
        f.In = &req_.Files[i];
        f.Family = f.In->Structure;
        for (char& c : f.Family)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        uint64_t real = 0;
        for (const TSpan& s : f.In->Pieces) {
            if (s.Count == 0 || s.First + s.Count > req_.TotalSectors)
                break;
            Append(f, real, s.First, s.Count);
            real += s.Count * bps_;
        }
        f.Size = f.In->EntrySize;
    }
    if (grid_.Size == 0 || grid_.Count == 0 || req_.MaxGapSectors == 0) {
        std::vector<TRebuild> none(files_.size());
        return none;
    }
    for (const TSpan& s : req_.Free) {
        const uint64_t from = std::max(s.First, req_.DataStart);
        const uint64_t to = std::min(s.First + s.Count, req_.TotalSectors);
        if (from >= to)
            continue;
        // Only whole clusters: a cluster part of which a whole file holds is that file's.
        const uint64_t first = grid_.Starts(from) ? grid_.Of(from) : grid_.Of(from) + 1;
        const uint64_t end = grid_.Of(to);
        free_.Add(first, end);
        if (!freeSpans_.empty() && freeSpans_.back().First + freeSpans_.back().Count >= from)
            freeSpans_.back().Count = std::max(freeSpans_.back().First + freeSpans_.back().Count, to) -
                freeSpans_.back().First;
        else
            freeSpans_.push_back({from, to - from});
    }
    // The files their entries say lie in one piece first, before any
    // search takes clusters.
    std::vector<bool> taken(files_.size(), false);
    for (size_t i = 0; i < files_.size() && !Stop(); ++i)
        if (files_[i].Size != 0 && files_[i].In->EntryInOnePiece && !files_[i].Parts.empty() &&
            MakeStructureWalker(files_[i].In->Structure))
            taken[i] = TakeOnePiece(files_[i]);
    for (size_t i = 0; i < files_.size(); ++i) {
        TFile& f = files_[i];
        if (Stop())
            break;
        if (taken[i])
            continue;
        Init(f);
        if (Debug) {
            std::fprintf(stderr, "init file@%llu %s state %d checked %llu origin %llu end %llu endseen %d why '%s' joins:",
                         (unsigned long long)f.Parts.front().Sector, f.Family.c_str(), (int)f.State,
                         (unsigned long long)f.Checked, (unsigned long long)grid_.First(f.Origin), (unsigned long long)f.End,
                         (int)f.EndSeen, f.Why.c_str());
            for (const TJoin& j : f.Joins)
                std::fprintf(stderr, " %llu->%llu", (unsigned long long)j.Real, (unsigned long long)grid_.First(j.Next));
            std::fprintf(stderr, "\n");
        }
        // What the piece holds past its last check may be another file's.
        if (f.State == TState::Searching)
            KeptRanges(f, f.Checked, UINT64_MAX, [&](uint64_t a, uint64_t b) { free_.Add(a, b); });
    }
    int sweeps = 0;
    // The files found by their own start first; then those found inside
    // data no file claimed, which may be pieces of the others.
    for (int round = 0; round < 2; ++round)
    while (!Stop()) {
        auto active = [&](const TFile& f) { return f.State == TState::Searching && (round == 1 || !f.In->Loose); };
        std::vector<TFile*> order;
        for (TFile& f : files_)
            if (active(f) && !f.NeedSweep && (!f.Waiting || f.WaitedAt < commits_))
                order.push_back(&f);
        std::sort(order.begin(), order.end(), [](const TFile* a, const TFile* b) { return a->Origin < b->Origin; });
        bool progress = false;
        for (TFile* f : order) {
            if (Stop())
                break;
            if (f->State != TState::Searching)
                continue;
            f->Waiting = false;
            const TDecision d = Local(*f);
            if (d == TDecision::Committed)
                progress = true;
            else if (d == TDecision::None)
                f->NeedSweep = gapClusters_ > localClusters_;
            if (d == TDecision::None && !f->NeedSweep)
                NothingFound(*f);
        }
        if (progress)
            continue;
        std::vector<TFile*> far;
        for (TFile& f : files_)
            if (active(f) && f.NeedSweep)
                far.push_back(&f);
        if (far.empty() || sweeps >= MaxSweeps)
            break;
        ++sweeps;
        Sweep(far);
        for (TFile* f : far) {
            f->NeedSweep = false;
            if (Stop())
                break;
            const TDecision d = FromHits(*f);
            if (d == TDecision::None)
                NothingFound(*f);
        }
    }
    std::vector<TRebuild> out;
    for (TFile& f : files_) {
        if (f.State == TState::Searching && f.EndSeen && !f.Waiting) {
            f.State = TState::Unconfirmed;
            f.End = f.EndAt;
        }
        if (f.State == TState::Unconfirmed) {
            // An end the format does not mark: confirmed by a start or
            // blank after it, or by the entry's size.
            const TPart* p = PartAt(f, f.End > 0 ? f.End - 1 : 0);
            if (f.Size != 0 && f.End == f.Size) {
                f.State = TState::Whole;
                f.Entry = "length from the card's directory entry (" + std::to_string(f.Size) + " bytes)";
            } else if (p && StartOrBlankAfter(p->Sector * bps_ + (f.End - p->Real))) {
                f.State = TState::Whole;
            }
        }
        if (f.Size != 0 && f.Entry.empty() && (f.State == TState::Whole || f.State == TState::Unconfirmed) &&
            f.End != f.Size)
            f.Entry = "its structure ends at byte " + std::to_string(f.End) + "; the card's directory entry gives " +
                std::to_string(f.Size) + " bytes";
        if (f.State == TState::Searching || f.State == TState::Stopped) {
            f.State = TState::Stopped;
            if (stopped_)
                f.Why = "the run was stopped";
            else if (f.Why.empty() || f.Why.rfind("its movie box was found", 0) == 0)
                f.Why = (f.Why.empty() ? std::string() : f.Why + "; ") + "no continuation after byte " +
                    std::to_string(f.Checked) + " found within " +
                    std::to_string(req_.MaxGapSectors * bps_ >> 20) + " MiB";
            if (f.Capped)
                f.Why += "; more clusters than can be tried went without a check";
        }
        out.push_back(Result(f));
    }
    return out;
}

} // namespace

std::vector<TRebuild> Reassemble(const TReassemblyRequest& Request, TReassemblySource& Source, TReassemblyStats* Stats)
{
    if (Request.SectorsPerCluster == 0 || Request.BytesPerSector == 0 || Request.TotalSectors == 0)
        return std::vector<TRebuild>(Request.Files.size());
    TReassemblyStats local;
    TEngine engine(Request, Source, Stats ? *Stats : local);
    return engine.Run();
}
