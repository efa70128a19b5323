// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery/ReassemblyPass.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "detection/FileDetection.h"
#include "platform/OutputFile.h"
#include "platform/TextFile.h"
#include "reassembly/Reassembly.h"
#include "recovery/SecondLook.h"

namespace {

// The medium for the reassembly layer: the run's reader, read aside (one
// attempt a read: the layer reads a failing run again sector by sector).
class TRunSource final : public TReassemblySource {
public:
    // Base is the run's sector-number base: reads use the medium's own sector numbers, and only
    // the progress shown to the user adds Base.
    TRunSource(TSectorReader& Reader, TRecoveryObserver& Observer, std::function<bool()> ShouldStop, uint64_t Base)
        : reader_(Reader), observer_(Observer), shouldStop_(std::move(ShouldStop)), base_(Base)
    {
    }
    // Reads in batches of at most 32768 sectors, since ReadAside takes a 16-bit count. For
    // example, Count 70000 is read as 32768, 32768 and 4464. The first batch that fails returns
    // false, and nothing after it is read.
    bool Read(uint64_t First, uint32_t Count, uint8_t* Buffer) override
    {
        while (Count > 0) {
            const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(Count, 32768));
            if (!reader_.ReadAside(First, n, Buffer))
                return false;
            First += n;
            Count -= n;
            // The buffer moves on by n sectors of bytesPerSector_, so Run must set that field to
            // the medium's sector size before any read, or later batches land at the wrong
            // offsets.
            Buffer += size_t(n) * bytesPerSector_;
        }
        return true;
    }
    bool ShouldStop() override { return shouldStop_(); }
    void Progress(uint64_t Sector) override
    {
        // Only every 16th call updates the display, which keeps the observer calls cheap: calls 1
        // to 15 return here, and call 16 shows its sector.
        if (++calls_ % 16 != 0)
            return;
        // The reassembly layer reports medium-relative sectors; base_ turns them into the numbers
        // the user sees.
        observer_.ShowCurrentSector(base_ + Sector);
        observer_.ProcessMessages();
    }
    uint32_t bytesPerSector_ = 512;

private:
    TSectorReader& reader_;
    TRecoveryObserver& observer_;
    std::function<bool()> shouldStop_;
    uint64_t base_;
    uint64_t calls_ = 0;
};

// Lists ranges as "first+count" joined by ";", with each first moved by Base: Base 100 and ranges
// {5,3},{20,1} give "105+3;120+1". No ranges give an empty string.
std::string Pieces(const std::vector<TSectorRange>& Ranges, uint64_t Base)
{
    std::string text;
    for (const TSectorRange& r : Ranges)
        text += (text.empty() ? "" : ";") + std::to_string(Base + r.First) + "+" + std::to_string(r.Count);
    return text;
}

// Adds More to an existing note after "; ", or returns More alone when there is no note yet.
std::string Noted(const std::string& Note, const std::string& More)
{
    return Note.empty() ? More : Note + "; " + More;
}

} // namespace

TReassemblyPass::TReassemblyPass(TSectorReader& Reader, TRecoveryObserver& Observer, TRunResult& Result,
                                 TOutputNamer& Namer, const TDetector* Formats, uint64_t GapBytes)
    : reader_(Reader), observer_(Observer), result_(Result), namer_(Namer), formats_(Formats), gapBytes_(GapBytes)
{
}

// Only the first reason is kept, though every one is logged. A non-empty failure_ also ends Run's
// loop over the rebuilt files.
void TReassemblyPass::Fail(const std::string& Reason)
{
    if (failure_.empty())
        failure_ = Reason;
    observer_.LogLine(Reason);
}

