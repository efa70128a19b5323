// SPDX-License-Identifier: GPL-3.0-or-later
// Drive access on Linux: letters from the drive table, volumes as read-only
// file descriptors on block devices or image files, labels and serials from
// libblkid, sizes from statvfs of the mount point or the device's length.
//
// A buffered read of a block device fails in page-sized units: one bad sector
// makes the good sectors that share its page unreadable too. So a read that
// fails is tried again sector by sector through a second descriptor opened
// with O_DIRECT (plain pread where the file system refuses O_DIRECT), and only
// the sectors that fail that way count as failed. Lengths are measured afresh
// on every query; the length at open is kept only to tell that a medium shrank.
//
// A device this user may not open is read through a descriptor that udisks2
// hands out after an administrator's consent (UDisksAccess.h), asked for only
// when a volume is opened while access requests are allowed. The descriptor
// is kept for the rest of the process, and every later open of that device
// (the drive list's queries too) reads through a copy of it, as long as the
// path still leads to the same device.
#include "platform/DriveSystem.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/BlockDevices.h"
#include "platform/DriveTable.h"
#include "platform/UDisksAccess.h"

namespace {

// Linux reports a made-up geometry like the NT family does for large disks.
constexpr uint32_t FakeHeads = 255;
constexpr uint32_t FakeSectorsPerTrack = 63;

std::string Canonical(const std::string& path)
{
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(path, ec);
    return ec ? path : canonical.string();
}

TDriveFailureKind KindOfErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM: return TDriveFailureKind::AccessDenied;
    case ENOMEDIUM: return TDriveFailureKind::NoMedium;
    case ENOENT:
    case ENXIO:
    case ENODEV: return TDriveFailureKind::NotFound;
    default: return TDriveFailureKind::Other;
    }
}

// Undoes the octal escapes (\040 for a blank) of /proc/self/mountinfo.
std::string UnescapeMountField(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool MediumGoneErrno(int error)
{
    return error == ENODEV || error == ENXIO || error == ENOMEDIUM;
}

struct TMount {
    std::string MountPoint;
    bool ReadOnly = false;
};

// Where the device with that number is mounted, if it is.
std::optional<TMount> FindMount(dev_t device)
{
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, number, root, mountPoint, options;
        fields >> id >> parent >> number >> root >> mountPoint >> options;
        if (number != wanted)
            continue;
        std::string field;
        bool superReadOnly = false;
        while (fields >> field && field != "-") {
        }
        std::string fsType, source, superOptions;
        fields >> fsType >> source >> superOptions;
        superReadOnly = ("," + superOptions + ",").find(",ro,") != std::string::npos;
        const bool readOnly = ("," + options + ",").find(",ro,") != std::string::npos || superReadOnly;
        return TMount{UnescapeMountField(mountPoint), readOnly};
    }
    return std::nullopt;
}

class LinuxDriveSystem final : public IDriveSystem {
public:
    bool QueryVersion(TOsVersionInfo& info) override
    {
        info = TOsVersionInfo{};
        info.PlatformId = PlatformWin32NT;
        info.MajorVersion = 5;
        info.MinorVersion = 1;
        return true;
    }

    TDriveHandle OpenVolumeDevice(const std::string& volumeName, TVolumeAccess access) override
    {
        // "\\.\E:"
        if (volumeName.size() != 6 || volumeName.compare(0, 4, "\\\\.\\") != 0 || volumeName[5] != ':') {
            Fail(TDriveFailureKind::NotFound, "No such volume: " + volumeName);
            return InvalidDriveHandle;
        }
        const TDriveEntry* entry = Entry(volumeName[4]);
        if (!entry) {
            Fail(TDriveFailureKind::NotFound, std::string("No drive ") + volumeName[4] + ":");
            return InvalidDriveHandle;
        }
        int flags = O_RDONLY | O_CLOEXEC;
        if (access == TVolumeAccess::QueryOnly)
            flags |= O_NONBLOCK; // lets an optical drive without a disc open
        const int fd = OpenPath(entry->Path, flags, AccessRequestsAllowed());
        if (fd < 0)
            return InvalidDriveHandle;
        THandle& h = open_[fd];
        h = THandle{};
        h.Entry = *entry;
        uint64_t length = 0;
        uint32_t sectorSize = 0;
        if (Measure(fd, length, sectorSize)) {
            h.LengthAtOpen = length;
            h.SectorSize = sectorSize;
        }
        return fd;
    }

