// SPDX-License-Identifier: GPL-3.0-or-later
#include "remains/DirectoryRemains.h"

#include <algorithm>
#include <bit>
#include <map>
#include <set>

// Joins the parts with "/" and no leading slash, so a file in the root gives just its name and
// empty Parts give an empty string.
std::string TRemainsName::Path() const
{
    std::string path;
    for (const std::string& part : Parts) {
        if (!path.empty())
            path += '/';
        path += part;
    }
    return path;
}

// Builds the report phrase from the flags, with Base added to the entry's sector. For example, a
// deleted FAT32 long name at EntrySector 100 with Base 23 gives "a deleted FAT32 long name at
// sector 123".
std::string TRemainsName::Source(uint64_t Base) const
{
    // Deletion is named first and takes "a". An in-use exFAT set takes "an", because "exFAT" opens
    // with a vowel sound.
    std::string text = (Flags & EntryDeleted) ? "a deleted " : (Flags & EntryExFat) ? "an " : "a ";
    text += System;
    if (Flags & EntryExFat)
        text += " entry set";
    else if (Flags & EntryLongName)
        text += " long name";
    else
        text += " short name";
    text += " at sector " + std::to_string(Base + EntrySector);
    if (Flags & EntryFirstCharLost)
        text += ", its first character lost";
    if (!FolderNamed)
        text += ", a folder's name not known in full";
    return text;
}

// Assigning a fresh object drops every kept sector, entry and grid. The reader is then rebuilt
// because the default one was made for 512-byte sectors.
void TDirectoryRemains::Start(uint32_t BytesPerSector)
{
    *this = TDirectoryRemains();
    bytesPerSector_ = BytesPerSector;
    reader_ = TDirectoryReader(BytesPerSector);
}

// The early return keeps every later access within the sector. MayHold and Look read bytes up to
// offset 511.
bool TDirectoryRemains::LookAt(const uint8_t* Buffer, uint64_t First, uint32_t Count)
{
    // FAT and exFAT sectors are 512 bytes or more.
    if (bytesPerSector_ < 512 || Count == 0)
        return false;
    bool boot = false;
    const size_t step = bytesPerSector_;
    const uint8_t* const end = Buffer + size_t(Count) * step;
    const uint8_t* sector = Buffer;
    uint64_t number = First;
    // An entry begun in the chunk before goes on in this one's first sector;
    // after that, only a sector looked at can begin one.
    bool next = number == reader_.Expecting();
    for (; sector < end; sector += step, ++number) {
        if (!next && !MayHold(sector))
            continue;
        // Look is called before "|| boot" so that it runs for every wanted sector even after a
        // boot sector was found.
        boot = Look(sector, number) == TSeen::BootSector || boot;
        // This is updated only after a sector is read. A skipped sector leaves next false, which
        // is right, because it could not have been expected.
        next = reader_.Expecting() == number + 1;
    }
    return boot;
}

// A sector with a valid boot sector is returned before the reader sees it, so its bytes are never
// taken as directory entries.
TDirectoryRemains::TSeen TDirectoryRemains::Look(const uint8_t* Sector, uint64_t Number)
{
    if (bytesPerSector_ >= 512 && Sector[510] == 0x55 && Sector[511] == 0xAA) {
        TBootLayout layout;
        if (ReadBootSector(Sector, bytesPerSector_, Number, layout)) {
            // Boot sectors beyond the cap are still reported as BootSector but are not kept.
            if (boots_.size() < MaxBootSectors)
                boots_.push_back(layout);
            return TSeen::BootSector;
        }
    }
    // found_ is reused across sectors to avoid reallocating, so it must be emptied before each
    // Read.
    found_.clear();
    const TDirectorySector d = reader_.Read(Sector, Number, found_);
    if (d.Kind == TDirectoryKind::None)
        return TSeen::Nothing;
    // Sectors arrive in medium order, so dirSectors_ and dots_ stay sorted by sector. IsDirSector,
    // FolderOfCluster and FolderParts rely on this for their lower_bound searches.
    if (dirSectors_.size() < MaxDirectorySectors)
        dirSectors_.push_back({Number, d.Kind == TDirectoryKind::ExFat, d.Full});
    if (d.Dots && dots_.size() < MaxDotSectors)
        dots_.push_back({Number, d.Self, d.Parent});
    for (const TDirectoryEntry& e : found_)
        Keep(e);
    return TSeen::Directory;
}

