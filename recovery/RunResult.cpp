// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery/RunResult.h"

#include <algorithm>
#include <cstring>

// Every enumerator has its case, so "unknown" is reached only for a value outside the enum, such
// as a verdict byte Decode casts back from a broken row.
const char* VerdictName(TFileVerdict Verdict)
{
    switch (Verdict) {
    case TFileVerdict::Complete:
        return "complete";
    case TFileVerdict::NextStart:
        return "next-start";
    case TFileVerdict::Damaged:
        return "damaged";
    case TFileVerdict::EndUnconfirmed:
        return "end-unconfirmed";
    case TFileVerdict::Unidentified:
        return "unidentified";
    case TFileVerdict::MediumEnd:
        return "medium-end";
    case TFileVerdict::Stopped:
        return "stopped";
    case TFileVerdict::NotSaved:
        return "not-saved";
    case TFileVerdict::WriteFailed:
        return "write-failed";
    case TFileVerdict::Rebuilt:
        return "rebuilt";
    case TFileVerdict::Repaired:
        return "repaired";
    }
    return "unknown";
}

// The table's order, not the bit order, fixes the order of the words, and bits missing from the
// table are left out. Example: Flags 0x9 gives "unreadable-sectors,no-header"; Flags 0 gives an
// empty string.
std::string FlagNames(uint32_t Flags)
{
    static const std::pair<TFileFlag, const char*> names[] = {
        {FlagUnreadableSectors, "unreadable-sectors"},
        {FlagUnfinishedHeader, "unfinished-header"},
        {FlagDecodeErrors, "decode-errors"},
        {FlagNoHeader, "no-header"},
        {FlagEntrySizeDiffers, "entry-size-differs"},
        {FlagNameMadeSafe, "name-made-safe"},
    };
    std::string text;
    for (const auto& [flag, name] : names)
        if (Flags & flag) {
            if (!text.empty())
                text += ',';
            text += name;
        }
    return text;
}

// Only NextStart, the default verdict, is replaced, so a verdict set earlier (NotSaved,
// WriteFailed, Damaged and so on) stands.
void SettleVerdict(TRecoveredFile& Row, TFileVerdict Verdict)
{
    if (Row.Verdict == TFileVerdict::NextStart)
        Row.Verdict = Verdict;
    // Damaged, NotSaved and the other verdicts pass untouched here; a header-less row that already
    // broke keeps its own DamagedAt.
    if ((Row.Flags & FlagNoHeader) &&
        (Row.Verdict == TFileVerdict::Complete || Row.Verdict == TFileVerdict::EndUnconfirmed ||
         Row.Verdict == TFileVerdict::NextStart)) {
        // Its walk went as far as the data: there the rest lies elsewhere.
        Row.Verdict = TFileVerdict::Damaged;
        // The break is put at the end of what was written, e.g. BytesWritten 65536 gives DamagedAt
        // 65536.
        Row.DamagedAt = Row.BytesWritten;
        Row.Continuable = true;
        const std::string note = "media data without its header: the file's beginning lies elsewhere";
        // The note is looked for first, so calling this twice on the same row adds it once.
        if (Row.Why.find(note) == std::string::npos)
            AddNote(Row, note);
    }
}

void AddNote(TRecoveredFile& Row, const std::string& Note)
{
    // Example: Why "a" and Note "b" give "a; b". Nothing checks for a repeated note.
    Row.Why = Row.Why.empty() ? Note : Row.Why + "; " + Note;
}

std::vector<TSectorRange> PiecesOf(const TRecoveredFile& File)
{
    // A copy of Pieces, or one range {FirstSector, SectorCount} when Pieces is empty, so callers
    // need not handle both cases.
    if (!File.Pieces.empty())
        return File.Pieces;
    return {{File.FirstSector, File.SectorCount}};
}

uint64_t TClusterGeometry::CeilToCluster(uint64_t Sector) const
{
    if (!Known())
        return Sector;
    // into is how far Sector lies into its cluster, counted from Origin; adding SectorsPerCluster
    // before subtracting Origin % SectorsPerCluster keeps the unsigned sum from wrapping below
    // zero. Example: 8 sectors per cluster, Origin 3, Sector 20: (20+8-3)%8 = 1, so the result is
    // 27 (27-3 = 24). Sector 11 gives into 0 and stays 11.
    const uint64_t into = (Sector + SectorsPerCluster - Origin % SectorsPerCluster) % SectorsPerCluster;
    return into == 0 ? Sector : Sector + (SectorsPerCluster - into);
}

