// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/ByteSource.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "repair/Paths.h"

namespace repair {

// Copies only what the view still holds past `offset`: with 10 bytes held, offset 8 and size 5,
// two bytes are copied and 2 is returned.
size_t TMemorySource::ReadAt(uint64_t offset, uint8_t* out, size_t size) const
{
    if (offset >= bytes_.size())
        return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, bytes_.size() - offset));
    std::memcpy(out, bytes_.data() + offset, n);
    return n;
}

bool TFileSource::Open(const std::string& path, std::string& why)
{
    std::error_code ec;
    const std::filesystem::path p = PathOfText(path);
    // Directories and other non-regular paths fail here with "not a file", unless the query itself
    // failed, in which case its error is given.
    if (!std::filesystem::is_regular_file(p, ec)) {
        why = ec ? ec.message() : "not a file";
        return false;
    }
    const uintmax_t size = std::filesystem::file_size(p, ec);
    if (ec) {
        why = ec.message();
        return false;
    }
    in_.open(p, std::ios::binary);
    if (!in_) {
        why = "it cannot be opened for reading";
        return false;
    }
    // The size is kept only once the stream is open, so a failed Open leaves Size() at 0 and every
    // ReadAt returns 0.
    size_ = size;
    return true;
}

size_t TFileSource::ReadAt(uint64_t offset, uint8_t* out, size_t size) const
{
    if (offset >= size_ || !in_.is_open())
        return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, size_ - offset));
    // A short read before this one leaves eof or fail set on the stream, and seekg would then
    // fail; clearing first lets every call seek afresh.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_)
        return 0;
    in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    // gcount can fall short of `n` if the file shrank after Open; the reader above takes a short
    // count as a failed read.
    return static_cast<size_t>(in_.gcount());
}

// The window holds at least two MaxSpan, so any span of up to MaxSpan plus the 4096 bytes kept
// before it fits in one load.
TReader::TReader(const TByteSource& source, size_t window)
    : source_(source), size_(source.Size()), window_(std::max(window, MaxSpan * 2))
{
}

bool TReader::Load(uint64_t at, size_t size)
{
    if (failed_ || at >= size_)
        return false;
    // Keep a little before `at` in the window: scans now and then look back.
    const uint64_t from = at - std::min<uint64_t>(at, 4096);
    // Reads a whole window from `from` on, or only what the file has left past `from`.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(window_, size_ - from));
    buffer_.resize(window_);
    const size_t got = source_.ReadAt(from, buffer_.data(), want);
    start_ = from;
    have_ = got;
    if (got < want)
        failed_ = true; // the file is shorter than it said, or a read failed
    return at + size <= start_ + have_;
}

const uint8_t* TReader::Span(uint64_t at, size_t size)
{
    if (size > MaxSpan || at > size_ || size > size_ - at)
        return nullptr;
    // A span already inside the window is served without reading; otherwise the window is moved to
    // start 4096 bytes before `at`.
    if (at < start_ || at + size > start_ + have_) {
        if (!Load(at, size))
            return nullptr;
    }
    return buffer_.data() + (at - start_);
}

const uint8_t* TReader::SpanUpTo(uint64_t at, size_t size, size_t& got)
{
    got = 0;
    if (at >= size_)
        return nullptr;
    // Clamps the request to MaxSpan and to the bytes left: with a file of 1000 bytes, at 900 and
    // size 500 give a span of 100.
    const size_t n = static_cast<size_t>(std::min<uint64_t>({uint64_t(size), uint64_t(MaxSpan), size_ - at}));
    const uint8_t* p = Span(at, n);
    if (p)
        got = n;
    return p;
}

bool TReader::Copy(uint64_t at, size_t size, std::string& out)
{
    out.clear();
    // The bounds are checked before the resize, so a size reaching past the file allocates
    // nothing.
    if (at > size_ || size > size_ - at)
        return false;
    out.resize(size);
    size_t done = 0;
    while (done < size) {
        // Goes in pieces of at most MaxSpan because Span refuses anything longer.
        const size_t n = std::min(size - done, MaxSpan);
        const uint8_t* p = Span(at + done, n);
        if (!p) {
            out.clear();
            return false;
        }
        std::memcpy(out.data() + done, p, n);
        done += n;
    }
    return true;
}

} // namespace repair