// Entries with first cluster 0 or 1 are neither kept nor counted in entriesSeen_.
void TDirectoryRemains::Keep(const TDirectoryEntry& Entry)
{
    // Only what can name something: a file with clusters, or a folder.
    if (Entry.FirstCluster < 2)
        return;
    ++entriesSeen_;
    // The UINT16_MAX test is needed because NameBytes is 16 bits. MaxNameBytes also keeps every
    // NameAt offset well within 32 bits.
    if (entries_.size() >= MaxEntries || names_.size() + Entry.Name.size() > MaxNameBytes ||
        Entry.Name.size() > UINT16_MAX) {
        ++entriesDropped_;
        return;
    }
    TStored s{};
    s.Sector = Entry.Sector;
    s.Size = Entry.Size;
    s.FirstCluster = Entry.FirstCluster;
    // A name is stored as an offset and length into the one names_ string. NameOf cuts it back
    // out.
    s.NameAt = static_cast<uint32_t>(names_.size());
    s.NameBytes = static_cast<uint16_t>(Entry.Name.size());
    s.Date = Entry.Modified.Date;
    s.Time = Entry.Modified.Time;
    s.Centis = Entry.Modified.Centis;
    s.UtcOffset = Entry.Modified.UtcOffset;
    s.Flags = Entry.Flags;
    names_ += Entry.Name;
    entries_.push_back(s);
}

// Does a binary search of the sorted dirSectors_. A sector counts only if it was read as a
// directory of the requested family, FAT or exFAT.
bool TDirectoryRemains::IsDirSector(uint64_t Sector, bool IsExFat, bool* Full) const
{
    const auto it = std::lower_bound(dirSectors_.begin(), dirSectors_.end(), Sector,
                                     [](const TDirSector& d, uint64_t s) { return d.Sector < s; });
    if (it == dirSectors_.end() || it->Sector != Sector || it->ExFat != IsExFat)
        return false;
    if (Full)
        *Full = it->Full;
    return true;
}

// FAT gets one point for each "." sector found where the layout puts its own cluster. exFAT gets
// one point when the root cluster's sector was read as exFAT entries. Each folder entry of the
// family whose first cluster lands on a directory sector adds one more.
int TDirectoryRemains::Score(const TBootLayout& Layout, bool IsExFat, int* Folders) const
{
    int score = 0;
    if (!IsExFat) {
        for (const TDots& d : dots_)
            score += d.Self >= 2 && Layout.ClusterSector(d.Self) == d.Sector;
    } else if (Layout.RootCluster >= 2) {
        score += IsDirSector(Layout.ClusterSector(Layout.RootCluster), true);
    }
    const int bySelf = score;
    // Folder entries whose first cluster holds directory entries.
    size_t looked = 0;
    for (const TStored& e : entries_) {
        if (!(e.Flags & EntryDirectory) || ((e.Flags & EntryExFat) != 0) != IsExFat)
            continue;
        // At most 4096 folder entries are checked, which bounds the cost of each candidate scored.
        if (++looked > 4096)
            break;
        score += IsDirSector(Layout.ClusterSector(e.FirstCluster), IsExFat);
    }
    // For FAT, the reported count is only the "." matches. Folder-entry matches can count the same
    // folders again.
    if (Folders)
        *Folders = IsExFat ? score : bySelf;
    return score;
}

