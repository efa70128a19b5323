// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/Repair.h"

#include <algorithm>

#include "repair/AviRepair.h"
#include "repair/Bytes.h"
#include "repair/IsoRepair.h"
#include "repair/MatroskaRepair.h"
#include "repair/Paths.h"

namespace repair {

std::string FileNameOf(const std::string& path)
{
    // Both separators count, so "C:\a\b.mp4" and "/a/b.mp4" both give "b.mp4". A path that ends in
    // a separator gives "".
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RepairedName(const std::string& recoveredPath)
{
    const size_t slash = recoveredPath.find_last_of("/\\");
    const size_t dot = recoveredPath.find_last_of('.');
    // A dot before the last separator belongs to a folder. A name that begins with its only dot
    // has no extension; with no separator, npos + 1 wraps to 0, so a dot at 0 is caught too. Both
    // get ".repaired" appended, so "dir.x/clip" becomes "dir.x/clip.repaired".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return recoveredPath + ".repaired";
    return recoveredPath.substr(0, dot) + ".repaired" + recoveredPath.substr(dot);
}

namespace {

TContainer ContainerOf(TReader& file)
{
    // A file shorter than 12 bytes is Unknown.
    const uint8_t* p = file.Span(0, 12);
    if (!p)
        return TContainer::Unknown;
    // AVI is told by its RIFF header with the form type at byte 8, and Matroska by the EBML header
    // ID at byte 0. ISO comes last and is judged by the type of its first top-level box, since it
    // has no magic at a fixed place.
    if (Be32(p) == Fourcc("RIFF") && Be32(p + 8) == Fourcc("AVI "))
        return TContainer::Avi;
    if (Be32(p) == 0x1A45DFA3)
        return TContainer::Matroska;
    const std::vector<TTopBox> boxes = ReadTopBoxes(file, 4);
    if (!boxes.empty() &&
        (boxes[0].Type == Fourcc("ftyp") || boxes[0].Type == Fourcc("mdat") || boxes[0].Type == Fourcc("moov") ||
         boxes[0].Type == Fourcc("wide") || boxes[0].Type == Fourcc("free") || boxes[0].Type == Fourcc("skip")))
        return TContainer::Iso;
    return TContainer::Unknown;
}

// What the media data of an ISO file without index shows of its video:
// JPEG frame headers, H.263 picture headers, or an H.264 SPS among the
// first units (cameras that repeat parameter sets in their samples).
void SniffVideo(TReader& file, const TCutIso& layout, TRecordingInfo& info)
{
    size_t n = 0;
    // Only the first 64 KiB of the media data are looked at. n is then cut to the payload's end,
    // so bytes past it are never taken for video.
    const uint8_t* p = file.SpanUpTo(layout.PayloadStart, 1 << 16, n);
    if (!p)
        return;
    n = static_cast<size_t>(std::min<uint64_t>(n, layout.PayloadEnd - layout.PayloadStart));
    // Each pattern returns on its first hit, so the earliest position that shows any of the three
    // decides the codec.
    for (size_t i = 0; i + 16 < n; ++i) {
        if (p[i] == 0xFF && p[i + 1] == 0xD8 && p[i + 2] == 0xFF) {
            // Marker segments up to the frame header.
            size_t q = i + 2;
            while (q + 9 < n && p[q] == 0xFF) {
                const uint8_t m = p[q + 1];
                // These are frame (SOF) markers: C0 to CF except C4, C8 and CC. From the marker,
                // the height lies at offset 5 and the width at offset 7.
                if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
                    info.VideoCodec = "jpeg";
                    info.Height = Be16(p + q + 5);
                    info.Width = Be16(p + q + 7);
                    return;
                }
                // The scan began without a frame header, so this image gives nothing.
                if (m == 0xDA)
                    break;
                // A segment's length counts its own two bytes but not the marker: FF E0 00 10
                // moves q by 18.
                q += 2u + Be16(p + q + 2);
            }
        }
        // This is an H.263 picture start code followed by the header's fixed bits "1 0". The
        // source format, bits 4 to 2 of p[i + 4], gives the frame size only for values 1 to 5,
        // which index the table.
        if (p[i] == 0 && p[i + 1] == 0 && (p[i + 2] & 0xFC) == 0x80 && (p[i + 3] & 3) == 2) {
            static const uint32_t Sizes[6][2] = {{0, 0}, {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
            const uint32_t format = (p[i + 4] >> 2) & 7;
            if (format >= 1 && format <= 5) {
                info.VideoCodec = "s263";
                info.Width = Sizes[format][0];
                info.Height = Sizes[format][1];
                return;
            }
        }
        // A four-byte length, then an SPS unit that reads.
        if (p[i] == 0 && p[i + 1] == 0 && (p[i + 4] & 0x9F) == 0x07 && (p[i + 4] & 0x60)) {
            const uint32_t length = Be32(p + i);
            uint32_t w = 0, h = 0;
            if (length >= 4 && length <= 256 && i + 4 + length <= n && AvcSpsFrameSize(p + i + 4, length, w, h)) {
                info.VideoCodec = "avc1";
                info.Width = w;
                info.Height = h;
                return;
            }
        }
    }
}

// Recognised codecs get the same names SniffVideo writes, so RankSiblings compares like with like.
// Other codecs fall back to the sample entry's four-character type.
std::string CodecName(const TTrack& t)
{
    switch (t.Video) {
    case TVideoCodec::Avc: return "avc1";
    case TVideoCodec::Hevc: return "hvc1";
    case TVideoCodec::Jpeg: return "jpeg";
    case TVideoCodec::H263: return "s263";
    case TVideoCodec::Mpeg4Visual: return "mp4v";
    default: return FourccText(t.EntryType);
    }
}

} // namespace

TRecordingInfo DescribeRecording(const std::string& path)
{
    TRecordingInfo info;
    TFileSource source;
    if (!source.Open(path, info.Why)) {
        info.Why = "it cannot be read: " + info.Why;
        return info;
    }
    TReader file(source);
    info.Container = ContainerOf(file);
    switch (info.Container) {
    case TContainer::Iso: {
        TCutIso layout;
        std::string why;
        TMovie movie;
        const bool hasLayout = ReadCutIso(file, layout, why);
        info.Brand = layout.Brand;
        // A movie box whose samples lie inside the file marks a healthy recording, which needs no
        // repair and may serve as a reference.
        if (ReadMovie(file, movie, why) && SamplesInside(movie, file.Size())) {
            info.HasIndex = true;
            if (!info.Brand)
                info.Brand = movie.MajorBrand;
            const TTrack* v = movie.VideoTrack();
            info.VideoCodec = CodecName(*v);
            info.Width = v->Width;
            info.Height = v->Height;
            info.HasAudio = movie.AudioTrack() != nullptr;
            return info;
        }
        // There is neither a usable movie box nor a readable media data layout. The reason left in
        // why is reported.
        if (!hasLayout) {
            info.Why = why;
            return info;
        }
        info.NeedsRepair = true;
        // Declared false means the media data's size field was never filled in.
        info.Why = layout.Declared ? "its movie box is missing" : "its movie box is missing and its media data size was never written";
        SniffVideo(file, layout, info);
        return info;
    }
    case TContainer::Avi: {
        TAviLayout avi;
        if (!ReadAvi(file, avi, info.Why))
            return info;
        info.HasIndex = avi.HasIndex;
        // Repair is needed only when AviNeedsRepair says so and chunks were found; with no chunks
        // there is nothing to build an index from.
        info.NeedsRepair = AviNeedsRepair(avi, file.Size(), info.Why) && !avi.Chunks.empty();
        // The first video stream's handler gives the codec, and any audio stream sets HasAudio.
        for (const TAviStream& s : avi.Streams) {
            if (s.Type == Fourcc("vids") && info.VideoCodec.empty())
                info.VideoCodec = FourccText(s.Handler);
            info.HasAudio = info.HasAudio || s.Type == Fourcc("auds");
        }
        return info;
    }
    case TContainer::Matroska: {
        TMatroskaLayout mkv;
        if (!ReadMatroska(file, mkv, info.Why))
            return info;
        // No codec is read here, so VideoCodec stays empty and RankSiblings never accepts a
        // Matroska recording as a candidate.
        info.HasIndex = mkv.HasCues;
        info.NeedsRepair = MatroskaNeedsRepair(mkv, file.Size(), info.Why);
        info.HasAudio = mkv.AudioBlocks > 0;
        return info;
    }
    default:
        info.Why = "it is no ISO, AVI or Matroska file";
        return info;
    }
}

std::vector<size_t> RankSiblings(const TRecordingInfo& cut, uint64_t cutFirstSector,
                                 const std::vector<TSiblingCandidate>& candidates)
{
    std::vector<size_t> before, after;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const TSiblingCandidate& c = candidates[i];
        const TRecordingInfo& s = c.Info;
        // A candidate must be healthy, of the same container and of known codec. The brand is
        // compared only for ISO. Codec and frame size are compared only where the cut recording
        // shows them; when Width is 0, Height is not compared either.
        if (!s.HasIndex || s.NeedsRepair || s.Container != cut.Container || s.VideoCodec.empty())
            continue;
        if (cut.Container == TContainer::Iso && s.Brand != cut.Brand)
            continue;
        if (!cut.VideoCodec.empty() && s.VideoCodec != cut.VideoCodec)
            continue;
        if (cut.Width && (s.Width != cut.Width || s.Height != cut.Height))
            continue;
        // A candidate that starts at the same sector as the cut file is neither before nor after
        // it, and is left out.
        if (c.FirstSector < cutFirstSector)
            before.push_back(i);
        else if (c.FirstSector > cutFirstSector)
            after.push_back(i);
    }
    // With the cut file at sector 500 and candidates at 100, 400, 700 and 900, the order is 400,
    // 100, 700, 900. The stable sort keeps input order among equal sectors.
    std::stable_sort(before.begin(), before.end(),
                     [&](size_t a, size_t b) { return candidates[a].FirstSector > candidates[b].FirstSector; });
    std::stable_sort(after.begin(), after.end(),
                     [&](size_t a, size_t b) { return candidates[a].FirstSector < candidates[b].FirstSector; });
    before.insert(before.end(), after.begin(), after.end());
    return before;
}

std::optional<size_t> ChooseSibling(const TRecordingInfo& cut, uint64_t cutFirstSector,
                                    const std::vector<TSiblingCandidate>& candidates)
{
    const std::vector<size_t> ranked = RankSiblings(cut, cutFirstSector, candidates);
    if (ranked.empty())
        return std::nullopt;
    return ranked.front();
}

TRepairResult RepairFile(const TRepairRequest& request)
{
    TFileSource source;
    std::string why;
    TRepairResult result;
    // A file that cannot be opened is Failed and an unknown container is Declined; nothing is
    // written in either case. The chosen repair gets only the request, not this reader.
    if (!source.Open(request.CutFile, why))
        return NotRepaired(result, TRepairOutcome::Failed, "the recovered file cannot be read: " + why);
    TReader file(source);
    switch (ContainerOf(file)) {
    case TContainer::Iso:
        return RepairIso(request);
    case TContainer::Avi:
        return RepairAvi(request);
    case TContainer::Matroska:
        return RepairMatroska(request);
    default:
        return NotRepaired(result, TRepairOutcome::Declined, "it is no ISO, AVI or Matroska file");
    }
}

// Result is taken by value, so the fields the caller filled in are kept while only outcome, reason
// and note change.
TRepairResult NotRepaired(TRepairResult Result, TRepairOutcome Outcome, const std::string& Why)
{
    Result.Outcome = Outcome;
    Result.Reason = Why;
    Result.Note = "not repaired: " + Why;
    return Result;
}

} // namespace repair
