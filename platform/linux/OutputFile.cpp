#include "platform/OutputFile.h"

#include "platform/Folders.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool TOutputFile::Create(const std::string& fileName)
{
    Close();
    // O_NOFOLLOW: a link planted under an output name is not followed.
    fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    return fd_ >= 0;
}

size_t TOutputFile::Write(const void* data, size_t size)
{
    if (fd_ < 0)
        return 0;
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

void TOutputFile::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool OutputFileExists(const std::string& fileName)
{
    struct stat st {};
    if (::lstat(fileName.c_str(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode) && ::stat(fileName.c_str(), &st) == 0)
        return !S_ISDIR(st.st_mode);
    return !S_ISDIR(st.st_mode);
}

bool ForceFolders(const std::string& folder)
{
    return CreateFolders(folder, 0777);
}