// Does nothing when no FAT entry or "." sector was kept. Otherwise it gathers candidate layouts
// from the FAT boot sectors, and from the "." entries, and keeps the one with the best score.
void TDirectoryRemains::ChooseFatGrid()
{
    const bool any = !dots_.empty() || std::any_of(entries_.begin(), entries_.end(),
                                                    [](const TStored& e) { return !(e.Flags & EntryExFat); });
    if (!any)
        return;
    struct TCandidate {
        TBootLayout Layout;
        std::string How;
    };
    std::vector<TCandidate> candidates;
    const TBootLayout* boot = nullptr;
    for (const TBootLayout& b : boots_) {
        if (b.Kind == TVolumeKind::ExFat)
            continue;
        if (!boot)
            boot = &b;
        candidates.push_back({b, "the boot sector at sector "});
        // A boot sector lying at or beyond its own backup offset may itself be the backup. The
        // layout shifted back by that offset is tried too.
        if (b.BackupAt != 0 && b.Sector >= b.BackupAt)
            candidates.push_back({b.ShiftedBack(b.BackupAt), "the backup boot sector at sector "});
    }
    // The folders' own "." entries say where their clusters lie: two of them
    // give the cluster size and where cluster 2 begins; one, with a boot
    // sector's cluster size, where cluster 2 begins.
    auto derived = [&](uint64_t sectors, uint64_t origin) {
        TBootLayout l;
        if (boot) {
            l = *boot;
            const int64_t delta = int64_t(origin) - int64_t(boot->DataStart);
            l.Sector = uint64_t(int64_t(l.Sector) + delta);
            if (l.RootStart != 0)
                l.RootStart = uint64_t(int64_t(l.RootStart) + delta);
        } else {
            l.Kind = TVolumeKind::Fat32;
            l.RootCluster = 0;
        }
        l.SectorsPerCluster = static_cast<uint32_t>(sectors);
        l.DataStart = origin;
        // Clusters is set to 0 when the cluster size differs from the boot sector's, so Settle
        // skips its cluster-count range check for this guess.
        if (l.SectorsPerCluster != (boot ? boot->SectorsPerCluster : 0))
            l.Clusters = 0;
        candidates.push_back({l, "the folders' own entries"});
    };
    std::vector<TDots> selfs;
    // Taking at most 64 "." sectors limits the pairs tried to 2016.
    for (const TDots& d : dots_)
        if (d.Self >= 2 && selfs.size() < 64)
            selfs.push_back(d);
    for (size_t i = 0; i < selfs.size(); ++i) {
        // With one "." entry and the boot's cluster size: Self 5 at sector 1024 with 8-sector
        // clusters puts cluster 2 at 1024 - 3*8 = 1000.
        if (boot && selfs[i].Sector >= uint64_t(selfs[i].Self - 2) * boot->SectorsPerCluster)
            derived(boot->SectorsPerCluster, selfs[i].Sector - uint64_t(selfs[i].Self - 2) * boot->SectorsPerCluster);
        for (size_t j = i + 1; j < selfs.size(); ++j) {
            if (selfs[j].Self <= selfs[i].Self)
                continue;
            // Worked example: Self 5 at 1024 and Self 9 at 1056 give ds 32 and dc 4, so the size
            // is 8, before is 24, and cluster 2 is at 1000. The size must divide exactly, be a
            // power of two of at most 256, and leave the origin at or above 0.
            const uint64_t ds = selfs[j].Sector - selfs[i].Sector;
            const uint64_t dc = selfs[j].Self - selfs[i].Self;
            if (ds % dc != 0)
                continue;
            const uint64_t size = ds / dc;
            const uint64_t before = uint64_t(selfs[i].Self - 2) * size;
            if (size == 0 || size > 256 || !std::has_single_bit(size) || selfs[i].Sector < before)
                continue;
            derived(size, selfs[i].Sector - before);
        }
    }
    if (candidates.empty())
        return;
    // The first of the best: a boot sector before what the folders suggest.
    size_t best = 0;
    int bestScore = -1;
    std::set<std::pair<uint32_t, uint64_t>> tried;
    // The strict ">" keeps the earliest candidate on ties, and boot-sector candidates were pushed
    // first. The tried set scores each (size, origin) pair once, up to 256 of them. Because
    // bestScore starts at -1, a candidate is always chosen.
    for (size_t i = 0; i < candidates.size() && tried.size() < 256; ++i) {
        const TBootLayout& l = candidates[i].Layout;
        if (!tried.insert({l.SectorsPerCluster, l.DataStart}).second)
            continue;
        const int s = Score(l, false);
        if (s > bestScore) {
            best = i;
            bestScore = s;
        }
    }
    fat_.Known = true;
    fat_.Layout = candidates[best].Layout;
    fat_.How = candidates[best].How;
    fat_.FromSector = fat_.How != "the folders' own entries";
    Score(fat_.Layout, false, &fat_.Folders);
    // The FAT kind is named whenever a boot sector existed, since derived layouts copy its Kind.
    // Otherwise the Fat32 set in derived is only a default, so "FAT" is shown.
    fatSystem_ = fat_.FromSector || boot ? VolumeKindName(fat_.Layout.Kind) : "FAT";
    // GridNote adds Backup to Layout.Sector to name the sector given after How.
    if (fat_.How == "the backup boot sector at sector ")
        fat_.Backup = fat_.Layout.BackupAt;
}

