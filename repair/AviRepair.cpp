// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/AviRepair.h"

#include <algorithm>

#include "repair/Bytes.h"
#include "repair/Output.h"
#include "repair/Paths.h"

namespace repair {

namespace {

// RIFF ids are little-endian in the file; these compare the bytes in order.
uint32_t Id(const uint8_t* p) { return Be32(p); }

// A chunk header is believed only when all four id bytes are printable ASCII. Scans stop at
// anything else, so garbage sizes are never followed.
bool Printable(const uint8_t* p)
{
    for (int i = 0; i < 4; ++i)
        if (p[i] < 32 || p[i] > 126)
            return false;
    return true;
}

// The stream number of a data chunk id ("01wb" -> 1); -1 for other chunks.
int StreamOf(uint32_t id)
{
    // Ids are compared big-endian, so the top byte is the first character. The first two
    // characters must be decimal digits and the last two a data chunk type: "01wb" gives 1, "ix00"
    // gives -1.
    const char a = char(id >> 24), b = char(id >> 16);
    if (a < '0' || a > '9' || b < '0' || b > '9')
        return -1;
    const char c = char(id >> 8), d = char(id);
    const bool data = (c == 'd' && (d == 'c' || d == 'b')) || (c == 'w' && d == 'b') || (c == 't' && d == 'x') ||
        (c == 'p' && d == 'c');
    return data ? (a - '0') * 10 + (b - '0') : -1;
}

// Walks the chunks between `from` and `to`, entering nested LISTs up to depth 4. It records where
// avih and dmlh lie, adds one TAviStream per strh in file order, and attaches a video strf's
// handler to the latest stream.
void ReadHeaderList(TReader& file, uint64_t from, uint64_t to, TAviLayout& avi, int depth)
{
    uint64_t at = from;
    while (at + 8 <= to && depth < 4) {
        // Twelve bytes are read when they lie before `to`, so a LIST's type is visible; otherwise
        // eight.
        const uint8_t* h = file.Span(at, 12 <= to - at ? 12 : 8);
        if (!h || !Printable(h))
            return;
        const uint32_t size = Le32(h + 4);
        // Chunk data is padded to an even length, and the next chunk's start is clamped to the
        // list's end.
        const uint64_t end = std::min<uint64_t>(at + 8 + size + (size & 1), to);
        const uint32_t id = Id(h);
        if (id == Fourcc("LIST") && to - at >= 12) {
            // A nested list's chunks start after its 4-byte type and end at its own size or the
            // parent's end, whichever comes first.
            ReadHeaderList(file, at + 12, std::min<uint64_t>(at + 8 + size, to), avi, depth + 1);
        } else if (id == Fourcc("avih") && size >= 40) {
            avi.AvihAt = at + 8;
        } else if (id == Fourcc("dmlh") && size >= 4) {
            avi.DmlhAt = at + 8;
        } else if (id == Fourcc("strh") && size >= 48) {
            const uint8_t* s = file.Span(at + 8, 48);
            // At most 100 streams are kept, as many as two-digit stream numbers can name.
            if (s && avi.Streams.size() < 100) {
                TAviStream st;
                st.Type = Id(s);
                st.Handler = Id(s + 4);
                // In strh the type is at 0, the handler at 4, dwLength at 32 and dwSampleSize at
                // 44. LengthAt is a file offset, which equals its offset in the header copy
                // RepairAvi makes from byte 0.
                st.LengthAt = at + 8 + 32;
                st.Length = Le32(s + 32);
                st.SampleSize = Le32(s + 44);
                avi.Streams.push_back(st);
            }
        } else if (id == Fourcc("strf") && size >= 20 && !avi.Streams.empty() &&
                   avi.Streams.back().Type == Fourcc("vids")) {
            // The compression fourcc at offset 16 of a video strf replaces the strh handler when
            // printable, and KeyFrame goes by it.
            const uint8_t* f = file.Span(at + 8 + 16, 4);
            if (f && Printable(f))
                avi.Streams.back().Handler = Id(f);
        }
        if (end <= at)
            return;
        at = end;
    }
}

// Whether a video chunk holds a picture that can be decoded on its own.
bool KeyFrame(TReader& file, const TAviChunk& c, uint32_t handler)
{
    // An empty video chunk holds no picture.
    if (c.Size == 0)
        return false;
    size_t n = 0;
    // At most the first 256 payload bytes, after the 8-byte chunk header, are searched.
    const uint8_t* p = file.SpanUpTo(c.Offset + 8, std::min<uint32_t>(c.Size, 256), n);
    if (!p)
        return false;
    // Compares the handler, ignoring case, with up to four fourccs; empty strings are skipped.
    auto is = [&](const char* a, const char* b, const char* d = "", const char* e = "") {
        const uint32_t id[] = {Be32(reinterpret_cast<const uint8_t*>(a)), Be32(reinterpret_cast<const uint8_t*>(b)),
                               *d ? Be32(reinterpret_cast<const uint8_t*>(d)) : 0,
                               *e ? Be32(reinterpret_cast<const uint8_t*>(e)) : 0};
        const uint32_t h = handler & 0xDFDFDFDF; // upper case
        for (uint32_t x : id)
            if (x && (x & 0xDFDFDFDF) == h)
                return true;
        return false;
    };
    if (is("H264", "X264", "AVC1", "DAVC")) {
        // Annex B start codes are searched. An IDR slice (5) or SPS (7) marks a key frame and a
        // non-IDR slice (1) does not; units of other types, such as SEI, are passed over.
        for (size_t i = 0; i + 3 < n; ++i)
            if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
                const uint8_t type = p[i + 3] & 0x1F;
                if (type == 5 || type == 7)
                    return true;
                if (type == 1)
                    return false;
            }
        return false;
    }
    if (is("FMP4", "XVID", "DIVX", "DX50") || is("MP4V", "M4S2")) {
        // The first VOP start code decides: the top two bits of the next byte are the coding type,
        // and 0 is an intra VOP.
        for (size_t i = 0; i + 4 < n; ++i)
            if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB6)
                return (p[i + 4] >> 6) == 0;
        return false;
    }
    return true; // intra-only codecs (MJPEG, DV, ...) and those not known
}

} // namespace