// Writes the pieces' bytes, the first Bytes of them; sectors that cannot be
// read are written as zeros.
bool TReassemblyPass::WritePieces(TFileWriter& Writer, const std::vector<TSectorRange>& Pieces, uint64_t Bytes,
                                  bool& Unreadable)
{
    // Reads each piece in chunks of up to 2048 sectors. A chunk that fails as a whole is read
    // again sector by sector, and only the sectors that still fail become zeros. Unreadable is
    // only ever set, never cleared, so the caller starts it.
    const uint32_t bytesPerSector = result_.Geometry.BytesPerSector;
    constexpr uint32_t Chunk = 2048;
    std::vector<uint8_t> buffer(size_t(Chunk) * bytesPerSector);
    uint64_t left = Bytes;
    for (const TSectorRange& p : Pieces) {
        // The loop also stops once Bytes are written, so sectors past the file's length are never
        // read.
        for (uint64_t at = p.First; at < p.First + p.Count && left > 0; at += Chunk) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(Chunk, p.First + p.Count - at));
            if (!reader_.ReadAside(at, static_cast<uint16_t>(n), buffer.data()))
                for (uint32_t k = 0; k < n; ++k)
                    if (!reader_.ReadAside(at + k, 1, buffer.data() + size_t(k) * bytesPerSector)) {
                        std::memset(buffer.data() + size_t(k) * bytesPerSector, 0, bytesPerSector);
                        Unreadable = true;
                    }
            // The last chunk is cut to what is left. With 512-byte sectors, Bytes 5000 and pieces
            // {10,4},{50,8}, the first piece writes 2048 bytes and the second writes 2952 of its
            // 4096.
            const size_t bytes = static_cast<size_t>(std::min<uint64_t>(left, uint64_t(n) * bytesPerSector));
            if (!Writer.Write(buffer.data(), bytes))
                return false;
            left -= bytes;
        }
    }
    return true;
}