// exFAT has no derived candidates: only exFAT boot sectors and their shifted-back backups compete.
// The first candidate with the best score wins.
void TDirectoryRemains::ChooseExFatGrid()
{
    if (std::none_of(entries_.begin(), entries_.end(), [](const TStored& e) { return e.Flags & EntryExFat; }))
        return;
    std::vector<std::pair<TBootLayout, bool>> candidates; // layout, found as a backup
    for (const TBootLayout& b : boots_) {
        if (b.Kind != TVolumeKind::ExFat)
            continue;
        candidates.push_back({b, false});
        if (b.Sector >= b.BackupAt)
            candidates.push_back({b.ShiftedBack(b.BackupAt), true});
    }
    size_t best = 0;
    int bestScore = -1;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const int s = Score(candidates[i].first, true);
        if (s > bestScore) {
            best = i;
            bestScore = s;
        }
    }
    if (candidates.empty())
        return;
    exfat_.Known = true;
    exfat_.Layout = candidates[best].first;
    exfat_.How = candidates[best].second ? "the backup boot sector at sector " : "the boot sector at sector ";
    exfat_.FromSector = true;
    exfat_.Backup = candidates[best].second ? exfat_.Layout.BackupAt : 0;
    Score(exfat_.Layout, true, &exfat_.Folders);
}

// Gives one clause per known grid, joined by "; ". An example is "FAT32 entries: clusters of 8
// sector(s), cluster 2 at sector 1000, from the folders' own entries, borne out by 3 folder(s)".
std::string TDirectoryRemains::GridNote(uint64_t Base) const
{
    std::string note;
    auto one = [&](const TGrid& g, const std::string& system) {
        if (!g.Known)
            return;
        if (!note.empty())
            note += "; ";
        note += system + " entries: clusters of " + std::to_string(g.Layout.SectorsPerCluster) +
                " sector(s), cluster 2 at sector " + std::to_string(Base + g.Layout.DataStart) + ", from " + g.How;
        if (g.FromSector)
            note += std::to_string(Base + g.Layout.Sector + g.Backup);
        if (g.Folders > 0)
            note += ", borne out by " + std::to_string(g.Folders) + " folder(s)";
    };
    one(fat_, fatSystem_);
    one(exfat_, "exFAT");
    return note;
}

// Must run once after the scan, because the grids it chooses and the sorted tables it builds are
// what every later question searches.
void TDirectoryRemains::Settle()
{
    ChooseFatGrid();
    ChooseExFatGrid();
    for (uint32_t i = 0; i < entries_.size(); ++i) {
        const TStored& e = entries_[i];
        const bool isExFat = e.Flags & EntryExFat;
        const TGrid& grid = isExFat ? exfat_ : fat_;
        if (e.Flags & EntryDirectory) {
            (isExFat ? exfatFolders_ : fatFolders_).push_back({e.FirstCluster, i});
            // The cluster count is rounded up, with at least one. For example, Size 70000 with
            // 32768-byte clusters gives 3 clusters, so the extent is [c, c+3). Size 0 still gives
            // one cluster.
            if (isExFat && (e.Flags & EntryInOnePiece) && grid.Known) {
                const uint64_t clusterBytes = uint64_t(grid.Layout.SectorsPerCluster) * bytesPerSector_;
                const uint64_t clusters = std::max<uint64_t>(1, (e.Size + clusterBytes - 1) / clusterBytes);
                exfatExtents_.push_back({e.FirstCluster, uint64_t(e.FirstCluster) + clusters});
            }
            continue;
        }
        if (!grid.Known)
            continue;
        // Keep guarantees FirstCluster is 2 or more, so FirstCluster - 2 cannot wrap. Clusters 0
        // means the count is unknown, and no entry is dropped for range.
        if (grid.Layout.Clusters != 0 && e.FirstCluster - 2 >= grid.Layout.Clusters)
            continue;
        bySector_.push_back({grid.Layout.ClusterSector(e.FirstCluster), i});
    }
    std::sort(fatFolders_.begin(), fatFolders_.end());
    std::sort(exfatFolders_.begin(), exfatFolders_.end());
    std::sort(exfatExtents_.begin(), exfatExtents_.end());
    std::sort(bySector_.begin(), bySector_.end());
}