bool ReadAvi(TReader& file, TAviLayout& avi, std::string& why)
{
    // Reset so that nothing from an earlier layout survives.
    avi = TAviLayout{};
    const uint64_t size = file.Size();
    const uint8_t* h = file.Span(0, 12);
    if (!h || Id(h) != Fourcc("RIFF") || Id(h + 8) != Fourcc("AVI ")) {
        why = "it is not an AVI file";
        return false;
    }
    avi.RiffSize = Le32(h + 4);
    // The top-level chunks up to 'movi'; sizes of the RIFF itself are not
    // trusted (an unfinished recording leaves its first value there).
    uint64_t at = 12;
    bool movi = false;
    // At most 1000 top-level chunks are scanned, and a non-printable id ends the scan.
    for (int n = 0; n < 1000 && at + 12 <= size; ++n) {
        const uint8_t* c = file.Span(at, 12);
        if (!c || !Printable(c))
            break;
        const uint32_t chunkSize = Le32(c + 4);
        if (Id(c) == Fourcc("LIST") && Id(c + 8) == Fourcc("movi")) {
            avi.MoviList = at;
            avi.MoviSize = chunkSize;
            movi = true;
            break;
        }
        if (Id(c) == Fourcc("LIST") && Id(c + 8) == Fourcc("hdrl"))
            ReadHeaderList(file, at + 12, std::min<uint64_t>(at + 8 + chunkSize, size), avi, 0);
        at += 8 + uint64_t(chunkSize) + (chunkSize & 1);
    }
    if (!movi) {
        why = "it has no 'movi' list";
        return false;
    }
    if (avi.AvihAt == 0 || avi.Streams.empty()) {
        why = "its header list is incomplete";
        return false;
    }
    // The declared end of 'movi' is used when it is a real size: it ends
    // inside the file and an index or the file's end stands there.
    uint64_t limit = size;
    const uint64_t declared = avi.MoviList + 8 + uint64_t(avi.MoviSize);
    // More than 4 is needed because the size includes the 'movi' type itself.
    if (avi.MoviSize > 4 && declared <= size) {
        const uint8_t* after = declared + 8 <= size ? file.Span(declared, 8) : nullptr;
        if (declared == size || (after && (Id(after) == Fourcc("idx1") || Id(after) == Fourcc("RIFF"))))
            limit = declared;
    }
    // The chunks, entering 'rec ' lists.
    uint64_t p = avi.MoviList + 12;
    uint64_t recStart = 0, recEnd = 0;
    size_t recChunks = 0;
    while (p < limit) {
        // Leaving a 'rec ' list once the scan passes its end.
        if (recEnd && p >= recEnd)
            recEnd = 0;
        if (limit - p < 8) {
            avi.Partial = true;
            break;
        }
        const uint8_t* c = file.Span(p, 12 <= limit - p ? 12 : 8);
        if (!c || !Printable(c)) {
            avi.Partial = true;
            break;
        }
        const uint32_t id = Id(c);
        const uint32_t chunkSize = Le32(c + 4);
        // An idx1 or the next RIFF-AVIX part ends the chunk chain. Continues records that an
        // OpenDML part follows.
        if (id == Fourcc("idx1") || (id == Fourcc("RIFF") && limit - p >= 12 && Id(c + 8) == Fourcc("AVIX"))) {
            avi.Continues = id == Fourcc("RIFF");
            limit = p;
            break;
        }
        // A chunk whose size runs past the limit is where the recording was cut; it and everything
        // after are not kept.
        if (uint64_t(chunkSize) + 8 > limit - p) {
            avi.Partial = true; // cut inside this chunk
            break;
        }
        // A 'rec ' list is entered: its 12-byte header is skipped and its chunks are recorded one
        // by one. The chunk count at its start is remembered in case the list turns out cut short.
        if (id == Fourcc("LIST") && limit - p >= 12 && Id(c + 8) == Fourcc("rec ")) {
            recStart = p;
            recEnd = p + 8 + chunkSize;
            recChunks = avi.Chunks.size();
            p += 12;
            continue;
        }
        // No more than 16M chunks are recorded.
        if (avi.Chunks.size() >= (size_t(16) << 20)) {
            avi.Partial = true;
            break;
        }
        avi.Chunks.push_back({id, p, chunkSize});
        p += 8 + uint64_t(chunkSize) + (chunkSize & 1);
    }
    if (recEnd && recEnd > p) {
        // A 'rec ' list cut short is left out as a whole.
        avi.Chunks.resize(recChunks);
        p = recStart;
        avi.Partial = true;
    }
    // ChainEnd is where the last kept chunk ends, or the limit if the scan reached it.
    avi.ChainEnd = std::min(p, limit);
    if (avi.ChainEnd == limit && limit == declared && declared + 8 <= size) {
        const uint8_t* after = file.Span(declared, 8);
        // An index counts only when it follows the declared end of 'movi' exactly and holds at
        // least one 16-byte entry.
        avi.HasIndex = after && Id(after) == Fourcc("idx1") && Le32(after + 4) >= 16;
    }
    return true;
}