uint64_t TClusterGeometry::FloorToCluster(uint64_t Sector) const
{
    if (!Known())
        return Sector;
    // Same offset as CeilToCluster. With 8 sectors per cluster, Origin 3 and Sector 20, into is 1
    // and the result is 19.
    const uint64_t into = (Sector + SectorsPerCluster - Origin % SectorsPerCluster) % SectorsPerCluster;
    return Sector - into;
}

// ---------------------------------------------------------------------------
// Ranges

TRangeList::TRangeList() = default;
TRangeList::~TRangeList() = default;

// folder_ is kept, so a cleared list may spill again into a new scratch file.
void TRangeList::Clear()
{
    memory_.clear();
    haveLast_ = false;
    last_ = {};
    count_ = 0;
    sectors_ = 0;
    spill_.Close();
    spilled_ = 0;
}

// Only the last stretch is merged with. Example: Add(10,2) then Add(12,3) makes last_ {10,5} with
// count_ 1 and sectors_ 5; then Add(20) moves {10,5} into memory_ and makes last_ {20,1} with
// count_ 2.
void TRangeList::Add(uint64_t First, uint64_t Count)
{
    if (Count == 0)
        return;
    sectors_ += Count;
    if (haveLast_ && last_.First + last_.Count == First) {
        last_.Count += Count;
        return;
    }
    if (haveLast_) {
        memory_.push_back(last_);
        // last_ is never spilled, so it can keep growing. When the spill fails, memory_ simply
        // grows past the budget.
        if (memory_.size() >= MemoryBudget)
            Spill();
    }
    last_ = {First, Count};
    haveLast_ = true;
    ++count_;
}

// Sectors come off last_ first. When last_ empties, the newest range still in memory becomes
// last_. Example: {10,5},{20,2} with DropLast(3) leaves {10,4} and count_ 1. Once memory_ is
// empty, any Count still left is ignored.
void TRangeList::DropLast(uint64_t Count)
{
    while (Count > 0 && haveLast_) {
        const uint64_t n = Count < last_.Count ? Count : last_.Count;
        last_.Count -= n;
        sectors_ -= n;
        Count -= n;
        if (last_.Count > 0)
            break;
        --count_;
        haveLast_ = false;
        if (!memory_.empty()) {
            last_ = memory_.back();
            memory_.pop_back();
            haveLast_ = true;
        }
        // A stretch already spilled is not taken back: callers drop only
        // sectors they have just added.
    }
}

void TRangeList::Spill()
{
    // With no folder, or after a failed spill, the ranges stay in memory.
    if (!folder_)
        return;
    if (!spill_.IsOpen() && !spill_.CreateScratch(*folder_)) {
        folder_.reset(); // no scratch file here: the ranges stay in memory
        return;
    }
    // Each range is a 16-byte record, First then Count, in host byte order; ForEach reads it back
    // the same way.
    std::vector<uint8_t> bytes(memory_.size() * 16);
    for (size_t i = 0; i < memory_.size(); ++i) {
        std::memcpy(bytes.data() + i * 16, &memory_[i].First, 8);
        std::memcpy(bytes.data() + i * 16 + 8, &memory_[i].Count, 8);
    }
    if (spill_.Write(bytes.data(), bytes.size()) != bytes.size()) {
        // A destination that cannot take them: memory it is. What was
        // written of this batch is cut off again so the file stays whole.
        spill_.Truncate(spilled_ * 16);
        folder_.reset();
        return;
    }
    // spilled_ grows only after a whole batch is written.
    spilled_ += memory_.size();
    memory_.clear();
}

void TRangeList::ForEach(const std::function<void(const TSectorRange&)>& Visit) const
{
    // Visits the spilled records first (the oldest), then memory_, then last_, which is the order
    // they were added. The scratch file is read 4096 records (64 KiB) at a time.
    constexpr size_t Batch = 4096;
    std::vector<uint8_t> bytes(Batch * 16);
    for (uint64_t done = 0; done < spilled_;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(Batch, spilled_ - done));
        // A short read is rounded down to whole records.
        const size_t got = spill_.ReadAt(done * 16, bytes.data(), n * 16) / 16;
        for (size_t i = 0; i < got; ++i) {
            TSectorRange r;
            std::memcpy(&r.First, bytes.data() + i * 16, 8);
            std::memcpy(&r.Count, bytes.data() + i * 16 + 8, 8);
            Visit(r);
        }
        if (got < n)
            break; // the scratch file failed under us; what it held is lost to the report only
        done += n;
    }
    for (const TSectorRange& r : memory_)
        Visit(r);
    if (haveLast_)
        Visit(last_);
}

