// POSIX side of the platform layer: descriptors, BSD sockets and byte-string paths.

#include "sync_core/platform.hpp"

#include "sync_core/detail/utf8.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace sync_common::platform {
namespace {

int as_fd(NativeSocket handle) { return static_cast<int>(handle); }

timeval to_timeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

int to_poll_timeout(std::chrono::milliseconds ms) {
    return ms.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms.count());
}

// The socket was made non-blocking: the connect races the time limit, then the socket goes back to
// blocking mode (no other status flag is set on a fresh socket, so the flags need not be read first).
bool connect_within(int fd, const sockaddr* address, socklen_t length, std::chrono::milliseconds limit) {
    int rc = ::connect(fd, address, length);
    if (rc != 0) {
        if (errno != EINPROGRESS) return false;
        pollfd p{fd, POLLOUT, 0};
        do {
            rc = ::poll(&p, 1, to_poll_timeout(limit));
        } while (rc < 0 && errno == EINTR);
        if (rc <= 0) return false;
        int error = 0;
        socklen_t error_length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0 || error != 0) return false;
    }
    return ::fcntl(fd, F_SETFL, 0) == 0;
}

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

// ---------------------------------------------------------------------------------------------
// Sockets

void close_socket(NativeSocket handle) noexcept { ::close(as_fd(handle)); }

NetworkSession::NetworkSession() : ok_(true) {}
NetworkSession::~NetworkSession() = default;

Socket connect_tcp(const std::string& host, const std::string& service, const ConnectOptions& options) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return Socket{};
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (as_fd(s.get()) < 0) {
            s.release();
            continue;
        }
        const int fd = as_fd(s.get());
        const int rcvbuf = options.receive_buffer_bytes;
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        const timeval io = to_timeval(options.io_timeout);
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &io, sizeof io);
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &io, sizeof io);
        if (connect_within(fd, a->ai_addr, a->ai_addrlen, options.connect_timeout)) return s;
    }
    return Socket{};
}

namespace {
IoResult io_result(ssize_t n) {
    if (n > 0) return {IoStatus::ok, static_cast<std::size_t>(n)};
    if (n == 0) return {IoStatus::closed, 0};
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::timed_out, 0};
    return {IoStatus::failed, 0};
}
}  // namespace

IoResult send_some(Socket& socket, const char* data, std::size_t size) {
    if (!socket.valid()) return {IoStatus::failed, 0};
    ssize_t n;
    // MSG_NOSIGNAL: a peer that has gone must fail the send, not raise SIGPIPE in the process.
    do {
        n = ::send(as_fd(socket.get()), data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return io_result(n);
}

IoResult receive_some(Socket& socket, char* data, std::size_t size) {
    if (!socket.valid()) return {IoStatus::failed, 0};
    ssize_t n;
    do {
        n = ::recv(as_fd(socket.get()), data, size, 0);
    } while (n < 0 && errno == EINTR);
    return io_result(n);
}

// ---------------------------------------------------------------------------------------------
// Files

bool InputFile::open(const std::filesystem::path& path, bool no_follow) {
    close();
    int flags = O_RDONLY | O_CLOEXEC;
    if (no_follow) flags |= O_NOFOLLOW;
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

std::optional<std::uint64_t> file_size(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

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

// ---------------------------------------------------------------------------------------------
// Text of names and paths: names are byte strings here, taken as UTF-8 as they are.

std::optional<std::string> name_to_utf8(const std::filesystem::path::string_type& name) { return name; }

std::optional<std::filesystem::path> utf8_to_path(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

PathRules native_path_rules() noexcept { return PathRules::portable; }

NameCase native_name_case() noexcept { return NameCase::sensitive; }

std::string case_folded(std::string_view utf8) {
    std::string out(utf8);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// ---------------------------------------------------------------------------------------------
// Console

void write_console_line(std::wstring_view line) noexcept {
    try {
        std::string text;
        text.reserve(line.size() + 1);
        for (const wchar_t c : line) {
            // wchar_t holds whole code points here; one that is not a Unicode scalar value becomes U+FFFD.
            auto code_point = static_cast<std::uint32_t>(c);
            if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) code_point = 0xFFFD;
            detail::append_utf8(text, code_point);
        }
        text.push_back('\n');
        // Straight to the descriptor: one write per line (whole for lines of this length), and no stream
        // lock for the download workers to queue on.
        std::string_view rest = text;
        while (!rest.empty()) {
            const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    } catch (...) {
        // Out of memory for the copy: the line still reaches the log window.
    }
}

}  // namespace sync_common::platform