bool AviNeedsRepair(const TAviLayout& avi, uint64_t fileSize, std::string& why)
{
    const uint64_t moviEnd = avi.MoviList + 8 + uint64_t(avi.MoviSize);
    // The checks run in this order, and the first that fails gives the reason. A 'movi' size that
    // is missing, past the file's end or not where the chunks end comes first.
    if (avi.MoviSize <= 4 || moviEnd > fileSize || moviEnd != avi.ChainEnd) {
        why = "its 'movi' size (" + std::to_string(avi.MoviSize) + ") is not that of its chunks";
        return true;
    }
    if (!avi.HasIndex) {
        why = "it has no index";
        return true;
    }
    if (avi.RiffSize + 8 > fileSize) {
        why = "its RIFF size reaches past its end";
        return true;
    }
    return false;
}

TRepairResult RepairAvi(const TRepairRequest& request)
{
    TRepairResult result;
    auto stop = [&](TRepairOutcome outcome, const std::string& why) { return NotRepaired(result, outcome, why); };
    TFileSource source;
    std::string why;
    if (!source.Open(request.CutFile, why))
        return stop(TRepairOutcome::Failed, "the recovered file cannot be read: " + why);
    TReader file(source);
    TAviLayout avi;
    if (!ReadAvi(file, avi, why))
        return stop(TRepairOutcome::Declined, why);
    if (!AviNeedsRepair(avi, file.Size(), why)) {
        result.Outcome = TRepairOutcome::NotNeeded;
        result.Reason = "it has an index and whole sizes";
        return result;
    }
    if (avi.Chunks.empty())
        return stop(TRepairOutcome::Declined, "its 'movi' list holds no whole chunk");
    // The whole header is copied into memory, so it is capped at 16 MiB.
    if (avi.MoviList > (uint64_t(16) << 20))
        return stop(TRepairOutcome::Declined, "its header is too large");

    // The new header: the bytes before 'movi' with the counts filled in.
    std::string header;
    if (!file.Copy(0, static_cast<size_t>(avi.MoviList), header))
        return stop(TRepairOutcome::Failed, "the recovered file cannot be read");
    uint8_t* hp = reinterpret_cast<uint8_t*>(header.data());
    int videoStream = -1;
    // Frame counts come from the first video stream.
    for (size_t i = 0; i < avi.Streams.size() && videoStream < 0; ++i)
        if (avi.Streams[i].Type == Fourcc("vids"))
            videoStream = static_cast<int>(i);
    // Chunks and bytes are summed per stream number from the chunk ids. Ids naming streams beyond
    // the strh list are not counted.
    std::vector<uint64_t> chunks(avi.Streams.size(), 0), bytes(avi.Streams.size(), 0);
    for (const TAviChunk& c : avi.Chunks) {
        const int s = StreamOf(c.Id);
        if (s >= 0 && size_t(s) < chunks.size()) {
            ++chunks[s];
            bytes[s] += c.Size;
        }
    }
    for (size_t i = 0; i < avi.Streams.size(); ++i) {
        const TAviStream& st = avi.Streams[i];
        // Audio with a fixed sample size is counted in samples, bytes / SampleSize; everything
        // else in chunks. For example, 400000 bytes at SampleSize 4 give 100000.
        const uint64_t length = st.Type == Fourcc("auds") && st.SampleSize ? bytes[i] / st.SampleSize : chunks[i];
        // A length is rewritten only when it is zero or claims more than the data holds; a smaller
        // nonzero length is kept.
        if ((st.Length == 0 || st.Length > length) && st.LengthAt + 4 <= header.size())
            PutLe32(hp + st.LengthAt, static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX)));
    }
    const uint64_t frames = videoStream >= 0 ? chunks[videoStream] : 0;
    if (avi.AvihAt + 20 <= header.size()) {
        // dwTotalFrames is at offset 16 of avih; the same rule as stream lengths applies.
        const uint32_t total = Le32(hp + avi.AvihAt + 16);
        if (total == 0 || total > frames)
            PutLe32(hp + avi.AvihAt + 16, static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX)));
    }
    if (avi.DmlhAt && avi.DmlhAt + 4 <= header.size()) {
        // dmlh holds the total frame count of all parts at its start.
        const uint32_t total = Le32(hp + avi.DmlhAt);
        if (total == 0 || total > frames)
            PutLe32(hp + avi.DmlhAt, static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX)));
    }

    // The index: every data chunk, its offset from the 'movi' fourcc.
    std::string index;
    // The size field is written as 0 here and filled in once all entries are known.
    AppendBe32(index, Fourcc("idx1"));
    AppendLe32(index, 0);
    uint64_t video = 0, audio = 0, entries = 0;
    for (const TAviChunk& c : avi.Chunks) {
        const int s = StreamOf(c.Id);
        if (s < 0 || size_t(s) >= avi.Streams.size())
            continue;
        const TAviStream& st = avi.Streams[s];
        bool key = true;
        if (st.Type == Fourcc("vids")) {
            key = KeyFrame(file, c, st.Handler);
            ++video;
        } else if (st.Type == Fourcc("auds")) {
            ++audio;
        }
        AppendBe32(index, c.Id);
        // 0x10 is the key frame flag. Chunks of streams other than video are always marked key.
        AppendLe32(index, key ? 0x10 : 0);
        // Offsets count from the 'movi' fourcc, at MoviList+8, so the first chunk at MoviList+12
        // gets offset 4.
        AppendLe32(index, static_cast<uint32_t>(c.Offset - (avi.MoviList + 8)));
        AppendLe32(index, c.Size);
        ++entries;
    }
    PutLe32(reinterpret_cast<uint8_t*>(index.data()) + 4, static_cast<uint32_t>(entries * 16));
    uint64_t chainEnd = avi.ChainEnd;
    const TAviChunk& lastChunk = avi.Chunks.back();
    // The copy ends no later than the last kept chunk plus its pad byte.
    chainEnd = std::min<uint64_t>(chainEnd, lastChunk.Offset + 8 + lastChunk.Size + (lastChunk.Size & 1));
    const uint64_t dataEnd = std::min<uint64_t>(chainEnd, file.Size()); // a last pad byte may be missing
    const uint64_t moviBytes = dataEnd - (avi.MoviList + 12);
    // An odd stretch gets a pad byte, so the list and the index after it stay even-aligned.
    // moviSize includes the 4-byte 'movi' type.
    const bool pad = (moviBytes & 1) != 0;
    const uint64_t moviSize = 4 + moviBytes + (pad ? 1 : 0);
    // Header, 8-byte LIST header, list body and index. The RIFF size excludes its own first 8
    // bytes, and the header copy stops before the old 'movi' list.
    const uint64_t total = header.size() + 8 + moviSize + index.size();
    if (total - 8 > UINT32_MAX)
        return stop(TRepairOutcome::Declined, "its first part is larger than a RIFF can hold");
    PutLe32(hp + 4, static_cast<uint32_t>(total - 8));
    std::string movi;
    AppendBe32(movi, Fourcc("LIST"));
    AppendLe32(movi, static_cast<uint32_t>(moviSize));
    AppendBe32(movi, Fourcc("movi"));

    TRepairOutput out;
    if (!out.Create(request.OutputFile, why))
        return stop(TRepairOutcome::Failed, why);
    // The order is header, new 'movi' list header, chunk data, pad and index. Any failure discards
    // the output.
    bool ok = out.Write(header) && out.Write(movi) && out.Copy(source, avi.MoviList + 12, moviBytes, why) &&
        (!pad || out.Write("\0", 1)) && out.Write(index);
    // A reason set by the data copy takes precedence; otherwise the writer's error is used.
    if (!ok && why.empty())
        why = out.Error();
    if (!ok || !out.Finish()) {
        out.Discard();
        return stop(TRepairOutcome::Failed, why.empty() ? out.Error() : why);
    }
    result.Outcome = TRepairOutcome::Repaired;
    result.VideoSamples = video;
    result.AudioSamples = audio;
    result.OutputBytes = out.Written();
    // Bytes after the kept data are reported as left out: a cut chunk, an old index or later
    // OpenDML parts.
    if (dataEnd < file.Size()) {
        result.LeftOut.push_back({dataEnd, file.Size() - dataEnd});
        result.LeftOutBytes = file.Size() - dataEnd;
    }
    result.Note = "repaired: " + std::to_string(video) + " video and " + std::to_string(audio) +
        " audio chunks indexed, sizes set";
    if (result.LeftOutBytes)
        result.Note += "; " + SizeText(result.LeftOutBytes) + " after byte " + std::to_string(dataEnd) +
            (avi.Continues ? " (an OpenDML continuation) left out" : " left out (cut short)");
    return result;
}

} // namespace repair