    TDriveHandle OpenVWin32Device() override
    {
        Fail(TDriveFailureKind::NotFound, "No VWIN32 device on this system");
        return InvalidDriveHandle;
    }

    void CloseDevice(TDriveHandle handle) override
    {
        if (handle < 0)
            return;
        const auto it = open_.find(static_cast<int>(handle));
        if (it != open_.end()) {
            if (it->second.DirectFd >= 0)
                ::close(it->second.DirectFd);
            open_.erase(it);
        }
        ::close(static_cast<int>(handle));
    }

    bool QueryDiskGeometry(TDriveHandle handle, TDiskGeometry& geometry) override
    {
        uint64_t length = 0;
        uint32_t sectorSize = 0;
        if (!Measure(static_cast<int>(handle), length, sectorSize))
            return false;
        const auto it = open_.find(static_cast<int>(handle));
        const TDriveEntry entry = it == open_.end() ? TDriveEntry{} : it->second.Entry;
        geometry.BytesPerSector = sectorSize;
        geometry.TracksPerCylinder = FakeHeads;
        geometry.SectorsPerTrack = FakeSectorsPerTrack;
        geometry.Cylinders = static_cast<int64_t>(length / (uint64_t{FakeHeads} * FakeSectorsPerTrack * sectorSize));
        if (entry.Floppy)
            geometry.MediaType = MediaTypeF3_1Pt44_512;
        else if (entry.DriveType == DriveTypeRemovable)
            geometry.MediaType = MediaTypeRemovable;
        else
            geometry.MediaType = MediaTypeFixed;
        return true;
    }

    bool QueryDiskLength(TDriveHandle handle, uint64_t& bytes) override
    {
        uint32_t sectorSize = 0;
        return Measure(static_cast<int>(handle), bytes, sectorSize);
    }

    bool Seek(TDriveHandle handle, uint64_t offset) override
    {
        if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
            return Fail(TDriveFailureKind::Other, "Offset past the largest file position");
        if (::lseek(static_cast<int>(handle), static_cast<off_t>(offset), SEEK_SET) < 0)
            return FailErrno("seek");
        return true;
    }

