// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/VersionResource.h"

#include <cstring>
#include <elf.h>
#include <fstream>
#include <unistd.h>

namespace {

// Reads `size` bytes at `offset`; false when the file is shorter.
bool ReadAt(std::ifstream& in, uint64_t offset, void* out, size_t size)
{
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    // Any short read leaves the stream not good. Every caller gives up at the first false.
    return in.good() && static_cast<size_t>(in.gcount()) == size;
}

} // namespace

std::vector<char> GetFileVersionInfo(const std::string& programFile)
{
    std::ifstream in(programFile, std::ios::binary);
    if (!in)
        return {};
    Elf64_Ehdr header{};
    // Only 64-bit ELF files are read. The entry-size check makes the section-table read below
    // match Elf64_Shdr. Requiring e_shstrndx below e_shnum keeps the name-table index in range,
    // and a file with no sections fails here.
    if (!ReadAt(in, 0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shstrndx >= header.e_shnum)
        return {};

    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!ReadAt(in, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr)))
        return {};
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    // These 1 MiB caps, here and for the version section, limit what a damaged file can make this
    // allocate.
    if (names.sh_size > (1u << 20))
        return {};
    // The extra NUL makes strcmp on the last name stop inside the buffer even when the table lacks
    // its final terminator.
    std::vector<char> nameTable(names.sh_size + 1, '\0');
    if (!ReadAt(in, names.sh_offset, nameTable.data(), names.sh_size))
        return {};

    for (const Elf64_Shdr& s : sections) {
        // Sections whose name offset falls outside the name table are skipped.
        if (s.sh_name >= names.sh_size || std::strcmp(&nameTable[s.sh_name], CORVALEN_VERSION_SECTION) != 0)
            continue;
        // The first section with this name decides the result. A bad one ends the search with an
        // empty block rather than looking further. An SHT_NOBITS section has no bytes in the file.
        if (s.sh_type == SHT_NOBITS || s.sh_size == 0 || s.sh_size > (1u << 20))
            return {};
        std::vector<char> block(s.sh_size);
        if (!ReadAt(in, s.sh_offset, block.data(), block.size()))
            return {};
        // A block without its magic line is not ours.
        if (block.size() < sizeof CORVALEN_VERSION_MAGIC ||
            std::memcmp(block.data(), CORVALEN_VERSION_MAGIC, sizeof CORVALEN_VERSION_MAGIC) != 0)
            return {};
        return block;
    }
    return {};
}

std::optional<std::string> VerQueryValue(const std::vector<char>& block, const std::string& path)
{
    // After the magic line: key, value, key, value ..., each NUL-terminated.
    size_t pos = sizeof CORVALEN_VERSION_MAGIC;
    // next reads one NUL-terminated piece starting at pos and moves past its NUL. pos starts just
    // past the magic's own NUL, because sizeof counts it. A piece with no NUL before the end of
    // the block, or pos already at the end, makes next fail.
    auto next = [&](std::string& out) {
        const void* end = pos < block.size() ? std::memchr(block.data() + pos, '\0', block.size() - pos) : nullptr;
        if (!end)
            return false;
        const size_t stop = static_cast<size_t>(static_cast<const char*>(end) - block.data());
        out.assign(block.data() + pos, stop - pos);
        pos = stop + 1;
        return true;
    };
    std::string key, value;
    // A key with no value after it ends the loop. The first key that matches exactly wins; for the
    // block "k\0v\0" after the magic, the path "k" gives "v".
    while (next(key) && next(value))
        if (key == path)
            return value;
    return std::nullopt;
}

std::string ModuleFileName()
{
    char buffer[4096];
    // readlink writes no terminator, so the string is built from the returned length n. A failure
    // (-1) or a length of 0 gives an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    return std::string(buffer, static_cast<size_t>(n));
}
