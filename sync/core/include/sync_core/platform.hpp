#pragma once
// Everything the sync core needs from the operating system, in one place. The logic above this layer
// is plain C++; platform_posix.cpp and platform_win32.cpp implement it, and the build picks one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sync_common::platform {

// ---------------------------------------------------------------------------------------------
// Sockets

// Wide enough for a POSIX descriptor and for a Winsock SOCKET.
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket kNoSocket = -1;

// Owns one connected stream socket; closing happens on destruction.
// Closes a socket handle the platform's way.
void close_socket(NativeSocket handle) noexcept;

class Socket {
public:
    Socket() = default;
    explicit Socket(NativeSocket handle) noexcept : handle_(handle) {}
    Socket(Socket&& other) noexcept : handle_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.release();
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    [[nodiscard]] bool valid() const noexcept { return handle_ != kNoSocket; }
    [[nodiscard]] NativeSocket get() const noexcept { return handle_; }
    NativeSocket release() noexcept {
        const NativeSocket handle = handle_;
        handle_ = kNoSocket;
        return handle;
    }
    void close() noexcept {
        if (handle_ != kNoSocket) close_socket(release());
    }

private:
    NativeSocket handle_ = kNoSocket;
};

// Keeps the socket library started for its lifetime (a no-op where none needs starting).
class NetworkSession {
public:
    NetworkSession();
    ~NetworkSession();
    NetworkSession(const NetworkSession&) = delete;
    NetworkSession& operator=(const NetworkSession&) = delete;
    [[nodiscard]] bool ok() const noexcept { return ok_; }

private:
    bool ok_ = false;
};

struct ConnectOptions {
    std::chrono::milliseconds connect_timeout;
    // Longest silence tolerated on a send or a receive.
    std::chrono::milliseconds io_timeout;
    int receive_buffer_bytes;
};

// Resolves host and service (AF_UNSPEC, SOCK_STREAM) and connects to the first address that accepts,
// in the resolver's order. Returns an invalid socket when none connects in time.
Socket connect_tcp(const std::string& host, const std::string& service, const ConnectOptions& options);

enum class IoStatus { ok, closed, timed_out, failed };
struct IoResult {
    IoStatus status;
    std::size_t bytes;
};

// One send or receive call of at most `size` bytes; `ok` always moved at least one byte.
IoResult send_some(Socket& socket, const char* data, std::size_t size);
IoResult receive_some(Socket& socket, char* data, std::size_t size);

// ---------------------------------------------------------------------------------------------
// Files

// Owns one open file of the platform (a descriptor, or a HANDLE on Windows); closes it on destruction.
class FileHandle {
public:
    static constexpr std::intptr_t kNone = -1;

    FileHandle() = default;
    explicit FileHandle(std::intptr_t handle) noexcept : handle_(handle) {}
    FileHandle(FileHandle&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, kNone);
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { close(); }

    [[nodiscard]] bool valid() const noexcept { return handle_ != kNone; }
    [[nodiscard]] std::intptr_t get() const noexcept { return handle_; }
    void close() noexcept {
        if (handle_ != kNone) close_native(std::exchange(handle_, kNone));
    }

private:
    // Closes a file handle the platform's way.
    static void close_native(std::intptr_t handle) noexcept;

    std::intptr_t handle_ = kNone;
};

// A file opened for reading through its wide-character path where the platform has one.
class InputFile {
public:
    // no_follow: refuse to open a symbolic link or reparse point in the last component.
    bool open(const std::filesystem::path& path, bool no_follow = false);
    [[nodiscard]] bool is_open() const noexcept { return file_.valid(); }
    void close() noexcept {
        file_.close();
        size_.reset();
    }

    // Size of the file when it was opened, if the system reported one.
    [[nodiscard]] std::optional<std::uint64_t> size() const { return size_; }
    // Reads until `size` bytes arrived, the file ends or an error occurs; returns the count read.
    std::size_t read(std::byte* data, std::size_t size);
    // Positions the next read `back` bytes before the end of the file.
    bool seek_from_end(std::uint64_t back);

private:
    FileHandle file_;
    std::optional<std::uint64_t> size_;  // read once when the file is opened
};

// A file opened for writing. Never follows a link in the last component: a symbolic link, junction
// or other reparse point under that name, or anything but a regular file, is refused.
class OutputFile {
public:
    enum class Mode {
        truncate,  // created when missing, emptied when present
        append,    // created when missing, written after its current end
    };

    bool open(const std::filesystem::path& path, Mode mode);
    [[nodiscard]] bool is_open() const noexcept { return file_.valid(); }
    void close() noexcept { file_.close(); }
    // Writes all `size` bytes; false when the system refused part of them.
    bool write(const char* data, std::size_t size);

private:
    FileHandle file_;
};

enum class EntryKind {
    missing,
    regular_file,
    directory,
    link,  // symbolic link, junction or any other reparse point: never followed
    other,
    unknown,  // its status could not be read
};

struct DirectoryEntry {
    std::filesystem::path::string_type name;
    EntryKind kind;
};

// Lists a folder without following links (no "." or ".."). False when it cannot be opened or read
// to the end; `entries` then holds what was read.
bool list_directory(const std::filesystem::path& folder, std::vector<DirectoryEntry>& entries);

// Kind of the object at `path`, not following a link in its last component.
EntryKind entry_kind(const std::filesystem::path& path);

// Size as the file system reports it, without opening the file.
std::optional<std::uint64_t> file_size(const std::filesystem::path& path);

// Moves `from` over `to`, replacing an existing file, copying across volumes where needed.
bool move_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// ---------------------------------------------------------------------------------------------
// Text of names and paths

// A name as the file system holds it, as UTF-8; nothing when it cannot be converted.
std::optional<std::string> name_to_utf8(const std::filesystem::path::string_type& name);

// A '/'-separated UTF-8 relative path as a file-system path; nothing when the text is not valid UTF-8
// where the platform needs to convert it.
std::optional<std::filesystem::path> utf8_to_path(std::string_view text);

// Which names the local file system accepts as plain file names.
enum class PathRules { portable, windows };
PathRules native_path_rules() noexcept;

// Whether the local file system takes two names that differ only in letter case for one file.
enum class NameCase { sensitive, insensitive };
NameCase native_name_case() noexcept;

// A UTF-8 path in one letter case, so that two paths the file system would take for one file compare
// equal: upper case as Windows' own comparison of names makes it; ASCII letters elsewhere (where
// names differ by case, this serves only to try the rule).
std::string case_folded(std::string_view utf8);

// ---------------------------------------------------------------------------------------------
// Console and log window

// A window as the user interface created it; opaque here (an HWND on Windows, never set elsewhere).
using WindowHandle = void*;

// Asks the window to repaint itself soon; nothing where there is no window system of ours.
void request_repaint(WindowHandle window) noexcept;

// Writes one line and a line end to standard output at once, so that lines of several threads never
// interleave. On Windows this is the wide-character stream, flushed (the program chooses its
// encoding); elsewhere the text goes out as UTF-8 straight to the descriptor. Errors are ignored: the
// stream may lead nowhere.
void write_console_line(std::wstring_view line) noexcept;

}  // namespace sync_common::platform