// For FAT12/16, a sector in the fixed root area belongs to the root, key cluster 0. A sector
// before the data area belongs to no folder.
bool TDirectoryRemains::FolderOfSector(uint64_t Sector, bool IsExFat, TFolderKey& Folder) const
{
    const TGrid& grid = IsExFat ? exfat_ : fat_;
    if (!grid.Known)
        return false;
    const TBootLayout& l = grid.Layout;
    if (!IsExFat && l.RootSectors != 0 && Sector >= l.RootStart && Sector < l.RootStart + l.RootSectors) {
        Folder = {false, 0};
        return true;
    }
    if (Sector < l.DataStart)
        return false;
    // With DataStart 1000 and 8-sector clusters, sector 1030 lies in cluster (30 / 8) + 2 = 5.
    const uint64_t cluster = (Sector - l.DataStart) / l.SectorsPerCluster + 2;
    if (cluster > UINT32_MAX)
        return false;
    Folder = FolderOfCluster(static_cast<uint32_t>(cluster), IsExFat);
    return true;
}

// Walks back from the cluster, at most 64 steps, to the first cluster of the folder that holds it.
// It stops at the root, a "." sector, a named folder entry, or an exFAT one-piece extent. After 64
// steps it returns the cluster it was given.
TDirectoryRemains::TFolderKey TDirectoryRemains::FolderOfCluster(uint32_t Cluster, bool IsExFat) const
{
    const TBootLayout& l = (IsExFat ? exfat_ : fat_).Layout;
    const auto& folders = IsExFat ? exfatFolders_ : fatFolders_;
    uint32_t c = Cluster;
    for (int step = 0; step < 64; ++step) {
        if (l.RootCluster >= 2 && c == l.RootCluster)
            return {IsExFat, 0};
        if (!IsExFat) {
            const uint64_t first = l.ClusterSector(c);
            const auto dot = std::lower_bound(dots_.begin(), dots_.end(), first,
                                              [](const TDots& d, uint64_t s) { return d.Sector < s; });
            if (dot != dots_.end() && dot->Sector == first)
                return {false, c};
        }
        const auto named = std::lower_bound(folders.begin(), folders.end(), std::make_pair(c, uint32_t(0)));
        if (named != folders.end() && named->first == c)
            return {IsExFat, c};
        if (IsExFat) {
            // A folder stored in one piece holds the clusters after its first.
            auto it = std::upper_bound(exfatExtents_.begin(), exfatExtents_.end(), std::make_pair(c, UINT64_MAX));
            if (it != exfatExtents_.begin() && c < std::prev(it)->second)
                return {true, std::prev(it)->first};
            return {true, c};
        }
        // A FAT folder goes on into a new cluster once its last one is full;
        // the one right after a full cluster of a folder is taken as its next.
        bool full = false;
        // The walk steps back only while the sector just before cluster c was a full FAT directory
        // sector. Cluster 2 is the lowest, so it stops there.
        if (c <= 2 || !IsDirSector(l.ClusterSector(c) - 1, false, &full) || !full)
            return {false, c};
        --c;
    }
    return {IsExFat, Cluster};
}

// Takes the first folder entry with this first cluster, but an in-use entry replaces a deleted
// one. Returns null when no folder entry names the cluster.
const TDirectoryRemains::TStored* TDirectoryRemains::NamingEntry(const TFolderKey& Folder) const
{
    const auto& folders = Folder.ExFat ? exfatFolders_ : fatFolders_;
    const TStored* best = nullptr;
    for (auto it = std::lower_bound(folders.begin(), folders.end(), std::make_pair(Folder.Cluster, uint32_t(0)));
         it != folders.end() && it->first == Folder.Cluster; ++it) {
        const TStored& e = entries_[it->second];
        if (!best || ((best->Flags & EntryDeleted) && !(e.Flags & EntryDeleted)))
            best = &e;
    }
    return best;
}