// GapBytes 0 turns the whole pass off, before any request is built.
void TReassemblyPass::Run(const std::function<bool()>& ShouldStop)
{
    const TClusterGeometry& clusters = result_.Clusters;
    const uint32_t bytesPerSector = result_.Geometry.BytesPerSector;
    const uint64_t base = result_.SectorNumberBase;
    if (gapBytes_ == 0)
        return;
    // The files to continue, the clusters no whole file holds, the starts.
    TReassemblyRequest request;
    std::vector<size_t> rows;
    std::vector<TSectorRange> free;
    // The lowest first sector among files from earlier passes; rows this pass added are left out.
    // It sets DataStart below.
    uint64_t firstStart = UINT64_MAX;
    // At least 1, so the modulo below never divides by zero when the cluster size is 0.
    const uint64_t perCluster = std::max<uint32_t>(1, clusters.SectorsPerCluster);
    // Every row's first sector goes into Starts, including rows that are neither continued nor
    // offered as pieces.
    result_.Files.ForEach([&](size_t index, const TRecoveredFile& row) {
        request.Starts.push_back(row.FirstSector);
        if (row.Pass != TRunPass::Reassembly)
            firstStart = std::min(firstStart, row.FirstSector);
        // Unidentified data, media data without its header, what the second
        // look found by looser signatures, and a file that does not begin on
        // a cluster (a frame inside a video taken for a photo) may be pieces
        // of others.
        const bool offGrid = clusters.Known() && row.FirstSector >= clusters.Origin % perCluster &&
            (row.FirstSector - clusters.Origin % perCluster) % perCluster != 0;
        // Off the grid means the file starts on a sector that is not the first of a cluster. The
        // cluster phase is Origin modulo the cluster size: with 8 sectors a cluster and Origin
        // 2050, the phase is 2, so sector 18 is on the grid and 21 is not. Sectors before the
        // phase count as on it.
        const bool loose = row.Verdict == TFileVerdict::Unidentified || (row.Flags & FlagNoHeader) != 0 ||
            row.Pass == TRunPass::SecondLook || offGrid;
        // The sectors of a loose row are offered as free even when the same row is also being
        // continued.
        if (loose && row.SectorCount > 0)
            for (const TSectorRange& p : PiecesOf(row))
                free.push_back(p);
        // Media data without its header can be a piece of another file, but it is never continued
        // itself.
        if ((row.Flags & FlagNoHeader) != 0)
            return;
        const bool open = row.Verdict == TFileVerdict::Damaged || row.Verdict == TFileVerdict::EndUnconfirmed ||
            row.Verdict == TFileVerdict::Complete;
        // A row is continued only if it is marked continuable, has a structure to check against
        // and has bytes on the destination.
        if (row.Continuable && open && !row.Structure.empty() && row.BytesWritten > 0) {
            TBrokenFile file;
            file.Structure = row.Structure;
            // A damaged file is continued from its first piece: pieces the
            // second look joined to it and that did not take it to its end
            // are looked at again like any other candidates.
            const std::vector<TSectorRange> pieces = PiecesOf(row);
            uint64_t bytes = 0;
            for (const TSectorRange& p : pieces) {
                // For a damaged file only the first piece is kept. With three pieces, the second
                // and third go back among the free ranges. Other verdicts keep all their pieces.
                if (row.Verdict == TFileVerdict::Damaged && !file.Pieces.empty()) {
                    free.push_back(p);
                    continue;
                }
                file.Pieces.push_back({p.First, p.Count});
                bytes += p.Count * bytesPerSector;
            }
            // Pieces are whole sectors, so their size can exceed what was written: three 512-byte
            // sectors with 1400 bytes written give 1400.
            file.Bytes = std::min<uint64_t>(bytes, row.BytesWritten);
            file.Loose = loose;
            // The size and layout the medium's directory entry gives, where
            // one was matched to the file.
            if (!row.OriginalPath.empty() && row.OriginalSize != 0) {
                file.EntrySize = row.OriginalSize;
                file.EntryInOnePiece = row.OriginalInOnePiece;
            }
            request.Files.push_back(std::move(file));
            // rows runs parallel to request.Files: the i-th result of Reassemble is matched to
            // rows[i] below.
            rows.push_back(index);
        }
    });
    if (request.Files.empty())
        return;
    // This check comes after the request is built, so the message is only logged when there are
    // files to continue.
    if (!clusters.Known()) {
        observer_.LogLine("Fragmented files are not rebuilt: the cluster size is not known.");
        return;
    }
    result_.Unassigned.ForEach([&](const TSectorRange& r) { free.push_back(r); });
    // Free ranges are sorted by start and merged where they touch or overlap: {10,5},{15,3},{30,2}
    // become {10,8},{30,2}, and {10,5},{12,2} stay {10,5}.
    std::sort(free.begin(), free.end(), [](const TSectorRange& a, const TSectorRange& b) { return a.First < b.First; });
    for (const TSectorRange& r : free) {
        if (!request.Free.empty() && request.Free.back().First + request.Free.back().Count >= r.First) {
            TSpan& last = request.Free.back();
            last.Count = std::max(last.First + last.Count, r.First + r.Count) - last.First;
        } else {
            request.Free.push_back({r.First, r.Count});
        }
    }
    // Starts may hold the same sector more than once.
    std::sort(request.Starts.begin(), request.Starts.end());
    request.BytesPerSector = bytesPerSector;
    request.TotalSectors = result_.Geometry.TotalSectors;
    request.SectorsPerCluster = clusters.SectorsPerCluster;
    request.ClusterOrigin = clusters.Origin;
    request.DataStart = clusters.OriginIsDataStart ? std::min(clusters.Origin, firstStart) : firstStart;
    // The gap is rounded down to whole sectors: 1,000,000 bytes with 512-byte sectors gives 1953.
    request.MaxGapSectors = gapBytes_ / bytesPerSector;
    // The listed boxes are moved into the request, so the scan's list is not kept after this.
    if (movieBoxReadBytes_ > 0) {
        request.MovieBoxesListed = true;
        request.MovieBoxes = std::move(movieBoxes_);
        request.MovieBoxReadBytes = movieBoxReadBytes_;
    }

    observer_.ShowPass("Rebuilding fragmented files");
    observer_.LogLine("Looking for the other pieces of " + std::to_string(request.Files.size()) + " file(s)...");
    TRunSource source(reader_, observer_, ShouldStop, base);
    // The source needs the real sector size to step its buffer; see Read.
    source.bytesPerSector_ = bytesPerSector;
    TReassemblyStats stats;
    const std::vector<TRebuild> rebuilt = Reassemble(request, source, &stats);

    // Each file continued is written as a new file.
    std::vector<std::pair<TSectorRange, std::string>> taken;
    int whole = 0, partial = 0;
    // The first destination failure ends the loop, and files after it are neither written nor
    // noted.
    for (size_t i = 0; i < rebuilt.size() && failure_.empty(); ++i) {
        const TRebuild& r = rebuilt[i];
        TRecoveredFile from;
        // Finds the source row by index and copies it, so changes reach the result only through
        // Update.
        result_.Files.ForEach([&](size_t index, const TRecoveredFile& row) {
            if (index == rows[i])
                from = row;
        });
        // Nothing was found to continue the file. Only a damaged file gets the reason in its note;
        // others stay as they were.
        if (r.Pieces.empty()) {
            // A damaged file says why it was not rebuilt.
            if (!r.Why.empty() && from.Verdict == TFileVerdict::Damaged) {
                from.Why = Noted(from.Why, "not rebuilt: " + r.Why);
                if (!r.EntryNote.empty())
                    from.Why = Noted(from.Why, r.EntryNote);
                result_.Files.Update(rows[i], from);
            }
            continue;
        }
        // The name falls back to the unidentified prefix, with the extension taken from the source
        // file's name after its last dot. A detector format with the same title replaces both.
        std::string prefix = UnidentifiedPrefix, extension = UnidentifiedExtension;
        const size_t dot = from.Name.rfind('.');
        if (dot != std::string::npos)
            extension = from.Name.substr(dot + 1);
        if (formats_)
            for (const TDetectedFormat& f : formats_->Formats())
                if (f.Title == from.Title) {
                    prefix = f.Prefix;
                    extension = f.Extension;
                    break;
                }
        bool exists = false;
        // The file number is the row count plus one, because the new row is only added further
        // down.
        const std::string name =
            namer_.Next(static_cast<int64_t>(result_.Files.Count()) + 1, prefix, extension, exists);
        TRecoveredFile row;
        row.Name = FilePart(name);
        row.Title = from.Title;
        row.Structure = from.Structure;
        row.Pass = TRunPass::Reassembly;
        row.FirstSector = r.Pieces.front().First;
        for (const TSpan& p : r.Pieces) {
            row.Pieces.push_back({p.First, p.Count});
            row.SectorCount += p.Count;
        }
        // A single piece is stored as FirstSector and SectorCount with an empty Pieces list;
        // writing and logging rebuild the one range from those two fields.
        if (row.Pieces.size() < 2)
            row.Pieces.clear();
        row.Why = "rebuilt from " + from.Name;
        switch (r.End) {
        case TRebuildEnd::Whole:
            row.Verdict = TFileVerdict::Rebuilt;
            break;
        case TRebuildEnd::Unconfirmed:
            row.Verdict = TFileVerdict::EndUnconfirmed;
            break;
        case TRebuildEnd::Stopped:
            row.Verdict = TFileVerdict::Damaged;
            row.DamagedAt = r.StopsAt;
            // When more bytes were rebuilt than the structure checks, the note gives the byte
            // where checking stopped; otherwise it says the pieces check as far as they go.
            row.Why = (r.Bytes > r.StopsAt ? "pieces of " + from.Name + ", its structure checked up to byte " +
                                                 std::to_string(r.StopsAt)
                                           : "pieces of " + from.Name + " as far as they check") +
                "; " + r.Why;
            break;
        }
        if (!r.EntryNote.empty())
            row.Why = Noted(row.Why, r.EntryNote);
        TFileWriter writer;
        bool unreadable = r.Unreadable;
        // A name still taken after the namer's skips is not written: no file is created, and the
        // row records 0 bytes.
        if (exists) {
            row.Verdict = TFileVerdict::NotSaved;
            row.Why = "the name is taken";
        } else if (!writer.Create(namer_.Folder(), row.Name)) {
            row.Verdict = TFileVerdict::NotSaved;
            row.Why = "not created: " + writer.LastError();
            Fail("Error: Cannot create destination file: " + name + ". " + writer.LastError() + ".");
        } else if (!WritePieces(writer, row.Pieces.empty() ? std::vector<TSectorRange>{{row.FirstSector, row.SectorCount}}
                                                          : row.Pieces,
                                r.Bytes, unreadable)) {
            row.Verdict = TFileVerdict::WriteFailed;
            row.Why = writer.LastError();
            Fail("Error: Cannot write to destination file: " + name + "! " + writer.LastError() + ".");
        }
        // Taken before Close, which does not change it, so a failed write still records how far it
        // got.
        row.BytesWritten = writer.Written();
        if (writer.IsOpen()) {
            // A write failure keeps its own reason, and a failed Close only sets one when nothing
            // failed before.
            if (!writer.Close() && row.Verdict != TFileVerdict::WriteFailed) {
                row.Verdict = TFileVerdict::WriteFailed;
                row.Why = "it could not be finished: " + writer.LastError();
                Fail("Error: Cannot finish destination file: " + name + ". " + writer.LastError() + ".");
            }
            // If the rename in Close failed, this is still the partial name, so the report points
            // at the file that is really on disk.
            row.Name = writer.Name();
            row.OutputParts = writer.Parts();
        }
        if (unreadable)
            row.Flags |= FlagUnreadableSectors;
        // The row is added even when nothing was saved, so the report shows the attempt.
        result_.Files.Add(row);
        // Only saved files are counted, noted on their source and allowed to claim sectors from
        // unidentified files.
        if (row.Verdict == TFileVerdict::NotSaved || row.Verdict == TFileVerdict::WriteFailed)
            continue;
        (row.Verdict == TFileVerdict::Rebuilt ? whole : partial) += 1;
        from.Why = Noted(from.Why, (row.Verdict == TFileVerdict::Rebuilt ? "rebuilt whole as " : "continued in ") + row.Name);
        result_.Files.Update(rows[i], from);
        observer_.LogLine("Rebuilt " + row.Name + " from " + from.Name + " (" + VerdictName(row.Verdict) + ", " +
                          std::to_string(r.Pieces.size()) + " piece(s): " +
                          Pieces(row.Pieces.empty() ? std::vector<TSectorRange>{{row.FirstSector, row.SectorCount}}
                                                    : row.Pieces,
                                 base) +
                          ")");
        for (const TSpan& p : r.Pieces)
            taken.push_back({{p.First, p.Count}, row.Name});
    }
    if (!taken.empty()) {
        // GiveBackUnidentified searches these ranges by their start, so they are sorted, with
        // their takers kept in the same order.
        std::sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) { return a.first.First < b.first.First; });
        std::vector<TSectorRange> ranges;
        std::vector<std::string> takers;
        for (const auto& [range, name] : taken) {
            ranges.push_back(range);
            takers.push_back(name);
        }
        GiveBackUnidentified(ranges, takers);
    }
    if (whole + partial > 0 || !request.Files.empty())
        observer_.LogLine(std::to_string(whole) + " file(s) rebuilt whole, " + std::to_string(partial) +
                          " continued in part (" + std::to_string(stats.SectorsRead) + " sectors read, " +
                          std::to_string(stats.Trials) + " candidates tried).");
}