std::vector<TSectorRange> TRangeList::All() const
{
    std::vector<TSectorRange> all;
    ForEach([&](const TSectorRange& r) { all.push_back(r); });
    return all;
}

// ---------------------------------------------------------------------------
// Rows

namespace {

void PutU64(std::string& out, uint64_t v)
{
    // The eight bytes of v are written raw, in host byte order.
    out.append(reinterpret_cast<const char*>(&v), 8);
}

void PutText(std::string& out, const std::string& text)
{
    // The text goes out as a length, then its bytes, with no terminator.
    PutU64(out, text.size());
    out += text;
}

// Reads from a row's bytes; a short or broken row reads as empty values.
struct TReader {
    const char* p;
    const char* end;
    // On a short row it returns 0 and moves p to end, so every later field reads as 0 or empty; p
    // never passes end.
    uint64_t U64()
    {
        uint64_t v = 0;
        if (end - p >= 8)
            std::memcpy(&v, p, 8);
        p += end - p >= 8 ? 8 : end - p;
        return v;
    }
    std::string Text()
    {
        const uint64_t n = U64();
        // A length larger than what is left is clipped to the bytes that remain.
        const size_t take = n <= static_cast<uint64_t>(end - p) ? static_cast<size_t>(n) : static_cast<size_t>(end - p);
        std::string s(p, take);
        p += take;
        return s;
    }
};

// The field order here must match Decode field for field; a new field goes in at the same place in
// both.
std::string Encode(const TRecoveredFile& f)
{
    std::string out;
    PutText(out, f.Name);
    PutText(out, f.Title);
    PutText(out, f.Structure);
    PutU64(out, f.FirstSector);
    PutU64(out, f.SectorCount);
    PutU64(out, f.BytesWritten);
    PutU64(out, static_cast<uint64_t>(f.Verdict));
    PutU64(out, f.DamagedAt);
    PutU64(out, f.Flags);
    PutText(out, f.Why);
    PutU64(out, f.Pieces.size());
    for (const TSectorRange& r : f.Pieces) {
        PutU64(out, r.First);
        PutU64(out, r.Count);
    }
    PutU64(out, f.OutputParts.size());
    for (const TFilePart& p : f.OutputParts) {
        PutText(out, p.Name);
        PutU64(out, p.Offset);
    }
    PutU64(out, static_cast<uint64_t>(f.Pass));
    PutU64(out, f.Continuable ? 1 : 0);
    PutText(out, f.OriginalPath);
    PutText(out, f.OriginalTime);
    PutU64(out, f.OriginalSize);
    PutU64(out, f.OriginalInOnePiece ? 1 : 0);
    const TFileCheck& c = f.Check;
    // Bit 0 is Checked, bit 1 is Opened, and bits 8–15 hold Kind. Example: checked, opened, a
    // video gives 0x103.
    PutU64(out, (c.Checked ? 1u : 0u) | (c.Opened ? 2u : 0u) | (uint64_t(c.Kind) << 8));
    PutU64(out, static_cast<uint64_t>(c.Frames));
    PutU64(out, static_cast<uint64_t>(c.DecodeErrors));
    uint64_t duration = 0;
    // The double's bits are copied as they are, so Duration comes back exact.
    std::memcpy(&duration, &c.Duration, 8);
    PutU64(out, duration);
    PutText(out, c.Codec);
    // Width goes in the high 32 bits and Height in the low 32. The uint32_t casts keep a negative
    // Height out of the high half. Example: 1920×1080 gives 0x0000078000000438.
    PutU64(out, (uint64_t(uint32_t(c.Width)) << 32) | uint32_t(c.Height));
    PutText(out, c.Thumbnail);
    return out;
}

TRecoveredFile Decode(const char* p, size_t n)
{
    TReader r{p, p + n};
    TRecoveredFile f;
    f.Name = r.Text();
    f.Title = r.Text();
    f.Structure = r.Text();
    f.FirstSector = r.U64();
    f.SectorCount = r.U64();
    f.BytesWritten = r.U64();
    f.Verdict = static_cast<TFileVerdict>(r.U64());
    f.DamagedAt = r.U64();
    f.Flags = static_cast<uint32_t>(r.U64());
    f.Why = r.Text();
    const uint64_t pieces = r.U64();
    // The loop also stops at the end of the bytes, so a huge count in a broken row does not run
    // on.
    for (uint64_t i = 0; i < pieces && r.p < r.end; ++i) {
        TSectorRange s;
        s.First = r.U64();
        s.Count = r.U64();
        f.Pieces.push_back(s);
    }
    const uint64_t parts = r.U64();
    for (uint64_t i = 0; i < parts && r.p < r.end; ++i) {
        TFilePart part;
        part.Name = r.Text();
        part.Offset = r.U64();
        f.OutputParts.push_back(part);
    }
    f.Pass = static_cast<TRunPass>(r.U64());
    f.Continuable = r.U64() != 0;
    f.OriginalPath = r.Text();
    f.OriginalTime = r.Text();
    f.OriginalSize = r.U64();
    f.OriginalInOnePiece = r.U64() != 0;
    TFileCheck& c = f.Check;
    const uint64_t bits = r.U64();
    c.Checked = bits & 1;
    c.Opened = bits & 2;
    // The cast keeps bits 8–15 only.
    c.Kind = static_cast<uint8_t>(bits >> 8);
    c.Frames = static_cast<int64_t>(r.U64());
    c.DecodeErrors = static_cast<int64_t>(r.U64());
    const uint64_t duration = r.U64();
    std::memcpy(&c.Duration, &duration, 8);
    c.Codec = r.Text();
    const uint64_t size = r.U64();
    c.Width = static_cast<int32_t>(size >> 32);
    c.Height = static_cast<int32_t>(size & 0xffffffffu);
    c.Thumbnail = r.Text();
    return f;
}

} // namespace

