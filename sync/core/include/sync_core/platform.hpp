#pragma once
// Everything the sync core needs from the operating system, in one place. The logic above this layer
// is plain C++; the files src/posix_*.cpp and src/win32_*.cpp implement it, one file per concern
// (sockets, files, folders, text, console), and the build picks one set. The parts that are the same on
// every system are written once: connect_tcp's loop (src/tcp_connect.cpp) and Folder::open_output's look
// at the name (src/folder_output.cpp).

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

// Closes a socket handle the platform's way.
void close_socket(NativeSocket handle) noexcept;

// Owns one stream socket (connected, once connect_tcp returns it); closing happens on destruction.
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

// What tells one file from every other while it exists: the device and the inode where files are named by
// descriptors, the volume's serial number and the file's index on Windows. Two names lead to one file exactly
// when their ids are equal. {0, 0} where the system gave none.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;

    [[nodiscard]] bool known() const noexcept { return volume != 0 || file != 0; }
    friend bool operator==(const FileId&, const FileId&) = default;
};

// A file opened for reading through its wide-character path where the platform has one.
class InputFile {
public:
    // What a symbolic link or reparse point as the path's last component does: it is followed, or the open
    // is refused. Every caller says which; the components before the last are followed either way (only a
    // Folder reaches a file without following any).
    enum class FinalLink { follow, refuse };
    bool open(const std::filesystem::path& path, FinalLink final_link);
    [[nodiscard]] bool is_open() const noexcept { return file_.valid(); }
    void close() noexcept {
        file_.close();
        size_.reset();
        id_ = FileId{};
    }

    // Size of the file when it was opened, if the system reported one.
    [[nodiscard]] std::optional<std::uint64_t> size() const { return size_; }
    // The file's id, read as it was opened where the open looked at the file anyway: an open that refuses a
    // final link, and Folder::open_input. Unknown otherwise.
    [[nodiscard]] FileId id() const noexcept { return id_; }
    // Reads until `size` bytes arrived, the file ends or an error occurs; returns the count read.
    std::size_t read(std::byte* data, std::size_t size);
    // Positions the next read `back` bytes before the end of the file.
    bool seek_from_end(std::uint64_t back);
    // Where the open file really is (see real_path).
    [[nodiscard]] std::optional<std::filesystem::path::string_type> real_path() const;

private:
    friend class Folder;
    FileHandle file_;
    std::optional<std::uint64_t> size_;  // read once when the file is opened
    FileId id_;
};

// A file opened for writing; only a Folder opens one (see Folder::open_output).
class OutputFile {
public:
    enum class Mode {
        truncate,  // created when missing, emptied when present
        append,    // created when missing, written after its current end
    };

    [[nodiscard]] bool is_open() const noexcept { return file_.valid(); }
    void close() noexcept { file_.close(); }
    // Writes all `size` bytes; false when the system refused part of them.
    bool write(const char* data, std::size_t size);

private:
    friend class Folder;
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

// `path` in the form that reaches it whatever its length: on Windows absolute, with backslashes and
// the prefix \\?\ that lifts the limit of 260 characters; elsewhere `path` itself.
std::filesystem::path long_path_form(const std::filesystem::path& path);

// Where the entry at `path` really is, to tell it from what a link under its name leads to where the system
// marks no link (Wine shows a Unix symbolic link as a plain file or folder): on Windows its final path, nothing
// where the system gives none; elsewhere nothing (no open there follows a link the scan would take for an entry).
std::optional<std::filesystem::path::string_type> real_path(const std::filesystem::path& path);
// Whether `real`, where an entry really is, is the entry `name` of the folder that really is at `folder`: the
// folder's part spelled exactly so, the name compared as the file system compares names.
bool is_real_entry(const std::filesystem::path::string_type& real, const std::filesystem::path::string_type& folder,
                   const std::filesystem::path::string_type& name);

// Size as the file system reports it, without opening the file.
std::optional<std::uint64_t> file_size(const std::filesystem::path& path);

// One name inside a folder, as the file system spells it (no separator in it).
using NativeName = std::filesystem::path::string_type;

struct EntryStatus {
    EntryKind kind = EntryKind::missing;
    std::uint64_t size = 0;   // of a regular file
    std::uint64_t links = 0;  // names the file has (hard links); 1 for a file no one else reaches
};

// A folder held open. Everything below it is reached from it one name at a time and never through a
// link, so that a folder swapped for a link between two acts cannot redirect them: POSIX acts relative
// to the open descriptor (openat, mkdirat, renameat, unlinkat with O_NOFOLLOW); Windows keeps every
// folder of the way open without FILE_SHARE_DELETE, so none of them can be renamed or replaced while
// the handle lives, and opens reparse points as themselves to refuse them. Every entry opened there is
// also checked to be the very entry asked for (its final path is the folder's own, spelled exactly as
// the system spells it, and the name, compared as the file system compares names), which also catches a
// redirection the file system does not mark as a reparse point: Wine shows a Unix symbolic link as a
// plain file or folder.
class Folder {
public:
    enum class Reach {
        ok,
        link,        // the name is a link or a reparse point
        not_folder,  // the name is a file or anything else but a folder
        missing,     // and not to be created
        failed,
    };