// Unidentified files whose sectors went into rebuilt files keep only the
// rest: written again without them, or removed when nothing is left.
void TReassemblyPass::GiveBackUnidentified(const std::vector<TSectorRange>& Taken, const std::vector<std::string>& Takers)
{
    const uint32_t bytesPerSector = result_.Geometry.BytesPerSector;
    const uint64_t base = result_.SectorNumberBase;
    std::map<size_t, TRecoveredFile> changed;
    result_.Files.ForEach([&](size_t index, const TRecoveredFile& row) {
        // Only unidentified files with sectors give any back.
        if (row.Verdict != TFileVerdict::Unidentified || row.SectorCount == 0)
            return;
        const uint64_t first = row.FirstSector, end = row.FirstSector + row.SectorCount;
        // Finds the first taken range that ends after this file's first sector.
        auto it = std::lower_bound(Taken.begin(), Taken.end(), first,
                                   [](const TSectorRange& r, uint64_t s) { return r.First + r.Count <= s; });
        std::vector<TSectorRange> keep;
        std::vector<std::string> into;
        uint64_t at = first;
        // Walks the taken ranges that overlap [first, end) and keeps the gaps between them. For a
        // file at sectors 100 to 119 with {105,5} and {112,3} taken, keep is
        // {100,5},{110,2},{115,5}.
        for (; it != Taken.end() && it->First < end; ++it) {
            const uint64_t a = std::max(first, it->First), b = std::min(end, it->First + it->Count);
            if (a >= b)
                continue;
            if (a > at)
                keep.push_back({at, a - at});
            at = std::max(at, b);
            const std::string& name = Takers[static_cast<size_t>(it - Taken.begin())];
            if (std::find(into.begin(), into.end(), name) == into.end())
                into.push_back(name);
        }
        // Nothing overlapped, so the file stays as it is.
        if (into.empty())
            return;
        if (at < end)
            keep.push_back({at, end - at});
        std::string names;
        for (const std::string& n : into)
            names += (names.empty() ? "" : ", ") + n;
        TRecoveredFile next = row;
        const TOutputFolder& folder = *namer_.Folder();
        // Every sector was taken, so the file is removed. If it cannot be removed, the row is not
        // changed.
        if (keep.empty()) {
            if (!folder.Remove(row.Name))
                return;
            next.SectorCount = 0;
            next.BytesWritten = 0;
            next.Pieces.clear();
            next.Why = Noted(row.Why, "every sector went into " + names + "; not kept twice");
            changed[index] = next;
            return;
        }
        // The rest is copied to a file of its own, which then takes the name.
        const std::string part = "." + row.Name + ".part";
        // The rest is written to a temporary file in the same folder, and only a successful rename
        // replaces the old file.
        TOutputFile in, out;
        bool ok = in.OpenExisting(folder, row.Name) && out.Create(folder, part, true);
        std::vector<uint8_t> buffer(size_t(256) * bytesPerSector);
        uint64_t written = 0;
        for (const TSectorRange& r : keep) {
            for (uint64_t s = r.First; ok && s < r.First + r.Count; s += 256) {
                const uint64_t n = std::min<uint64_t>(256, r.First + r.Count - s);
                const uint64_t offset = (s - first) * bytesPerSector;
                // The offset in the old file counts from its first sector, and the length is cut
                // to the bytes written. With 10000 bytes written, 512-byte sectors and s 18
                // sectors past first, the offset is 9216 and want is 784, not 2048.
                const size_t want = static_cast<size_t>(std::min<uint64_t>(n * bytesPerSector, row.BytesWritten - std::min(offset, row.BytesWritten)));
                ok = in.ReadAt(offset, buffer.data(), want) == want && out.Write(buffer.data(), want) == want;
                written += want;
            }
        }
        in.Close();
        ok = out.Sync() && out.Close() && ok;
        std::string why;
        // On any failure the temporary file is removed and the row keeps its old sectors.
        if (!ok || !folder.Rename(part, row.Name, true, why)) {
            folder.Remove(part);
            return;
        }
        next.FirstSector = keep.front().First;
        next.SectorCount = 0;
        for (const TSectorRange& r : keep)
            next.SectorCount += r.Count;
        next.Pieces = keep.size() > 1 ? keep : std::vector<TSectorRange>{};
        next.BytesWritten = written;
        std::vector<TSectorRange> gone;
        // gone is what lies in [first, end) outside keep: for the example above, {105,5},{112,3}.
        for (size_t k = 0, at2 = first; k <= keep.size(); ++k) {
            const uint64_t stop = k < keep.size() ? keep[k].First : end;
            if (stop > at2)
                gone.push_back({at2, stop - at2});
            if (k < keep.size())
                at2 = keep[k].First + keep[k].Count;
        }
        next.Why = Noted(row.Why, "sectors " + Pieces(gone, base) + " went into " + names + "; not kept twice");
        changed[index] = next;
    });
    // The changes are made only after ForEach is done, so the rows are not updated while they are
    // being walked.
    for (const auto& [index, row] : changed)
        result_.Files.Update(index, row);
}