TFileRows::TFileRows() = default;
TFileRows::~TFileRows() = default;

// folder_ and watcher_ are kept.
void TFileRows::Clear()
{
    memory_.clear();
    changed_.clear();
    count_ = 0;
    spilledRows_ = 0;
    spillBytes_ = 0;
    spill_.Close();
}

size_t TFileRows::Add(const TRecoveredFile& Row)
{
    memory_.push_back(Row);
    // A row's index is count_ before this Add, whether the row later spills or not.
    const size_t index = count_++;
    // When the 1024th row enters memory, all of memory_ goes to the scratch file and memory_ is
    // left empty.
    if (memory_.size() >= MemoryBudget)
        Spill();
    if (watcher_)
        watcher_(index, Row);
    return index;
}

// A row still in memory is replaced in place. A spilled row goes into changed_, and ForEach
// prefers it there; the scratch bytes are never rewritten. An index not yet added is ignored and
// the watcher is not called.
void TFileRows::Update(size_t Index, const TRecoveredFile& Row)
{
    if (Index >= count_)
        return;
    if (Index >= spilledRows_)
        memory_[Index - spilledRows_] = Row;
    else
        changed_[Index] = Row;
    if (watcher_)
        watcher_(Index, Row);
}

TRecoveredFile TFileRows::Last() const
{
    if (!memory_.empty())
        return memory_.back();
    if (count_ == 0)
        return {};
    TRecoveredFile last;
    // memory_ is empty just after a spill; then every row is read back from the scratch file to
    // reach the last one.
    ForEach([&](size_t, const TRecoveredFile& row) { last = row; });
    return last;
}

void TFileRows::Spill()
{
    if (!folder_)
        return;
    if (!spill_.IsOpen() && !spill_.CreateScratch(*folder_)) {
        folder_.reset();
        return;
    }
    std::string bytes;
    for (const TRecoveredFile& row : memory_) {
        const std::string one = Encode(row);
        // Each row is framed as an 8-byte length followed by Encode's bytes.
        PutU64(bytes, one.size());
        bytes += one;
    }
    if (spill_.Write(bytes.data(), bytes.size()) != bytes.size()) {
        // spillBytes_ and spilledRows_ advance only after a whole write, so the file holds whole
        // frames only.
        spill_.Truncate(spillBytes_);
        folder_.reset();
        return;
    }
    spillBytes_ += bytes.size();
    spilledRows_ += memory_.size();
    memory_.clear();
}