    Folder() = default;
    // The folder at `path`, which must exist; links on its way are followed (it is the user's choice).
    Reach open(const std::filesystem::path& path);
    // Moves down into the subfolder `name`, made first when missing and `create` is set.
    Reach descend(const NativeName& name, bool create);
    [[nodiscard]] bool is_open() const noexcept { return handle_.valid(); }

    // The entry `name` as it is, a link included; EntryKind::unknown when it cannot be read.
    [[nodiscard]] EntryStatus status(const NativeName& name) const;
    // The id of the regular file `name` itself; nothing for a link, a folder or anything else, a missing
    // name, or a file the system gives no id for. Asks the system for less than status does.
    [[nodiscard]] std::optional<FileId> file_id(const NativeName& name) const;
    // Opens the regular file `name` for writing, created when missing. Refuses (false, nothing
    // written, nothing emptied) a link, anything but a regular file, and a file with more than one
    // link, which could be a file outside this folder.
    bool open_output(const NativeName& name, OutputFile::Mode mode, OutputFile& file) const;
    // Opens the regular file `name` for reading, refusing a link.
    bool open_input(const NativeName& name, InputFile& file) const;
    // Renames `from` to `to` in this folder, replacing a file of that name.
    bool rename(const NativeName& from, const NativeName& to) const;
    // Removes the name `name` (a link itself, never what it points to); false when it cannot.
    bool remove(const NativeName& name) const;
    // Removes the empty folder `name` (never through a link); false when it cannot or is not empty.
    bool remove_folder(const NativeName& name) const;
    // The entries of this folder, as list_directory gives them.
    bool list(std::vector<DirectoryEntry>& entries) const;

private:
    // open_output once its look at the name has passed: opens, and checks the open file again.
    bool open_checked_output(const NativeName& name, OutputFile::Mode mode, OutputFile& file) const;
#ifdef _WIN32
    // Removes a name that does not lead to itself and is not marked as a link.
    bool remove_unmarked_link(const NativeName& name) const;
    // Whether the open `entry` is this folder's entry `name` itself, not where a link leads.
    bool holds(const FileHandle& entry, const NativeName& name) const;
#endif

    FileHandle handle_;
#ifdef _WIN32
    std::filesystem::path path_;         // the folder, in the form without a length limit, to name its entries by
    std::optional<std::wstring> where_;  // where it really is, as the system spells it, when the system tells
    std::uint32_t volume_ = 0;           // the volume's serial number
    std::uint32_t own_volume_ = 0;       // that of the volume this folder itself lies on
    std::vector<FileHandle> ancestors_;  // held open so that no folder on the way can be renamed
#endif
};

// ---------------------------------------------------------------------------------------------
// Text of names and paths

// A name as the file system holds it, as UTF-8; nothing when it cannot be converted (on Windows, a name
// that is not valid UTF-16: see utf16_to_utf8).
std::optional<std::string> name_to_utf8(const std::filesystem::path::string_type& name);

#ifdef _WIN32
// The system's UTF-16 text as UTF-8, the one conversion of the program in this direction: for the names a
// folder lists (name_to_utf8) and for the Windows program's arguments. Text that is not valid UTF-16 (an
// unpaired surrogate) has no UTF-8 form and gives nothing: replaced, it would become other text, and a
// name or a --target other than the one on the disk or the command line.
std::optional<std::string> utf16_to_utf8(std::wstring_view text);
#endif

// A '/'-separated UTF-8 relative path as a file-system path; nothing when the text is not valid UTF-8
// where the platform needs to convert it.
std::optional<std::filesystem::path> utf8_to_path(std::string_view text);

// Which names the local file system accepts as plain file names.
enum class PathRules { portable, windows };
PathRules native_path_rules() noexcept;

// The longest path, in bytes, that the system takes in one call where there is such a bound (PATH_MAX
// on Linux); 0 where the long form of a path takes any the path rule allows (Windows).
std::size_t max_path_bytes() noexcept;

// Whether the local file system takes two names that differ only in letter case for one file.
enum class NameCase { sensitive, insensitive };
NameCase native_name_case() noexcept;

// Upper-cases each of `units` (UTF-16 units of the basic plane, no surrogate among them) on its own, in
// place, as the file system does when it compares names that ignore case: on Windows by the system's own
// table. Elsewhere, where names differ by case and this serves only to try the rule, a stand-in: the C
// library's upper case in the C.UTF-8 locale, kept only where its lower case leads back to the unit, as in
// Windows' table ("ς", "ı" and "ǅ" stay). False, with `units` unchanged, when there is no such mapping; the
// name key then upper-cases ASCII letters alone. One call serves the whole plane (see name_key.hpp).
bool upcase_name_units(std::wstring& units);

// ---------------------------------------------------------------------------------------------
// Console

// Writes one line and a line end to standard output at once, so that lines of several threads never
// interleave. On Windows this is the wide-character stream, flushed (the program chooses its
// encoding); elsewhere the text goes out as UTF-8 straight to the descriptor. Errors are ignored: the
// stream may lead nowhere.
void write_console_line(std::wstring_view line) noexcept;

}  // namespace sync_common::platform
