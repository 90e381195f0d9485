// POSIX files of the platform layer: descriptors read and written whole.

#include "posix_file_id.hpp"
#include "sync_core/platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace sync_common::platform {

bool InputFile::open(const std::filesystem::path& path, FinalLink final_link) {
    close();
    int flags = O_RDONLY | O_CLOEXEC;
    if (final_link == FinalLink::refuse) flags |= O_NOFOLLOW;
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    file_ = FileHandle(fd);
    // A folder opens for reading here but holds no bytes to hash; treat it as a file that cannot be opened.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close();
        return false;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    id_ = id_of(st);
    return true;
}

void FileHandle::close_native(std::intptr_t handle) noexcept { ::close(static_cast<int>(handle)); }

std::size_t InputFile::read(std::byte* data, std::size_t size) {
    std::size_t done = 0;
    while (is_open() && done < size) {
        const ssize_t n = ::read(static_cast<int>(file_.get()), data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool InputFile::seek_from_end(std::uint64_t back) {
    if (!is_open()) return false;
    return ::lseek(static_cast<int>(file_.get()), -static_cast<off_t>(back), SEEK_END) >= 0;
}

bool OutputFile::write(const char* data, std::size_t size) {
    while (is_open() && size > 0) {
        const ssize_t n = ::write(static_cast<int>(file_.get()), data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return is_open();
}

// The open never followed a final link, and the scan takes no link for a folder.
std::optional<std::string> InputFile::real_path() const { return std::nullopt; }

std::optional<std::string> real_path(const std::filesystem::path&) { return std::nullopt; }

bool is_real_entry(const std::string& real, const std::string& folder, const std::string& name) {
    return real == folder + '/' + name;
}

std::optional<std::uint64_t> file_size(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace sync_common::platform
