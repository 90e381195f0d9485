// POSIX folders of the platform layer: listings, and the folder held open whose acts never follow a link
// (openat, mkdirat, renameat, unlinkat relative to its descriptor).

#include "posix_file_id.hpp"
#include "sync_core/platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

namespace sync_common::platform {

namespace {

EntryKind kind_of(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return EntryKind::link;
    if (S_ISREG(st.st_mode)) return EntryKind::regular_file;
    if (S_ISDIR(st.st_mode)) return EntryKind::directory;
    return EntryKind::other;
}

struct DirCloser {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};

}  // namespace

namespace {

// Lists the folder at `path` relative to the descriptor `base` ("." for the folder open as `base`).
bool list_directory_at(int base, const char* path, std::vector<DirectoryEntry>& entries) {
    const int dfd = ::openat(base, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(dfd));
    if (!dir) {
        ::close(dfd);
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (e == nullptr) return errno == 0;
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        EntryKind kind;
        switch (e->d_type) {
        case DT_REG: kind = EntryKind::regular_file; break;
        case DT_DIR: kind = EntryKind::directory; break;
        case DT_LNK: kind = EntryKind::link; break;
        case DT_UNKNOWN: {
            struct stat st {};
            kind = ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? kind_of(st) : EntryKind::unknown;
            break;
        }
        default: kind = EntryKind::other; break;
        }
        entries.push_back({std::string(name), kind});
    }
}

}  // namespace

bool list_directory(const std::filesystem::path& folder, std::vector<DirectoryEntry>& entries) {
    return list_directory_at(AT_FDCWD, folder.c_str(), entries);
}

std::filesystem::path long_path_form(const std::filesystem::path& path) { return path; }

namespace {

int fd_of(const FileHandle& handle) { return static_cast<int>(handle.get()); }

int open_at(int folder, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

EntryStatus status_at(int folder, const char* name) {
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {errno == ENOENT ? EntryKind::missing : EntryKind::unknown, 0, 0};
    return {kind_of(st), static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_nlink)};
}

// A file that only this name reaches: writing it can change nothing elsewhere.
bool is_lone_regular_file(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

}  // namespace

Folder::Reach Folder::open(const std::filesystem::path& path) {
    handle_.close();
    const int fd = open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return errno == ENOENT ? Reach::missing : errno == ENOTDIR ? Reach::link : Reach::failed;
    handle_ = FileHandle(fd);
    return Reach::ok;
}

Folder::Reach Folder::descend(const NativeName& name, bool create) {
    if (!is_open()) return Reach::failed;
    // O_NOFOLLOW with O_DIRECTORY: a link under the name fails the open instead of being followed.
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
    int fd = open_at(fd_of(handle_), name.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(fd_of(handle_), name.c_str(), 0777) != 0 && errno != EEXIST) return Reach::failed;
        fd = open_at(fd_of(handle_), name.c_str(), kFlags);
    }
    if (fd < 0) {
        if (errno == ENOENT) return Reach::missing;
        if (errno != ELOOP && errno != ENOTDIR) return Reach::failed;
        return status_at(fd_of(handle_), name.c_str()).kind == EntryKind::link ? Reach::link : Reach::not_folder;
    }
    handle_ = FileHandle(fd);
    return Reach::ok;
}

EntryStatus Folder::status(const NativeName& name) const {
    if (!is_open()) return {EntryKind::unknown, 0, 0};
    return status_at(fd_of(handle_), name.c_str());
}

std::optional<FileId> Folder::file_id(const NativeName& name) const {
    if (!is_open()) return std::nullopt;
    struct stat st {};
    if (::fstatat(fd_of(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return id_of(st);
}

bool Folder::open_checked_output(const NativeName& name, OutputFile::Mode mode, OutputFile& file) const {
    // O_NOFOLLOW refuses a link under the name; O_NONBLOCK keeps a FIFO planted there from blocking the
    // open (it is refused below, as anything but a regular file is).
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK;
    if (mode == OutputFile::Mode::append) flags |= O_APPEND;
    const int fd = open_at(fd_of(handle_), name.c_str(), flags, 0666);
    if (fd < 0) return false;
    FileHandle opened(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !is_lone_regular_file(st)) return false;
    // Emptied only now that it is known to be a file of ours.
    if (mode == OutputFile::Mode::truncate && st.st_size != 0 && ::ftruncate(fd, 0) != 0) return false;
    file.file_ = std::move(opened);
    return true;
}

bool Folder::open_input(const NativeName& name, InputFile& file) const {
    file.close();
    if (!is_open()) return false;
    const int fd = open_at(fd_of(handle_), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    FileHandle opened(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    file.file_ = std::move(opened);
    file.size_ = static_cast<std::uint64_t>(st.st_size);
    file.id_ = id_of(st);
    return true;
}

bool Folder::rename(const NativeName& from, const NativeName& to) const {
    return is_open() && ::renameat(fd_of(handle_), from.c_str(), fd_of(handle_), to.c_str()) == 0;
}

bool Folder::remove(const NativeName& name) const {
    return is_open() && ::unlinkat(fd_of(handle_), name.c_str(), 0) == 0;
}

bool Folder::remove_folder(const NativeName& name) const {
    // rmdir never follows a link: one under the name fails with ENOTDIR.
    return is_open() && ::unlinkat(fd_of(handle_), name.c_str(), AT_REMOVEDIR) == 0;
}

bool Folder::list(std::vector<DirectoryEntry>& entries) const {
    return is_open() && list_directory_at(fd_of(handle_), ".", entries);
}

}  // namespace sync_common::platform
