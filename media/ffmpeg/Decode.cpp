// SPDX-License-Identifier: GPL-3.0-or-later
// The check itself, on FFmpeg: open as a player opens, decode every frame of
// the picture stream (and, when asked, count the audio), make the thumbnail.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "media/Decode.h"
#include "media/MediaCheck.h"
#include "media/ThumbnailCache.h"
#include "platform/Folders.h"

namespace {

// What the libraries log while a check runs on this thread: the number of
// error messages, and the last one (the check's words when it fails).
thread_local int LoggedErrors = 0;
// The message kept here becomes the check's error text in Decode.
thread_local std::string LastLogged;
thread_local bool Capturing = false;

// Installed for the whole process, but it records only on a thread whose LogScope is active.
// Everything else, including lower-severity messages, is dropped and never printed.
void LogCallback(void* avcl, int level, const char* fmt, va_list args)
{
    if (!Capturing || level > AV_LOG_ERROR)
        return;
    // A message longer than the buffer is cut to fit.
    char line[512];
    int prefix = 0; // not "[h264 @ 0x55...]": the name alone
    av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &prefix);
    std::string text = line;
    // When avcl is not null, libavutil's convention puts an AVClass pointer first in it, and its
    // item_name gives the component's name, for example "h264".
    if (avcl)
        if (const AVClass* c = *static_cast<const AVClass* const*>(avcl); c && c->item_name)
            text = std::string(c->item_name(avcl)) + ": " + text;
    // Trailing newlines and spaces are stripped, so LastLogged reads as one line in the report.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    // Decode compares this counter before and after each packet to see whether that packet drew
    // complaints.
    ++LoggedErrors;
    LastLogged = text;
}

// Log capture for the duration of one check.
struct LogScope {
    // Resets this thread's counters, so each check starts from zero errors. The destructor only
    // stops capturing and leaves the callback installed.
    LogScope()
    {
        av_log_set_callback(LogCallback);
        Capturing = true;
        LoggedErrors = 0;
        LastLogged.clear();
    }
    ~LogScope() { Capturing = false; }
};