    bool Read(TDriveHandle handle, void* buffer, uint32_t length, uint32_t& bytesRead) override
    {
        const int fd = static_cast<int>(handle);
        bytesRead = 0;
        lastRead_ = TReadFailure{};
        auto* out = static_cast<uint8_t*>(buffer);
        const off_t start = ::lseek(fd, 0, SEEK_CUR);
        while (bytesRead < length) {
            const ssize_t n = ::read(fd, out + bytesRead, length - bytesRead);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                const int error = errno;
                if (start < 0 || MediumGoneErrno(error))
                    return ReadFailed(fd, error, start < 0 ? 0 : uint64_t(start) + bytesRead);
                return ReadBySectors(fd, uint64_t(start), out, length, bytesRead);
            }
            if (n == 0)
                break; // end of the volume
            bytesRead += static_cast<uint32_t>(n);
        }
        if (bytesRead < length)
            NoteEarlyEnd(fd, start < 0 ? 0 : uint64_t(start) + bytesRead);
        return true;
    }

    bool ReadOnce(TDriveHandle handle, void* buffer, uint32_t length, uint32_t& bytesRead) override
    {
        const int fd = static_cast<int>(handle);
        bytesRead = 0;
        lastRead_ = TReadFailure{};
        auto* out = static_cast<uint8_t*>(buffer);
        const off_t start = ::lseek(fd, 0, SEEK_CUR);
        const auto it = open_.find(fd);
        // One whole sector: on its own, with direct I/O (one request).
        if (start >= 0 && it != open_.end() && it->second.SectorSize != 0 && length == it->second.SectorSize &&
            static_cast<uint64_t>(start) % it->second.SectorSize == 0)
            return ReadBySectors(fd, uint64_t(start), out, length, bytesRead);
        while (bytesRead < length) {
            const ssize_t n = ::read(fd, out + bytesRead, length - bytesRead);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                const int error = errno;
                return ReadFailed(fd, error, start < 0 ? 0 : uint64_t(start) + bytesRead);
            }
            if (n == 0)
                break; // end of the volume
            bytesRead += static_cast<uint32_t>(n);
            // A short read ends where the medium ends or where a request
            // failed: reading on from there would only send the failing
            // request again. Which of the two it was, the length tells.
            if (bytesRead < length)
                break;
        }
        if (bytesRead < length) {
            uint64_t volume = 0;
            uint32_t sectorSize = 0;
            const TDriveFailure saved = lastFailure_;
            const bool measured = start >= 0 && Measure(fd, volume, sectorSize);
            lastFailure_ = saved;
            if (!measured || uint64_t(start) + bytesRead < volume)
                return ReadFailed(fd, EIO, start < 0 ? 0 : uint64_t(start) + bytesRead);
            NoteEarlyEnd(fd, uint64_t(start) + bytesRead);
        }
        return true;
    }

    TReadFailure LastReadFailure() override { return lastRead_; }

    bool AcceptsUnalignedBuffers() const override { return true; }

    bool VWin32Call(TDriveHandle, uint32_t, TDIOCRegisters&) override
    {
        Fail(TDriveFailureKind::NotFound, "No VWIN32 device on this system");
        return false;
    }

    uint32_t DriveTypeOf(const std::string& rootPath) override
    {
        const TDriveEntry* entry = rootPath.empty() ? nullptr : Entry(rootPath[0]);
        return entry ? entry->DriveType : DriveTypeNoRootDir;
    }

    bool QueryVolumeInformation(const std::string& rootPath, std::string& label, uint32_t& serialNumber) override
    {
        const TDriveEntry* entry = rootPath.empty() ? nullptr : Entry(rootPath[0]);
        if (!entry)
            return Fail(TDriveFailureKind::NotFound, "No drive " + rootPath);
        const int fd = OpenPath(entry->Path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, false);
        if (fd < 0)
            return false;
        blkid_probe probe = blkid_new_probe();
        if (!probe || blkid_probe_set_device(probe, fd, 0, 0) != 0) {
            FailErrno(entry->Path);
            if (probe)
                blkid_free_probe(probe);
            ::close(fd);
            return false;
        }
        blkid_probe_enable_superblocks(probe, 1);
        blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID);
        const bool found = blkid_do_safeprobe(probe) == 0;
        if (found) {
            const char* value = nullptr;
            label = blkid_probe_lookup_value(probe, "LABEL", &value, nullptr) == 0 ? value : "";
            serialNumber = blkid_probe_lookup_value(probe, "UUID", &value, nullptr) == 0 ? SerialOfUuid(value) : 0;
        } else {
            Fail(TDriveFailureKind::Other, "No known file system on " + entry->Path);
        }
        blkid_free_probe(probe);
        ::close(fd);
        return found;
    }

    bool QueryDiskSpace(const std::string& rootPath, uint64_t& totalBytes, uint64_t& freeBytesToCaller) override
    {
        const TDriveEntry* entry = rootPath.empty() ? nullptr : Entry(rootPath[0]);
        if (!entry)
            return Fail(TDriveFailureKind::NotFound, "No drive " + rootPath);
        // A drive counts only when this user can read its sectors.
        const int fd = OpenPath(entry->Path, O_RDONLY | O_CLOEXEC, false);
        if (fd < 0)
            return false;
        uint64_t length = 0;
        uint32_t sectorSize = 0;
        const bool measured = Measure(fd, length, sectorSize);
        struct stat st {};
        const bool isDevice = ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode);
        ::close(fd);
        if (!measured)
            return false;
        if (length == 0)
            return Fail(TDriveFailureKind::NoMedium, "No medium in " + entry->Path);

        if (isDevice) {
            if (const auto mount = FindMount(st.st_rdev)) {
                struct statvfs vfs {};
                if (::statvfs(mount->MountPoint.c_str(), &vfs) == 0) {
                    totalBytes = uint64_t{vfs.f_blocks} * vfs.f_frsize;
                    freeBytesToCaller = uint64_t{vfs.f_bavail} * vfs.f_frsize;
                    return true;
                }
            }
        }
        totalBytes = length;
        freeBytesToCaller = 0;
        return true;
    }

    bool QueryReadOnly(const std::string& rootPath, bool& readOnly) override
    {
        const TDriveEntry* entry = rootPath.empty() ? nullptr : Entry(rootPath[0]);
        if (!entry)
            return Fail(TDriveFailureKind::NotFound, "No drive " + rootPath);
        struct stat st {};
        if (::stat(entry->Path.c_str(), &st) != 0)
            return FailErrno(entry->Path);
        if (!S_ISBLK(st.st_mode)) {
            readOnly = ::access(entry->Path.c_str(), W_OK) != 0;
            return true;
        }
        const int fd = OpenPath(entry->Path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, false);
        if (fd < 0)
            return false;
        int ro = 0;
        const bool asked = ::ioctl(fd, BLKROGET, &ro) == 0;
        ::close(fd);
        if (!asked)
            return FailErrno(entry->Path);
        const auto mount = FindMount(st.st_rdev);
        readOnly = ro != 0 || (mount && mount->ReadOnly);
        return true;
    }

    uint32_t LogicalDrives() override
    {
        Rescan();
        uint32_t mask = 0;
        for (const TDriveEntry& entry : table_)
            mask |= 1u << (entry.Letter - 'A');
        return mask;
    }

    uint32_t ExchangeErrorMode(uint32_t mode) override
    {
        const uint32_t previous = errorMode_;
        errorMode_ = mode;
        return previous;
    }

    TDriveFailure LastFailure() override { return lastFailure_; }

    void ShowWarning(const std::string& text, const std::string& caption) override
    {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }

    uint8_t AttachPath(const std::string& path) override
    {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            FailErrno(path);
            return 0;
        }
        if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode)) {
            Fail(TDriveFailureKind::Other, path + " is neither a block device nor a file");
            return 0;
        }
        EnsureScanned();
        const std::string canonical = Canonical(path);
        for (const TDriveEntry& entry : table_) {
            if (entry.Path == canonical)
                return static_cast<uint8_t>(entry.Letter - 'A' + 1);
        }
        const char letter = FreeDriveLetter(table_);
        if (letter == 0) {
            Fail(TDriveFailureKind::Other, "No free drive letter");
            return 0;
        }
        attached_.push_back(TDriveEntry{letter, canonical, TypeOfPath(canonical), false, TDriveOrigin::Attached});
        Rescan();
        return static_cast<uint8_t>(letter - 'A' + 1);
    }

    bool DescribeDrive(const std::string& rootPath, TDriveDescription& description) override
    {
        const TDriveEntry* entry = rootPath.empty() ? nullptr : Entry(rootPath[0]);
        if (!entry)
            return Fail(TDriveFailureKind::NotFound, "No drive " + rootPath);
        TDriveDescription d;
        d.Path = entry->Path;
        bool listed = false;
        for (const TBlockDevice& device : devices_) {
            if (device.Path == entry->Path) {
                listed = true;
                d.Vendor = device.Vendor;
                d.Model = device.Model;
                d.ListedSize = device.Size;
                d.Label = device.Label;
                d.SystemDisk = device.SystemDisk;
            }
        }
        // Anything but a block device is an image file, also one removed
        // since it got its letter (a path outside /dev).
        struct stat st {};
        const bool exists = ::stat(entry->Path.c_str(), &st) == 0;
        d.Image = !listed && (exists ? !S_ISBLK(st.st_mode) : entry->Path.rfind("/dev/", 0) != 0);
        if (d.Image && exists)
            d.ListedSize = static_cast<uint64_t>(st.st_size);
        description = std::move(d);
        return true;
    }

    const std::vector<TDriveEntry>& Table()
    {
        Rescan();
        return table_;
    }