// Collects names from the folder upward until it reaches the root, cluster 0. The root adds no
// part. Reversing the list at the end gives the parts root first.
bool TDirectoryRemains::FolderParts(const TFolderKey& Folder, std::vector<std::string>& Parts) const
{
    std::vector<std::string> names; // from the folder up
    std::vector<uint32_t> seen;
    bool named = true;
    TFolderKey f = Folder;
    const TBootLayout& l = (Folder.ExFat ? exfat_ : fat_).Layout;
    for (;;) {
        if (f.Cluster == 0)
            break;
        // A cluster met twice or a depth of 32 ends the walk. The path is then marked not named in
        // full.
        if (names.size() >= 32 || std::find(seen.begin(), seen.end(), f.Cluster) != seen.end()) {
            // A loop of links, or a path deeper than any card's: what is
            // above stays unknown.
            named = false;
            break;
        }
        seen.push_back(f.Cluster);
        const TStored* e = NamingEntry(f);
        if (e) {
            names.push_back(NameOf(*e));
            if (e->Flags & EntryFirstCharLost)
                named = false;
        } else {
            names.push_back("(folder at cluster " + std::to_string(f.Cluster) + ")");
            named = false;
        }
        // The parent: a FAT folder's ".." entry, else where the folder's own
        // entry lies.
        TFolderKey parent{f.ExFat, 0};
        bool haveParent = false;
        if (!f.ExFat) {
            const uint64_t first = l.ClusterSector(f.Cluster);
            const auto dot = std::lower_bound(dots_.begin(), dots_.end(), first,
                                              [](const TDots& d, uint64_t s) { return d.Sector < s; });
            if (dot != dots_.end() && dot->Sector == first) {
                haveParent = true;
                // A ".." naming the root cluster, or cluster 1, is taken as the root, key cluster
                // 0.
                parent.Cluster = dot->Parent == l.RootCluster ? 0 : dot->Parent;
                if (parent.Cluster == 1)
                    parent.Cluster = 0;
            }
        }
        // Without a ".." entry, the parent is the folder whose entries hold this folder's own
        // entry. If neither is found, the path is cut short there.
        if (!haveParent && e)
            haveParent = FolderOfSector(e->Sector, f.ExFat, parent);
        if (!haveParent) {
            if (e)
                named = false;
            break;
        }
        f = parent;
    }
    Parts.assign(names.rbegin(), names.rend());
    return named;
}

TRemainsName TDirectoryRemains::Describe(const TStored& Entry) const
{
    TRemainsName n;
    const bool isExFat = Entry.Flags & EntryExFat;
    TFolderKey folder;
    // An entry whose sector fits no grid gets "(folder unknown)" and counts as not named.
    if (FolderOfSector(Entry.Sector, isExFat, folder)) {
        n.FolderNamed = FolderParts(folder, n.Parts);
    } else {
        n.Parts.push_back("(folder unknown)");
        n.FolderNamed = false;
    }
    n.Parts.push_back(NameOf(Entry));
    n.Size = Entry.Size;
    n.Modified.Date = Entry.Date;
    n.Modified.Time = Entry.Time;
    n.Modified.Centis = Entry.Centis;
    n.Modified.UtcOffset = Entry.UtcOffset;
    n.Flags = Entry.Flags;
    n.System = isExFat ? "exFAT" : fatSystem_;
    n.EntrySector = Entry.Sector;
    return n;
}

std::vector<TRemainsName> TDirectoryRemains::NamesAt(uint64_t Sector) const
{
    std::vector<TRemainsName> names;
    // Pairs of a sector are sorted by entry index, and lower_bound from index 0 finds the first.
    // Entries come out in the order they were kept.
    for (auto it = std::lower_bound(bySector_.begin(), bySector_.end(), std::make_pair(Sector, uint32_t(0)));
         it != bySector_.end() && it->first == Sector; ++it)
        names.push_back(Describe(entries_[it->second]));
    return names;
}

// Groups file entries, not folder entries, by the folder that holds them, counting files and
// deleted files. Each group keeps its lowest entry sector. The root gets the path "/", and the
// list is sorted by first sector.
std::vector<TRemainsFolder> TDirectoryRemains::Folders() const
{
    std::map<TFolderKey, TRemainsFolder> folders;
    for (const TStored& e : entries_) {
        if (e.Flags & EntryDirectory)
            continue;
        TFolderKey key;
        const bool isExFat = e.Flags & EntryExFat;
        // Entries whose sector cannot be placed in a folder are left out of every group.
        if (!FolderOfSector(e.Sector, isExFat, key))
            continue;
        auto [it, added] = folders.try_emplace(key);
        TRemainsFolder& f = it->second;
        if (added)
            f.FirstSector = e.Sector;
        f.FirstSector = std::min(f.FirstSector, e.Sector);
        ++f.Files;
        f.Deleted += (e.Flags & EntryDeleted) != 0;
    }
    std::vector<TRemainsFolder> out;
    for (auto& [key, f] : folders) {
        std::vector<std::string> parts;
        FolderParts(key, parts);
        for (const std::string& p : parts)
            f.Path += (f.Path.empty() ? "" : "/") + p;
        if (f.Path.empty())
            f.Path = "/";
        out.push_back(f);
    }
    std::sort(out.begin(), out.end(),
              [](const TRemainsFolder& a, const TRemainsFolder& b) { return a.FirstSector < b.FirstSector; });
    return out;
}
