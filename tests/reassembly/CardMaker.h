// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A medium in memory for the reassembly tests: files laid out cluster by
// cluster as a camera or a file system leaves them, junk between, and the
// request the run would make of it (each broken file's first piece, every
// cluster no whole file holds free).
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "reassembly/Reassembly.h"

class TCardMaker : public TReassemblySource {
public:
    static constexpr uint32_t Sector = 512;

    explicit TCardMaker(uint32_t ClusterSectors) : clusterSectors_(ClusterSectors) {}

    uint64_t ClusterBytes() const { return uint64_t(clusterSectors_) * Sector; }
    static uint64_t Clusters(const std::string& File, uint64_t ClusterBytes)
    {
        return (File.size() + ClusterBytes - 1) / ClusterBytes;
    }
    uint64_t Clusters(const std::string& File) const { return Clusters(File, ClusterBytes()); }

    // A file the card holds; returns its number.
    size_t File(const std::string& Structure, const std::string& Bytes, bool Broken = true)
    {
        files_.push_back({Structure, Bytes, Broken, {}});
        return files_.size() - 1;
    }
    // Clusters [First, First + Count) of file F at the next clusters of the card.
    void Put(size_t F, uint64_t First, uint64_t Count)
    {
        TFile& f = files_[F];
        for (uint64_t k = 0; k < Count; ++k) {
            std::string cluster = f.Bytes.substr(static_cast<size_t>((First + k) * ClusterBytes()),
                                                 static_cast<size_t>(ClusterBytes()));
            cluster.resize(static_cast<size_t>(ClusterBytes()), '\0');
            card_ += cluster;
        }
        f.Runs.push_back({First, next_, Count});
        next_ += Count;
    }
    void Put(size_t F) { Put(F, 0, Clusters(files_[F].Bytes)); }
    // Clusters of pseudo-random bytes.
    void Junk(uint64_t Count)
    {
        std::mt19937_64 gen(++seed_ * 104729);
        for (uint64_t k = 0; k < Count * ClusterBytes(); k += 8) {
            const uint64_t v = gen();
            card_.append(reinterpret_cast<const char*>(&v), 8);
        }
        next_ += Count;
    }
    // A copy of one cluster of Bytes (another recording's middle).
    void Copy(const std::string& Bytes, uint64_t Cluster)
    {
        std::string c = Bytes.substr(static_cast<size_t>(Cluster * ClusterBytes()), static_cast<size_t>(ClusterBytes()));
        c.resize(static_cast<size_t>(ClusterBytes()), '\0');
        card_ += c;
        ++next_;
    }
    uint64_t Next() const { return next_; }

    // The request: every broken file with the run of its first bytes,
    // every cluster not in such a run (nor in a whole file) free.
    TReassemblyRequest Request(uint64_t MaxGapBytes = uint64_t(1) << 30) const
    {
        TReassemblyRequest r;
        r.BytesPerSector = Sector;
        r.TotalSectors = card_.size() / Sector;
        r.SectorsPerCluster = clusterSectors_;
        r.ClusterOrigin = 0;
        r.MaxGapSectors = MaxGapBytes / Sector;
        std::vector<bool> held(static_cast<size_t>(next_), false);
        for (const TFile& f : files_) {
            for (const TRun& run : f.Runs)
                if (!f.Broken || run.FileCluster == 0)
                    for (uint64_t k = 0; k < run.Count; ++k)
                        held[static_cast<size_t>(run.Card + k)] = true;
            if (!f.Broken)
                continue;
            for (const TRun& run : f.Runs)
                if (run.FileCluster == 0) {
                    TBrokenFile b;
                    b.Structure = f.Structure;
                    b.Pieces = {{run.Card * clusterSectors_, run.Count * clusterSectors_}};
                    b.Bytes = std::min<uint64_t>(f.Bytes.size(), run.Count * ClusterBytes());
                    r.Files.push_back(b);
                    r.Starts.push_back(run.Card * clusterSectors_);
                }
        }
        for (uint64_t k = 0; k < next_; ++k)
            if (!held[static_cast<size_t>(k)]) {
                if (!r.Free.empty() && r.Free.back().First + r.Free.back().Count == k * clusterSectors_)
                    r.Free.back().Count += clusterSectors_;
                else
                    r.Free.push_back({k * clusterSectors_, clusterSectors_});
            }
        return r;
    }

    // The bytes of a rebuilt file.
    std::string Bytes(const TRebuild& R) const
    {
        std::string out;
        for (const TSpan& p : R.Pieces)
            out += card_.substr(static_cast<size_t>(p.First * Sector), static_cast<size_t>(p.Count * Sector));
        out.resize(std::min<size_t>(out.size(), static_cast<size_t>(R.Bytes)));
        return out;
    }
    // Whether every cluster of the rebuilt file is the file's own at that
    // place (a copy elsewhere on the card with the same bytes counts as foreign).
    bool OwnClusters(const TRebuild& R, size_t F) const
    {
        const TFile& f = files_[F];
        uint64_t at = 0; // file cluster
        for (const TSpan& p : R.Pieces)
            for (uint64_t s = p.First; s < p.First + p.Count; s += clusterSectors_, ++at) {
                bool own = false;
                for (const TRun& run : f.Runs)
                    own = own || (at >= run.FileCluster && at < run.FileCluster + run.Count &&
                                  s / clusterSectors_ == run.Card + (at - run.FileCluster));
                if (!own)
                    return false;
            }
        return true;
    }

    bool Read(uint64_t First, uint32_t Count, uint8_t* Buffer) override
    {
        if ((First + Count) * Sector > card_.size())
            return false;
        std::memcpy(Buffer, card_.data() + First * Sector, size_t(Count) * Sector);
        return true;
    }

private:
    struct TRun {
        uint64_t FileCluster, Card, Count;
    };
    struct TFile {
        std::string Structure, Bytes;
        bool Broken;
        std::vector<TRun> Runs;
    };
    uint32_t clusterSectors_;
    std::string card_;

public:
    // The whole card's bytes.
    const std::string& Image() const { return card_; }
    uint64_t next_ = 0;
    uint64_t seed_ = 0;
    std::vector<TFile> files_;
};