private:
    // A descriptor of `path` opened with `flags`. Where this user may not
    // open it: a copy of the descriptor udisks2 gave for it earlier, else,
    // when `mayAsk`, one asked for now. -1 with LastFailure set when none.
    int OpenPath(const std::string& path, int flags, bool mayAsk)
    {
        const int fd = ::open(path.c_str(), flags);
        if (fd >= 0)
            return fd;
        const int error = errno;
        if (error != EACCES && error != EPERM) {
            FailErrno(path);
            return -1;
        }
        int granted = GrantedFor(path);
        if (granted < 0 && mayAsk) {
            TUDisksGrant grant = OpenThroughUDisks(path);
            if (grant.Fd < 0) {
                lastFailure_ = std::move(grant.Failure);
                return -1;
            }
            granted = granted_[path] = grant.Fd;
        }
        if (granted >= 0) {
            const int copy = ::fcntl(granted, F_DUPFD_CLOEXEC, 3);
            if (copy < 0)
                FailErrno(path);
            return copy;
        }
        // udisks2 can hand out block devices only.
        struct stat st {};
        const bool device = ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
        errno = error;
        FailErrno(path);
        lastFailure_.CanAuthorize = device;
        return -1;
    }

    // The descriptor udisks2 gave for `path`, while the path still leads to
    // the device it was given for (a card swapped since needs a new one); -1.
    int GrantedFor(const std::string& path)
    {
        const auto it = granted_.find(path);
        if (it == granted_.end())
            return -1;
        std::string why;
        if (GrantedDescriptorFits(it->second, path, why))
            return it->second;
        ::close(it->second);
        granted_.erase(it);
        return -1;
    }

    // What is kept of an open volume.
    struct THandle {
        TDriveEntry Entry;
        uint64_t LengthAtOpen = 0;
        uint32_t SectorSize = 512;
        int DirectFd = -1;          // the O_DIRECT descriptor, once opened
        bool DirectRefused = false; // O_DIRECT cannot be had: plain pread per sector
    };

    struct TFreeAligned {
        void operator()(uint8_t* p) const { std::free(p); }
    };

    // A buffer for one sector that O_DIRECT accepts (page-aligned).
    uint8_t* SectorBuffer(uint32_t sectorSize)
    {
        const size_t size = std::max<size_t>(sectorSize, 4096);
        if (sectorBufferSize_ < size) {
            sectorBuffer_.reset(static_cast<uint8_t*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096)));
            sectorBufferSize_ = sectorBuffer_ ? size : 0;
        }
        return sectorBuffer_.get();
    }

    // The O_DIRECT descriptor of an open volume, opened on first use on the
    // very file of `fd`; -1 where the file system refuses O_DIRECT.
    int DirectDescriptor(int fd, THandle& h)
    {
        if (h.DirectFd >= 0 || h.DirectRefused)
            return h.DirectFd;
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        int direct = ::open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
        if (direct < 0 && errno != EINVAL && !h.Entry.Path.empty())
            direct = ::open(h.Entry.Path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
        struct stat a {}, b {};
        if (direct >= 0 && (::fstat(fd, &a) != 0 || ::fstat(direct, &b) != 0 || a.st_dev != b.st_dev ||
                            a.st_ino != b.st_ino || a.st_rdev != b.st_rdev)) {
            ::close(direct); // not the same file any more
            direct = -1;
        }
        if (direct < 0)
            h.DirectRefused = true;
        h.DirectFd = direct;
        return direct;
    }

    // Reads one whole sector at `offset` into the aligned buffer: the bytes
    // read (fewer at the end of the volume), or -errno.
    ssize_t ReadOneSector(int fd, THandle& h, uint64_t offset, uint8_t* sector)
    {
        for (;;) {
            const int direct = DirectDescriptor(fd, h);
            const ssize_t n = ::pread(direct >= 0 ? direct : fd, sector, h.SectorSize, static_cast<off_t>(offset));
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            if (errno == EINVAL && direct >= 0) {
                // The file system took O_DIRECT at open but not for this read.
                ::close(direct);
                h.DirectFd = -1;
                h.DirectRefused = true;
                continue;
            }
            return -errno;
        }
    }

    // After a failed read at start + bytesRead: the rest of the request again,
    // one sector at a time. Stops at the first sector that still fails.
    bool ReadBySectors(int fd, uint64_t start, uint8_t* out, uint32_t length, uint32_t& bytesRead)
    {
        static THandle unknown;
        const auto it = open_.find(fd);
        THandle& h = it != open_.end() ? it->second : unknown;
        uint8_t* sector = SectorBuffer(h.SectorSize);
        if (!sector || h.SectorSize == 0)
            return ReadFailed(fd, EIO, start + bytesRead);
        const uint64_t end = start + length;
        uint64_t pos = start + bytesRead;
        while (pos < end) {
            const uint64_t sectorStart = pos / h.SectorSize * h.SectorSize;
            const ssize_t n = ReadOneSector(fd, h, sectorStart, sector);
            if (n < 0) {
                bytesRead = static_cast<uint32_t>(pos - start);
                ::lseek(fd, static_cast<off_t>(pos), SEEK_SET);
                return ReadFailed(fd, static_cast<int>(-n), sectorStart);
            }
            const uint64_t available = sectorStart + static_cast<uint64_t>(n);
            if (available <= pos)
                break; // end of the volume
            const uint64_t upTo = std::min(available, end);
            std::memcpy(out + (pos - start), sector + (pos - sectorStart), upTo - pos);
            pos = upTo;
            if (static_cast<uint64_t>(n) < h.SectorSize)
                break;
        }
        bytesRead = static_cast<uint32_t>(pos - start);
        ::lseek(fd, static_cast<off_t>(pos), SEEK_SET);
        if (pos < end)
            NoteEarlyEnd(fd, pos);
        return true;
    }

    // Whether the medium behind `fd` is gone or shorter than at open.
    bool MediumGoneOrShrunk(int fd)
    {
        const auto it = open_.find(fd);
        const TDriveFailure saved = lastFailure_;
        uint64_t length = 0;
        uint32_t sectorSize = 0;
        const bool measured = Measure(fd, length, sectorSize);
        const TDriveFailureKind why = lastFailure_.Kind;
        lastFailure_ = saved;
        if (!measured)
            return why == TDriveFailureKind::NotFound || why == TDriveFailureKind::NoMedium;
        if (length == 0 || (it != open_.end() && length < it->second.LengthAtOpen))
            return true;
        // A block device that was unplugged leaves sysfs.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
            char node[64];
            std::snprintf(node, sizeof node, "/sys/dev/block/%u:%u", major(st.st_rdev), minor(st.st_rdev));
            struct stat sys {};
            if (::stat("/sys/dev/block", &sys) == 0 && ::stat(node, &sys) != 0)
                return true;
        }
        return false;
    }

    bool ReadFailed(int fd, int error, uint64_t offset)
    {
        TReadFailureKind kind = TReadFailureKind::Other;
        if (MediumGoneErrno(error) || MediumGoneOrShrunk(fd))
            kind = TReadFailureKind::MediumGone;
        else if (error == EIO)
            kind = TReadFailureKind::BadSector;
        lastRead_ = TReadFailure{kind, error, offset, std::string("read: ") + std::strerror(error)};
        errno = error;
        return FailErrno("read");
    }

    void NoteEarlyEnd(int fd, uint64_t offset)
    {
        const bool gone = MediumGoneOrShrunk(fd);
        lastRead_ = TReadFailure{gone ? TReadFailureKind::MediumGone : TReadFailureKind::EndOfVolume, 0, offset,
                                 gone ? "the medium is shorter than when it was opened" : "end of the volume"};
    }

    // Both record the reason of a failure and return false.
    bool Fail(TDriveFailureKind kind, std::string text)
    {
        lastFailure_ = TDriveFailure{kind, std::move(text)};
        return false;
    }

    bool FailErrno(const std::string& what)
    {
        const int error = errno;
        return Fail(KindOfErrno(error), what + ": " + std::strerror(error));
    }

    bool Measure(int fd, uint64_t& length, uint32_t& sectorSize)
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return FailErrno("stat");
        if (S_ISBLK(st.st_mode)) {
            int logical = 0;
            if (::ioctl(fd, BLKGETSIZE64, &length) != 0 || ::ioctl(fd, BLKSSZGET, &logical) != 0 || logical <= 0)
                return FailErrno("block device size");
            sectorSize = static_cast<uint32_t>(logical);
            return true;
        }
        if (S_ISREG(st.st_mode)) {
            length = static_cast<uint64_t>(st.st_size);
            sectorSize = 512;
            return true;
        }
        return Fail(TDriveFailureKind::Other, "Neither a block device nor a file");
    }

    // A FAT or exFAT volume id "XXXX-XXXX", or the low 32 bits of an NTFS serial.
    static uint32_t SerialOfUuid(std::string uuid)
    {
        if (uuid.size() == 9 && uuid[4] == '-')
            uuid.erase(4, 1);
        if (uuid.size() != 8 && uuid.size() != 16)
            return 0;
        if (uuid.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return 0;
        return static_cast<uint32_t>(std::stoull(uuid.substr(uuid.size() - 8), nullptr, 16));
    }

    // The drive type of a mapped path: that of the listed device it names,
    // else Fixed (an image file, or a device the system does not list).
    uint32_t TypeOfPath(const std::string& canonical) const
    {
        for (const TBlockDevice& device : devices_) {
            if (device.Path == canonical)
                return device.DriveType;
        }
        return DriveTypeFixed;
    }

    void EnsureScanned()
    {
        if (!scanned_)
            Rescan();
    }

    void Rescan()
    {
        devices_ = ListBlockDevices();
        for (TBlockDevice& device : devices_)
            device.Path = Canonical(device.Path);

        std::vector<TDriveEntry> pinned;
        std::ifstream in(DriveMapFilePath(), std::ios::binary);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            for (const TDriveMapEntry& line : ParseDriveMap(text.str())) {
                const std::string canonical = Canonical(line.Path);
                pinned.push_back(TDriveEntry{line.Letter, canonical, TypeOfPath(canonical), false,
                                             TDriveOrigin::DriveMap});
            }
        }
        pinned.insert(pinned.end(), attached_.begin(), attached_.end());
        table_ = AssignDriveLetters(pinned, devices_);
        scanned_ = true;
    }

    const TDriveEntry* Entry(char letter)
    {
        EnsureScanned();
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
        for (const TDriveEntry& entry : table_) {
            if (entry.Letter == upper)
                return &entry;
        }
        return nullptr;
    }

    bool scanned_ = false;
    std::vector<TBlockDevice> devices_;
    std::vector<TDriveEntry> table_;
    std::vector<TDriveEntry> attached_;
    std::map<int, THandle> open_;
    std::map<std::string, int> granted_; // device path -> descriptor udisks2 handed out
    TReadFailure lastRead_;
    std::unique_ptr<uint8_t, TFreeAligned> sectorBuffer_;
    size_t sectorBufferSize_ = 0;
    uint32_t errorMode_ = 0;
    TDriveFailure lastFailure_;
};

LinuxDriveSystem& Linux()
{
    static LinuxDriveSystem system;
    return system;
}

} // namespace

IDriveSystem& SystemDriveSystem()
{
    return Linux();
}

std::vector<TDriveEntry> CurrentDriveTable()
{
    return Linux().Table();
}
