// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Random access to the bytes of a recovered file or a reference recording.
// Files are read, never written: the repair writes a new file of its own.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace repair {

class TByteSource {
public:
    virtual ~TByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Copies up to `size` bytes at `offset` into `out`; returns how many (fewer
    // at the end, or when the bytes could not be read).
    virtual size_t ReadAt(uint64_t offset, uint8_t* out, size_t size) const = 0;
};

// Bytes held in memory (tests and fuzzers).
class TMemorySource final : public TByteSource {
public:
    explicit TMemorySource(std::string_view bytes) : bytes_(bytes) {}
    uint64_t Size() const override { return bytes_.size(); }
    size_t ReadAt(uint64_t offset, uint8_t* out, size_t size) const override;

private:
    std::string_view bytes_;
};

// A file opened for reading; the path is UTF-8 on every system.
class TFileSource final : public TByteSource {
public:
    // false: the file could not be opened (`why` says so).
    bool Open(const std::string& path, std::string& why);
    uint64_t Size() const override { return size_; }
    size_t ReadAt(uint64_t offset, uint8_t* out, size_t size) const override;

private:
    mutable std::ifstream in_;
    uint64_t size_ = 0;
};

// Reads through a window kept in memory, so that parsers can look at short
// spans anywhere without a read of their own each time. A read that fails
// makes the bytes look absent from there on; Failed() tells it apart from the
// end of the file.
class TReader {
public:
    explicit TReader(const TByteSource& source, size_t window = size_t(1) << 20);

    uint64_t Size() const { return size_; }
    // The bytes [at, at + size), or nullptr when they are not all there. `size`
    // must not exceed MaxSpan.
    const uint8_t* Span(uint64_t at, size_t size);
    // Up to MaxSpan bytes from `at` on, as many as the file holds (`got`).
    const uint8_t* SpanUpTo(uint64_t at, size_t size, size_t& got);
    // Copies [at, at + size) into `out`, any size; false when not all there.
    bool Copy(uint64_t at, size_t size, std::string& out);
    bool Failed() const { return failed_; }

    static constexpr size_t MaxSpan = size_t(1) << 18;

private:
    bool Load(uint64_t at, size_t size);

    const TByteSource& source_;
    uint64_t size_;
    size_t window_;
    std::vector<uint8_t> buffer_;
    uint64_t start_ = 0; // file offset of buffer_[0]
    size_t have_ = 0;    // valid bytes in buffer_
    bool failed_ = false;
};

} // namespace repair