std::string AvError(int code)
{
    // Zero-filled, so the text is terminated whatever av_strerror writes.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The libraries' free functions take a pointer to the pointer and null it, so each deleter passes
// the address of its own copy.
struct FormatDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Bytes in memory as an input (the fuzz target's).
struct MemoryInput {
    // Borrowed bytes that the caller keeps alive for the whole check. ReadMemory and SeekMemory
    // keep Pos within 0..Size.
    const uint8_t* Data;
    size_t Size;
    size_t Pos = 0;
};

// For example, with Size 10000, Pos 8192 and size 4096, it copies 1808 bytes and Pos becomes
// 10000. The next call returns AVERROR_EOF rather than 0.
int ReadMemory(void* opaque, uint8_t* buffer, int size)
{
    auto& in = *static_cast<MemoryInput*>(opaque);
    const size_t left = in.Size - in.Pos;
    if (left == 0)
        return AVERROR_EOF;
    const size_t n = left < static_cast<size_t>(size) ? left : static_cast<size_t>(size);
    std::memcpy(buffer, in.Data + in.Pos, n);
    in.Pos += n;
    return static_cast<int>(n);
}

// AVSEEK_SIZE only asks for the total size and leaves Pos alone. AVSEEK_FORCE is cleared because
// every memory seek is cheap.
int64_t SeekMemory(void* opaque, int64_t offset, int whence)
{
    auto& in = *static_cast<MemoryInput*>(opaque);
    if (whence & AVSEEK_SIZE)
        return static_cast<int64_t>(in.Size);
    whence &= ~AVSEEK_FORCE;
    int64_t target;
    switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = static_cast<int64_t>(in.Pos) + offset; break;
    case SEEK_END: target = static_cast<int64_t>(in.Size) + offset; break;
    default: return AVERROR(EINVAL);
    }
    // A target outside 0..Size is refused and Pos is unchanged; a seek to exactly Size is allowed,
    // and the next read then returns EOF.
    if (target < 0 || target > static_cast<int64_t>(in.Size))
        return AVERROR(EINVAL);
    in.Pos = static_cast<size_t>(target);
    return target;
}

// A still-picture demuxer: a photo rather than a video.
bool IsPictureFormat(const AVInputFormat* format)
{
    if (!format || !format->name)
        return false;
    const std::string name = format->name;
    // For example, "jpeg_pipe" counts as a photo; the length check keeps a name of just "_pipe"
    // out.
    return name == "image2" || (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0);
}

// The frame scaled to fit Width x Height with its aspect (never enlarged),
// as PNG bytes; empty when it cannot be made.
std::vector<uint8_t> EncodeThumbnail(const AVFrame& frame, AVRational sampleAspect, int maxWidth, int maxHeight)
{
    if (frame.width <= 0 || frame.height <= 0 || maxWidth <= 0 || maxHeight <= 0 || frame.format < 0)
        return {};
    // For example, a 1920x1080 frame with square samples and a 320x240 limit gives aspect 1.78 and
    // displayWidth 1920. The scale is min(0.167, 0.222), so the result is 320x180.
    double aspect = static_cast<double>(frame.width) / frame.height;
    if (sampleAspect.num > 0 && sampleAspect.den > 0)
        aspect *= static_cast<double>(sampleAspect.num) / sampleAspect.den;
    // Extreme shapes are refused, and so is NaN, since every comparison with it is false.
    if (!(aspect > 1e-3 && aspect < 1e3))
        return {};
    const double displayWidth = frame.height * aspect;
    double scale = std::min(maxWidth / displayWidth, static_cast<double>(maxHeight) / frame.height);
    // A frame smaller than the limit keeps its size: 100x50 stays 100x50.
    scale = std::min(scale, 1.0);
    const int width = std::max(1, static_cast<int>(std::lround(displayWidth * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(frame.height * scale)));

    // Converts whatever pixel format the decoder produced to RGB24, the format the PNG encoder is
    // opened with below; SWS_AREA averages areas when shrinking.
    std::unique_ptr<SwsContext, SwsDeleter> sws(sws_getContext(frame.width, frame.height,
                                                                static_cast<AVPixelFormat>(frame.format), width, height,
                                                                AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
    if (!sws)
        return {};
    FramePtr rgb(av_frame_alloc());
    if (!rgb)
        return {};
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = width;
    rgb->height = height;
    if (av_frame_get_buffer(rgb.get(), 0) < 0)
        return {};
    // sws_scale returns the number of output rows, and any count other than the full height is
    // treated as a failure.
    if (sws_scale(sws.get(), frame.data, frame.linesize, 0, frame.height, rgb->data, rgb->linesize) != height)
        return {};

    const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!png)
        return {};
    CodecPtr encoder(avcodec_alloc_context3(png));
    if (!encoder)
        return {};
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = AV_PIX_FMT_RGB24;
    // An encoder must have a time base set before avcodec_open2 accepts it.
    encoder->time_base = AVRational{1, 25};
    if (avcodec_open2(encoder.get(), png, nullptr) < 0)
        return {};
    PacketPtr packet(av_packet_alloc());
    // Sending null after the frame puts the encoder into draining, so the loop below collects
    // every packet until it reports the end.
    if (!packet || avcodec_send_frame(encoder.get(), rgb.get()) < 0 || avcodec_send_frame(encoder.get(), nullptr) < 0)
        return {};
    std::vector<uint8_t> bytes;
    while (avcodec_receive_packet(encoder.get(), packet.get()) >= 0) {
        bytes.insert(bytes.end(), packet->data, packet->data + packet->size);
        av_packet_unref(packet.get());
    }
    return bytes;
}

// Writes the thumbnail under a temporary name and renames it into place, so
// a reader never sees half a file.
bool WriteThumbnail(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // A path without '/' is refused. The folders are asked for with mode 0700.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || !CreateFolders(path.substr(0, slash), 0700))
        return false;
    // The process id in the temporary name keeps two check processes that write the same thumbnail
    // from sharing a temporary file.
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered data can fail only when the file closes, so fclose is checked too. On any failure
    // the temporary file is removed; a successful rename replaces an older file of that name.
    if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// 2.5 times an 8K frame; a 150-megapixel photo still decodes.
constexpr int64_t MaxPixels = 150'000'000;

// Used once: Run fills r_ through Decode and TakeFrame. options_ is a reference, so the options
// must outlive the checker.
class TChecker {
public:
    TChecker(const TDecodeOptions& options, TDecodeProgress progress, void* context)
        : options_(options), progress_(progress), context_(context)
    {
    }

    // The check on an input opened by the caller (a file, or memory).
    // thumbnailPath: where to write the thumbnail; empty: encode only.
    TDecodeResult Run(AVFormatContext* input, int openResult, const std::string& thumbnailPath, bool writeThumbnail);

private:
    void Decode(AVCodecContext* decoder, const AVPacket* packet, bool video);
    void TakeFrame(AVFrame& frame);
    void Progress();

    const TDecodeOptions& options_;
    TDecodeProgress progress_;
    void* context_;
    TDecodeResult r_;
    AVFormatContext* format_ = nullptr;
    int video_ = -1;
    // Reused for every frame received, and unreferenced after each one.
    FramePtr frame_{av_frame_alloc()};
    FramePtr fallback_; // the first frame, when no undamaged keyframe comes
    // Cleared when a thumbnail for this file already exists on disk.
    bool wantThumbnail_ = false;
    std::vector<uint8_t> thumbnail_;
    std::string lastError_;
    // Starts at construction, so the first report comes at least 250 ms after the check starts.
    std::chrono::steady_clock::time_point lastProgress_ = std::chrono::steady_clock::now();
};

void TChecker::Progress()
{
    if (!progress_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // However many packets arrive, at most one report goes out every 250 ms, carrying the frame
    // total so far.
    if (now - lastProgress_ >= std::chrono::milliseconds(250)) {
        lastProgress_ = now;
        progress_(context_, r_.Frames);
    }
}

void TChecker::TakeFrame(AVFrame& frame)
{
    ++r_.Frames;
    const bool damaged = frame.decode_error_flags != 0 || (frame.flags & AV_FRAME_FLAG_CORRUPT) != 0;
    if (damaged)
        ++r_.DecodeErrors;
    // The width and height come from the first decoded frame only when the stream's parameters
    // gave 0.
    if (r_.Width == 0 && frame.width > 0) {
        r_.Width = frame.width;
        r_.Height = frame.height;
    }
    if (!wantThumbnail_ || !thumbnail_.empty())
        return;
    // The stream's sample aspect wins when it is set; otherwise the frame's is used. If encoding
    // fails, thumbnail_ stays empty, so the next undamaged keyframe tries again.
    if (!damaged && frame.key_frame) {
        thumbnail_ = EncodeThumbnail(frame, format_->streams[video_]->sample_aspect_ratio.num
                                                ? format_->streams[video_]->sample_aspect_ratio
                                                : frame.sample_aspect_ratio,
                                     options_.ThumbnailWidth, options_.ThumbnailHeight);
        fallback_.reset();
    } else if (!fallback_) {
        // Only the first unsuitable frame is cloned; later ones leave it as it is.
        fallback_.reset(av_frame_clone(&frame));
    }
}

// Sends one packet, or null to drain, then takes every frame the decoder has ready.
void TChecker::Decode(AVCodecContext* decoder, const AVPacket* packet, bool video)
{
    const int errorsBefore = LoggedErrors;
    int64_t& errors = video ? r_.DecodeErrors : r_.AudioErrors;
    const int64_t countedBefore = errors;
    int rc = avcodec_send_packet(decoder, packet);
    // EAGAIN and EOF are not counted as refusals.
    bool refused = rc < 0 && rc != AVERROR_EOF && rc != AVERROR(EAGAIN);
    // The frame named is the next one; for example, after 41 frames the text reads "frame 42:
    // ...".
    if (refused && video)
        lastError_ = "frame " + std::to_string(r_.Frames + 1) + ": " + AvError(rc);
    for (;;) {
        rc = avcodec_receive_frame(decoder, frame_.get());
        if (rc < 0) {
            // Any other receive error counts as a refusal, and the loop stops taking frames.
            if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
                refused = true;
                if (video)
                    lastError_ = AvError(rc);
            }
            break;
        }
        if (video)
            TakeFrame(*frame_);
        else
            ++r_.AudioFrames;
        av_frame_unref(frame_.get());
    }
    // A packet the decoder refused or complained about counts once; a
    // damaged frame counted by TakeFrame already stands for it.
    if ((refused || LoggedErrors != errorsBefore) && errors == countedBefore)
        ++errors;
    // The library's logged message, when there is one, replaces the AvError text as the words of
    // the failure.
    if (video && LoggedErrors != errorsBefore)
        lastError_ = LastLogged;
    Progress();
}

// The format context is owned from its first line, so every return closes it. input is null when
// opening failed.
TDecodeResult TChecker::Run(AVFormatContext* input, int openResult, const std::string& thumbnailPath,
                            bool writeThumbnail)
{
    FormatPtr format(input);
    format_ = input;
    if (openResult < 0 || !input) {
        r_.Error = "not a media file: " + AvError(openResult);
        return r_;
    }
    if (const int rc = avformat_find_stream_info(input, nullptr); rc < 0) {
        r_.Error = "its streams cannot be read: " + AvError(rc);
        return r_;
    }
    int audio = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* s = input->streams[i];
        const AVMediaType type = s->codecpar->codec_type;
        // Cover art attached as a picture is not taken as the picture stream. The first matching
        // video stream and the first audio stream are used.
        if (type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC) && video_ < 0)
            video_ = static_cast<int>(i);
        else if (type == AVMEDIA_TYPE_AUDIO && audio < 0)
            audio = static_cast<int>(i);
    }
    // The container's duration is in AV_TIME_BASE units: 90,000,000 gives 90 s.
    if (input->duration > 0)
        r_.Duration = static_cast<double>(input->duration) / AV_TIME_BASE;
    if (video_ < 0) {
        r_.Error = "no picture in it";
        return r_;
    }
    AVStream* stream = input->streams[video_];
    const bool photo = IsPictureFormat(input->iformat);
    r_.Kind = photo ? TMediaFileKind::Photo : TMediaFileKind::Video;
    r_.Width = stream->codecpar->width;
    r_.Height = stream->codecpar->height;
    // A photo's duration is 0. Otherwise, when the container gave none, the stream's duration is
    // scaled by its time base: 450000 at 1/90000 gives 5 s.
    if (photo)
        r_.Duration = 0;
    else if (r_.Duration <= 0 && stream->duration > 0 && stream->time_base.den > 0)
        r_.Duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    // Without a decoder, the codec id's name is used, so the error can still name it.
    r_.Codec = codec ? codec->name : avcodec_get_name(stream->codecpar->codec_id);
    if (!codec) {
        r_.Error = "no decoder for its pictures (" + r_.Codec + ")";
        return r_;
    }
    auto openDecoder = [](const AVCodec* c, const AVCodecParameters* parameters) -> CodecPtr {
        CodecPtr decoder(avcodec_alloc_context3(c));
        if (!decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0)
            return nullptr;
        // One thread: the check runs beside a scan and must not take its core.
        decoder->thread_count = 1;
        // A picture claiming more pixels than any camera makes is refused
        // before its memory is asked for.
        decoder->max_pixels = MaxPixels;
        if (avcodec_open2(decoder.get(), c, nullptr) < 0)
            return nullptr;
        return decoder;
    };
    // A video decoder that will not open ends the check, but an audio decoder that will not open
    // only leaves sound null and the audio uncounted.
    CodecPtr video = openDecoder(codec, stream->codecpar);
    if (!video) {
        r_.Error = "its pictures' decoder (" + r_.Codec + ") does not accept them";
        return r_;
    }
    CodecPtr sound;
    if (options_.CountAudio && audio >= 0)
        if (const AVCodec* c = avcodec_find_decoder(input->streams[audio]->codecpar->codec_id))
            sound = openDecoder(c, input->streams[audio]->codecpar);
    // Every stream that is not decoded is discarded, so the demuxer may skip its packets.
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (static_cast<int>(i) != video_ && !(sound && static_cast<int>(i) == audio))
            input->streams[i]->discard = AVDISCARD_ALL;
    // Set once the decoder is open, even if no frame decodes afterwards.
    r_.Opened = true;

    // A thumbnail already made for this very file (same path, size and
    // time) is kept.
    wantThumbnail_ = options_.MakeThumbnail;
    // Only for a file input whose thumbnail would be written. The existing file's path is reported
    // as the thumbnail.
    if (wantThumbnail_ && writeThumbnail && !thumbnailPath.empty() && access(thumbnailPath.c_str(), R_OK) == 0) {
        wantThumbnail_ = false;
        r_.Thumbnail = thumbnailPath;
    }

    PacketPtr packet(av_packet_alloc());
    // Counts EAGAIN results in a row: the 1000th is not retried and falls into the read-error case
    // below.
    int again = 0;
    for (;;) {
        const int rc = av_read_frame(input, packet.get());
        if (rc == AVERROR(EAGAIN) && ++again < 1000)
            continue;
        // EOF ends the loop quietly; any other read error counts as one decode error.
        if (rc < 0) {
            if (rc != AVERROR_EOF) {
                ++r_.DecodeErrors;
                lastError_ = "its data breaks off: " + AvError(rc);
            }
            break;
        }
        again = 0;
        if (packet->stream_index == video_)
            Decode(video.get(), packet.get(), true);
        else if (sound && packet->stream_index == audio)
            Decode(sound.get(), packet.get(), false);
        av_packet_unref(packet.get());
        // A photo is one picture: what follows it is not looked at.
        if (photo && r_.Frames > 0)
            break;
    }
    // Draining with a null packet takes the frames the decoder still holds; without it, the last
    // frames would go uncounted.
    Decode(video.get(), nullptr, true);
    if (sound)
        Decode(sound.get(), nullptr, false);

    if (r_.Frames == 0 && lastError_.empty())
        lastError_ = "no picture in it decodes";
    // Any damaged or refused packet fails the whole file with the last error text, while Frames
    // still counts what did decode.
    if (r_.Frames == 0 || r_.DecodeErrors > 0)
        r_.Error = lastError_.empty() ? "some pictures did not decode" : lastError_;

    // Used when no undamaged keyframe came. Only the stream's sample aspect is passed, and
    // EncodeThumbnail ignores it when it is unset.
    if (wantThumbnail_ && thumbnail_.empty() && fallback_)
        thumbnail_ = EncodeThumbnail(*fallback_, stream->sample_aspect_ratio, options_.ThumbnailWidth,
                                     options_.ThumbnailHeight);
    // Thumbnail is set only after the rename has succeeded.
    if (!thumbnail_.empty() && writeThumbnail && !thumbnailPath.empty() && WriteThumbnail(thumbnailPath, thumbnail_))
        r_.Thumbnail = thumbnailPath;
    return r_;
}

// Every demuxer but those that open other files or addresses named inside
// the input (playlists, manifests, session descriptions): a hostile file
// must not make the check read anything but itself.
const char* SafeDemuxers()
{
    // Built once, on the first call: a comma-separated list of every registered demuxer but those
    // in Reaching. The returned pointer stays valid for the rest of the program.
    static const std::string list = [] {
        static const char* const Reaching[] = {"hls", "dash", "concat", "imf", "sdp", "rtsp", "rtp", "ffmetadata"};
        std::string names;
        void* state = nullptr;
        while (const AVInputFormat* f = av_demuxer_iterate(&state)) {
            bool reaching = false;
            for (const char* r : Reaching)
                reaching = reaching || std::strcmp(f->name, r) == 0;
            if (!reaching)
                names += (names.empty() ? "" : ",") + std::string(f->name);
        }
        return names;
    }();
    return list.c_str();
}

// A format context that opens only safe demuxers and, for a path, only local
// files (no network); null when out of memory.
AVFormatContext* GuardedContext(bool localFiles)
{
    AVFormatContext* input = avformat_alloc_context();
    if (!input)
        return nullptr;
    // Copied with av_strdup because the format context frees these strings with itself.
    input->format_whitelist = av_strdup(SafeDemuxers());
    // For memory input, "none" names no protocol, so none can be opened.
    input->protocol_whitelist = av_strdup(localFiles ? "file" : "none");
    if (!input->format_whitelist || !input->protocol_whitelist) {
        avformat_free_context(input);
        return nullptr;
    }
    return input;
}

} // namespace

// The LogScope comes first, so errors logged while the file is opened are captured too.
TDecodeResult DecodeInThisProcess(const std::string& Path, const TDecodeOptions& Options, TDecodeProgress Progress,
                                  void* Context)
{
    LogScope log;
    // Without a context, rc becomes ENOMEM and Run reports the failure as a file it cannot open.
    AVFormatContext* input = GuardedContext(true);
    // avformat_open_input frees the context when it fails.
    const int rc = input ? avformat_open_input(&input, Path.c_str(), nullptr, nullptr) : AVERROR(ENOMEM);
    const std::string thumbnail = Options.MakeThumbnail ? ThumbnailPath(Path, Options.ThumbnailFolder) : std::string();
    TChecker checker(Options, Progress, Context);
    // rc goes along so that Run can word the failure.
    return checker.Run(rc < 0 ? nullptr : input, rc, thumbnail, true);
}

// Checks bytes in memory with no progress reports and no thumbnail file; a thumbnail is only
// encoded.
TDecodeResult DecodeBuffer(const uint8_t* Data, size_t Size, const TDecodeOptions& Options)
{
    LogScope log;
    MemoryInput memory{Data, Size};
    constexpr int BufferSize = 4096;
    // Allocated with av_malloc because the AVIOContext may replace its buffer, which is why it is
    // freed later through io->buffer.
    auto* buffer = static_cast<uint8_t*>(av_malloc(BufferSize));
    // The write flag is 0 and there is no write callback: the input is read-only.
    AVIOContext* io = buffer ? avio_alloc_context(buffer, BufferSize, 0, &memory, ReadMemory, nullptr, SeekMemory)
                             : nullptr;
    AVFormatContext* input = GuardedContext(false);
    TDecodeResult result;
    if (!io || !input) {
        avformat_free_context(input);
        if (io)
            av_freep(&io->buffer);
        avio_context_free(&io);
        result.Error = "out of memory";
        return result;
    }
    input->pb = io;
    // With this flag, closing the format context leaves pb open, so io is freed here after the
    // check.
    input->flags |= AVFMT_FLAG_CUSTOM_IO;
    // avformat_open_input frees the context when it fails.
    const int rc = avformat_open_input(&input, nullptr, nullptr, nullptr);
    {
        // The braces end the checker before io is freed; Run has already closed the format context
        // that used it.
        TChecker checker(Options, nullptr, nullptr);
        result = checker.Run(rc < 0 ? nullptr : input, rc, std::string(), false);
    }
    // Frees io->buffer rather than the original pointer, since the context may have replaced it.
    av_freep(&io->buffer);
    avio_context_free(&io);
    return result;
}