void TFileRows::ForEach(const std::function<void(size_t, const TRecoveredFile&)>& Visit) const
{
    // Spilled rows are read back in blocks; a row is its length and its bytes.
    constexpr size_t Block = 1 << 20;
    std::string buffer;
    size_t used = 0; // bytes of buffer already visited
    uint64_t at = 0;
    size_t index = 0;
    while (index < spilledRows_) {
        uint64_t n = 0;
        const size_t have = buffer.size() - used;
        if (have >= 8)
            std::memcpy(&n, buffer.data() + used, 8);
        // have is at least 8 when the second test runs, so have - 8 does not wrap.
        if (have < 8 || have - 8 < n) {
            buffer.erase(0, used);
            used = 0;
            // The visited bytes are dropped, then max(1 MiB, n+8) bytes are read. A row of 3 MiB
            // thus arrives whole in one read.
            const size_t want = static_cast<size_t>(std::max<uint64_t>(Block, n + 8));
            const size_t old = buffer.size();
            buffer.resize(old + want);
            const size_t got = spill_.ReadAt(at, buffer.data() + old, want);
            buffer.resize(old + got);
            // A failed read ends the visit, and the rows still in memory are not visited either.
            if (got == 0)
                return; // the scratch file failed under us
            at += got;
            continue;
        }
        const auto changed = changed_.find(index);
        // The updated copy is visited, but the stored frame is still skipped so the following
        // frames stay aligned.
        if (changed != changed_.end())
            Visit(index, changed->second);
        else
            Visit(index, Decode(buffer.data() + used + 8, static_cast<size_t>(n)));
        used += static_cast<size_t>(8 + n);
        ++index;
    }
    // In-memory rows continue the indices after the spilled ones.
    for (size_t i = 0; i < memory_.size(); ++i)
        Visit(spilledRows_ + i, memory_[i]);
}

std::vector<TRecoveredFile> TFileRows::All() const
{
    std::vector<TRecoveredFile> all;
    all.reserve(count_);
    ForEach([&](size_t, const TRecoveredFile& row) { all.push_back(row); });
    return all;
}

// ---------------------------------------------------------------------------

void TRunResult::Clear()
{
    // Clearing the four lists closes their scratch files; the spill folders and the watcher stay
    // set.
    Outcome = TRecoveryOutcome::Finished;
    Geometry = {};
    SectorNumberBase = 0;
    DestinationFolder.clear();
    Clusters = {};
    FilesFound = ReadErrorCount = CollisionCount = 0;
    SectorsScanned = 0;
    FailureReason.clear();
    ReportFileName.clear();
    Files.Clear();
    Unreadable.Clear();
    Unassigned.Clear();
    Blank.Clear();
}

void TRunResult::SetSpillFolder(const std::shared_ptr<const TOutputFolder>& Folder)
{
    // The four lists share one folder, but each creates its own scratch file the first time it
    // spills.
    Files.SetSpillFolder(Folder);
    Unreadable.SetSpillFolder(Folder);
    Unassigned.SetSpillFolder(Folder);
    Blank.SetSpillFolder(Folder);
}

// Every verdict but NotSaved counts, so WriteFailed rows count as written in part. Like Count and
// UnidentifiedBytes, this walks all rows and reads spilled ones back.
int32_t TRunResult::FilesWritten() const
{
    int32_t n = 0;
    Files.ForEach([&](size_t, const TRecoveredFile& f) { n += f.Verdict != TFileVerdict::NotSaved; });
    return n;
}

int32_t TRunResult::Count(TFileVerdict Verdict) const
{
    int32_t n = 0;
    Files.ForEach([&](size_t, const TRecoveredFile& f) { n += f.Verdict == Verdict; });
    return n;
}

uint64_t TRunResult::UnidentifiedBytes() const
{
    // Only the sum of BytesWritten over Unidentified rows is returned;
    // Count(TFileVerdict::Unidentified) gives how many there are.
    uint64_t n = 0;
    Files.ForEach([&](size_t, const TRecoveredFile& f) {
        if (f.Verdict == TFileVerdict::Unidentified)
            n += f.BytesWritten;
    });
    return n;
}
