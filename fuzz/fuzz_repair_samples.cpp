// SPDX-License-Identifier: GPL-3.0-or-later
// The sample finder of the repair on arbitrary media data, with the set-up
// of a reference of each kind it knows (the first byte chooses: H.264, H.265,
// JPEG, H.263 or MPEG-4 Visual pictures; no audio, PCM or AAC between them;
// whether the data is whole). Every sample found must lie inside the data,
// one after another, and the scan must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "repair/Bytes.h"
#include "repair/IsoRepair.h"

namespace {

using namespace repair;

// Reads two hex digits per byte with strtoul; a single digit left over at the end is dropped,
// because the loop needs both characters of a pair.
std::string Hex(const char* text)
{
    std::string out;
    for (size_t i = 0; text[i] && text[i + 1]; i += 2)
        out += char(std::strtoul(std::string(text + i, 2).c_str(), nullptr, 16));
    return out;
}

// Builds a reference model from one byte: choice % 5 picks the codec, bit 0x10 picks MaxSlices
// (AVC) or ImagesPerSample (JPEG), (choice >> 5) % 3 picks no audio, fixed-size or AAC, and bit
// 0x80 sets CheckEnds. For example, 0x37 gives 55 % 5 = 0 (AVC), 0x10 set (MaxSlices 4) and (0x37
// >> 5) % 3 = 1 (fixed-size audio).
TReferenceModel Model(uint8_t choice)
{
    TReferenceModel m;
    TTrack video;
    video.Handler = Fourcc("vide");
    video.Timescale = 12800;
    video.Samples.resize(2);
    TVideoProfile& p = m.Video;
    p.MaxSample = 1 << 20;
    p.ReferenceSamples = 100;
    switch (choice % 5) {
    case 0:
        // An x264 configuration record: High profile, 320x240, one SPS and PPS.
        video.Video = p.Codec = TVideoCodec::Avc;
        video.CodecConfig = Hex("0164000dffe100196764000dacd94141fb011000000300100000030320f142996001000668ebe3cb22c0fdf8f800");
        p.UnitTypes = (1u << 1) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 8) | (1u << 9);
        p.FirstTypes = (1u << 1) | (1u << 5) | (1u << 6) | (1u << 9);
        p.MaxSlices = choice & 0x10 ? 4 : 1;
        p.MaxUnits = 8;
        break;
    case 1:
        video.Video = p.Codec = TVideoCodec::Hevc;
        // These shifts are 64-bit because bits up to 39 are set, past what a 32-bit 1u shift can
        // hold.
        p.UnitTypes = (uint64_t(1) << 1) | (uint64_t(1) << 19) | (uint64_t(1) << 32) | (uint64_t(1) << 33) |
            (uint64_t(1) << 34) | (uint64_t(1) << 39);
        p.FirstTypes = (uint64_t(1) << 1) | (uint64_t(1) << 32) | (uint64_t(1) << 39);
        p.MaxSlices = 2;
        p.MaxUnits = 8;
        break;
    case 2:
        video.Video = p.Codec = TVideoCodec::Jpeg;
        p.JpegWidth = 320;
        p.JpegHeight = 240;
        p.ImagesPerSample = choice & 0x10 ? 2 : 1;
        break;
    case 3:
        video.Video = p.Codec = TVideoCodec::H263;
        p.PictureFormat = 2;
        break;
    default:
        video.Video = p.Codec = TVideoCodec::Mpeg4Visual;
        p.FirstCodes = (1u << 6) | (1u << 3) | (1u << 0);
        break;
    }
    m.Movie.Timescale = 1000;
    m.Movie.Tracks.push_back(video);
    m.VideoTrack = 0;
    m.VideoDuration = 512;
    m.ReferenceVideoSamples = 100;
    // Values 0 to 7 map to 0, 1, 2, 0, 1, 2, 0, 1, so each audio kind is reachable.
    const uint8_t audio = (choice >> 5) % 3;
    if (audio == 0)
        return m;
    TTrack sound;
    sound.Handler = Fourcc("soun");
    sound.Timescale = 44100;
    sound.Samples.resize(2);
    m.Movie.Tracks.push_back(sound);
    m.AudioTrack = 1;
    m.AudioUsable = true;
    m.AudioDuration = audio == 1 ? 1 : 1024;
    // Audio ticks per video sample, divided by the audio sample's duration: 512 / 12800 * 44100 =
    // 1764, which gives 1764 with fixed-size audio and about 1.72 with AAC's 1024.
    m.AudioPerVideo = 512.0 / 12800 * 44100 / m.AudioDuration;
    m.AudioLeadLow = -2;
    m.AudioLeadHigh = -1;
    // Fills only the odd numbers from 1 to 99 (50 entries), each mapped to twice itself, for
    // example 3 to 6.
    for (uint32_t v = 1; v < 100; v += 2)
        m.AudioAfterVideo[v] = uint64_t(v) * 2;
    TAudioProfile& a = m.Audio;
    a.ChunkSamples = {1, 2, 1024};
    a.MaxChunkBytes = 4096;
    if (audio == 1) {
        a.Codec = TAudioCodec::FixedSize;
        a.SampleSize = 2;
    } else {
        a.Codec = TAudioCodec::Aac;
        ParseAacConfig(Hex("1208"), a.Aac);
        a.CheckEnds = choice & 0x80;
        a.MinFrame = 2;
        a.MaxFrame = 768;
        a.TypicalFrame = 200;
    }
    return m;
}

} // namespace

// The first byte is spent on the model and on the whole flag (bit 0x08); every remaining byte is
// the media data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    TReferenceModel model = Model(data[0]);
    const bool whole = data[0] & 0x08;
    // The data is shifted past the choice byte, so the offsets found are checked against the
    // shortened size.
    ++data;
    --size;
    const TMemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
    TReader reader(source, 1 << 16);
    const TScan scan = ScanMediaData(reader, 0, size, whole, model);
    uint64_t end = 0;
    // Video samples must be non-empty, start at or after the previous sample's end, and end inside
    // the data.
    for (const TFoundVideo& v : scan.Video) {
        if (v.Offset < end || v.Size == 0 || v.Offset + v.Size > size)
            std::abort();
        end = v.Offset + v.Size;
    }
    // Audio samples are checked only for lying inside the data, not for order or overlap.
    for (const TFoundAudio& a : scan.Audio)
        if (a.Offset + a.Size > size)
            std::abort();
    return 0;
}
