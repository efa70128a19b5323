// Drive access on Linux: letters from the drive table, volumes as read-only
// file descriptors on block devices or image files, labels and serials from
// libblkid, sizes from statvfs of the mount point or the device's length.
#include "platform/DriveSystem.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

#include "platform/BlockDevices.h"
#include "platform/DriveTable.h"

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
        const int fd = ::open(entry->Path.c_str(), flags);
        if (fd < 0) {
            FailErrno(entry->Path);
            return InvalidDriveHandle;
        }
        open_[fd] = *entry;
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
        open_.erase(static_cast<int>(handle));
        ::close(static_cast<int>(handle));
    }

    bool QueryDiskGeometry(TDriveHandle handle, TDiskGeometry& geometry) override
    {
        uint64_t length = 0;
        uint32_t sectorSize = 0;
        if (!Measure(static_cast<int>(handle), length, sectorSize))
            return false;
        const auto it = open_.find(static_cast<int>(handle));
        const TDriveEntry entry = it == open_.end() ? TDriveEntry{} : it->second;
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
        bytesRead = 0;
        auto* out = static_cast<char*>(buffer);
        while (bytesRead < length) {
            const ssize_t n = ::read(static_cast<int>(handle), out + bytesRead, length - bytesRead);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                FailErrno("read");
                return false;
            }
            if (n == 0)
                break; // end of the volume
            bytesRead += static_cast<uint32_t>(n);
        }
        return true;
    }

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
        blkid_probe probe = blkid_new_probe_from_filename(entry->Path.c_str());
        if (!probe)
            return FailErrno(entry->Path);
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
        return found;
    }

    bool QueryDiskSpace(const std::string& rootPath, uint64_t& totalBytes, uint64_t& freeBytesToCaller) override
    {
        const TDriveEntry* entry = rootPath.empty() ? nullptr : Entry(rootPath[0]);
        if (!entry)
            return Fail(TDriveFailureKind::NotFound, "No drive " + rootPath);
        // A drive counts only when this user can read its sectors.
        const int fd = ::open(entry->Path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return FailErrno(entry->Path);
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
        const int fd = ::open(entry->Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return FailErrno(entry->Path);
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

    const std::vector<TDriveEntry>& Table()
    {
        Rescan();
        return table_;
    }

private:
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
    std::map<int, TDriveEntry> open_;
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
