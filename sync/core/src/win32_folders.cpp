// Windows folders of the platform layer: listings, and the folder held open whose acts never go
// through a link, whether the file system marks it as one or not.

#include "sync_core/platform.hpp"
#include "win32_handle.hpp"

#include <winternl.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sync_common::platform {

namespace {

EntryKind kind_of(DWORD attributes) {
    // Junctions, symbolic links, mount points and cloud placeholders all carry this attribute;
    // the standard library does not report every one of them as a link.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::other;
    return EntryKind::regular_file;
}

struct FindCloser {
    void operator()(HANDLE h) const noexcept { ::FindClose(h); }
};

}  // namespace

bool list_directory(const std::filesystem::path& folder, std::vector<DirectoryEntry>& entries) {
    const std::wstring pattern = (folder / L"*").wstring();
    WIN32_FIND_DATAW data{};
    const HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                        FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    std::unique_ptr<void, FindCloser> closer(h);
    do {
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..") continue;
        entries.push_back({std::wstring(name), kind_of(data.dwFileAttributes)});
    } while (::FindNextFileW(h, &data));
    return ::GetLastError() == ERROR_NO_MORE_FILES;
}

std::filesystem::path long_path_form(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    if (text.empty() || text.starts_with(LR"(\\?\)") || text.starts_with(LR"(\\.\)")) return path;
    const DWORD needed = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(text.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return path;
    full.resize(length);
    if (full.starts_with(LR"(\\)")) return std::filesystem::path(LR"(\\?\UNC\)" + full.substr(2));
    return std::filesystem::path(LR"(\\?\)" + full);
}

namespace {

// Opens `path` itself (a reparse point as itself, a folder too), or returns an invalid handle.
FileHandle open_entry(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition) {
    const HANDLE h = ::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr);
    return FileHandle(h == INVALID_HANDLE_VALUE ? FileHandle::kNone : reinterpret_cast<std::intptr_t>(h));
}

bool information(const FileHandle& file, BY_HANDLE_FILE_INFORMATION& info) {
    return ::GetFileInformationByHandle(as_handle(file.get()), &info) != 0;
}

bool is_plain_folder(const BY_HANDLE_FILE_INFORMATION& info) {
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A file that only this name reaches: writing it can change nothing elsewhere.
bool is_lone_regular_file(const FileHandle& file, const BY_HANDLE_FILE_INFORMATION& info) {
    return ::GetFileType(as_handle(file.get())) == FILE_TYPE_DISK &&
           !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
           info.nNumberOfLinks == 1;
}

// Where the file system says an open handle leads, as "\\?\C:\folder\name" (long paths included).
std::optional<std::wstring> final_path(const FileHandle& file) {
    std::wstring path(MAX_PATH, L'\0');
    for (int tries = 0; tries < 3; ++tries) {
        const DWORD length = ::GetFinalPathNameByHandleW(as_handle(file.get()), path.data(),
                                                         static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
        if (length == 0) return std::nullopt;
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length);  // too short: `length` is the size needed
    }
    return std::nullopt;
}

// The handle's path below its volume's root ("\folder\name", links resolved), whatever its length.
std::optional<std::wstring> path_in_volume(const FileHandle& file) {
    std::vector<std::byte> buffer(sizeof(FILE_NAME_INFO) + 2 * 32768);
    if (!::GetFileInformationByHandleEx(as_handle(file.get()), FileNameInfo, buffer.data(),
                                        static_cast<DWORD>(buffer.size())))
        return std::nullopt;
    const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
    return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

// Two paths or names as the file system tells them apart: ignoring letter case, by its own table.
bool same_name(std::wstring_view a, std::wstring_view b) {
    if (a.size() > 0x7fffffff || b.size() > 0x7fffffff) return false;
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace

// The folder's part spelled exactly as the system gave it for the folder itself, only the name compared as the file
// system compares names: a link to a place whose path differs from the folder's only in letter case (a folder beside
// the target, made where names differ by case) is not the entry.
bool is_real_entry(const std::wstring& real, const std::wstring& folder, const std::wstring& name) {
    std::wstring prefix = folder;
    if (!prefix.ends_with(L'\\')) prefix.push_back(L'\\');
    return real.starts_with(prefix) && same_name(std::wstring_view(real).substr(prefix.size()), name);
}

// Whether the open `entry` is the entry `name` of this folder, and not something that a link under the
// name leads to. Wine shows a Unix symbolic link as a plain file or folder, with no reparse point:
// only the path that the handle resolved to tells. That is the final path where the system gives
// one (Wine gives none past 260 characters), else the path below the volume's root on the same volume.
bool Folder::holds(const FileHandle& entry, const NativeName& name) const {
    if (where_)
        if (const std::optional<std::wstring> actual = final_path(entry)) return is_real_entry(*actual, *where_, name);
    // Where the system gives no final path: this folder's own path below the volume's root, read from its handle.
    BY_HANDLE_FILE_INFORMATION info{};
    const std::optional<std::wstring> actual = path_in_volume(entry);
    const std::optional<std::wstring> folder = actual ? path_in_volume(handle_) : std::nullopt;
    return folder && information(entry, info) && info.dwVolumeSerialNumber == volume_ &&
           is_real_entry(*actual, *folder, name);
}

namespace {

// Whether `path` is listed in its folder, a link that leads nowhere included.
bool is_listed(const std::filesystem::path& path) {
    WIN32_FIND_DATAW data{};
    const HANDLE h = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::FindClose(h);
    return true;
}

// Deletes what the handle holds (opened with DELETE access) once the handle is closed.
bool delete_on_close(const FileHandle& entry) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(as_handle(entry.get()), FileDispositionInfo, &disposition,
                                        sizeof disposition) != 0;
}

// Reading the folder's entries (FILE_LIST_DIRECTORY) makes the share mode count: a handle that asked
// for attributes only would not stop anyone from renaming the folder. No FILE_SHARE_DELETE: while
// this handle lives the folder cannot be renamed, removed or replaced by a link.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kDeleteAccess = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

bool is_missing_error(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

Folder::Reach Folder::open(const std::filesystem::path& path) {
    handle_.close();
    ancestors_.clear();
    // The target folder itself may be reached through a link of the user's; below it nothing is.
    const HANDLE h = ::CreateFileW(long_path_form(path).c_str(), kFolderAccess, kFolderShare, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return is_missing_error(::GetLastError()) ? Reach::missing : Reach::failed;
    FileHandle folder(reinterpret_cast<std::intptr_t>(h));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!information(folder, info)) return Reach::failed;
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return Reach::not_folder;
    // Everything below is named from where the folder really is, in the form that has no length limit.
    std::optional<std::wstring> where = final_path(folder);
    path_ = where ? std::filesystem::path(*where) : long_path_form(path);
    where_ = std::move(where);
    volume_ = info.dwVolumeSerialNumber;
    own_volume_ = info.dwVolumeSerialNumber;
    handle_ = std::move(folder);
    return Reach::ok;
}

Folder::Reach Folder::descend(const NativeName& name, bool create) {
    if (!is_open()) return Reach::failed;
    const std::filesystem::path path = path_ / name;
    // This folder is held without FILE_SHARE_DELETE, so `path` still names an entry inside it.
    bool existed = false;
    if (create && !::CreateDirectoryW(path.c_str(), nullptr)) {
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            return is_missing_error(::GetLastError()) ? Reach::missing : Reach::failed;
        existed = true;
    }
    FileHandle folder = open_entry(path, kFolderAccess, kFolderShare, OPEN_EXISTING);
    if (!folder.valid()) {
        if (!is_missing_error(::GetLastError())) return Reach::failed;
        // There and yet not found: a link that leads nowhere.
        return existed || is_listed(path) ? Reach::link : Reach::missing;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!information(folder, info)) return Reach::failed;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Reach::link;
    // Checked as holds checks it, keeping the final path read: the entries below are checked against where this
    // subfolder really is, spelled as the system spells it.
    std::optional<std::wstring> where = where_ ? final_path(folder) : std::nullopt;
    if (where ? !is_real_entry(*where, *where_, name) : !holds(folder, name)) return Reach::link;
    if (!is_plain_folder(info)) return Reach::not_folder;
    ancestors_.push_back(std::move(handle_));
    handle_ = std::move(folder);
    own_volume_ = info.dwVolumeSerialNumber;
    path_ /= name;
    where_ = std::move(where);
    return Reach::ok;
}

EntryStatus Folder::status(const NativeName& name) const {
    if (!is_open()) return {EntryKind::unknown, 0, 0};
    // Attributes only: a status never opens the file for reading or writing.
    const std::filesystem::path path = path_ / name;
    const FileHandle entry = open_entry(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
    if (!entry.valid()) {
        if (!is_missing_error(::GetLastError())) return {EntryKind::unknown, 0, 0};
        return {is_listed(path) ? EntryKind::link : EntryKind::missing, 0, 0};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!information(entry, info)) return {EntryKind::unknown, 0, 0};
    const EntryKind kind = holds(entry, name) ? kind_of(info.dwFileAttributes) : EntryKind::link;
    return {kind, (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow, info.nNumberOfLinks};
}

std::optional<FileId> Folder::file_id(const NativeName& name) const {
    if (!is_open()) return std::nullopt;
    const FileHandle entry = open_entry(path_ / name, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
    if (!entry.valid()) return std::nullopt;
    const HANDLE h = as_handle(entry.get());
    // Not GetFileInformationByHandle: it also asks for the volume's serial number, which Wine takes a long
    // while to answer. A file lies on the volume of its folder.
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        kind_of(basic.FileAttributes) != EntryKind::regular_file || !holds(entry, name))
        return std::nullopt;
    IO_STATUS_BLOCK io{};
    FILE_INTERNAL_INFORMATION internal{};
    if (::NtQueryInformationFile(h, &io, &internal, sizeof internal, FileInternalInformation) < 0) return std::nullopt;
    const FileId id{own_volume_, static_cast<std::uint64_t>(internal.IndexNumber.QuadPart)};
    if (!id.known()) return std::nullopt;
    return id;
}

bool Folder::open_checked_output(const NativeName& name, OutputFile::Mode mode, OutputFile& file) const {
    // An existing file is opened as it is (not emptied until the checks have passed); a new one only
    // with CREATE_NEW, which never creates a file where a link under the name leads.
    const std::filesystem::path path = path_ / name;
    FileHandle opened = open_entry(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    if (!opened.valid()) {
        if (!is_missing_error(::GetLastError())) return false;
        opened = open_entry(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
        // Not found, and yet there: a link that leads nowhere (Wine may not even list it). It goes
        // first, as the link itself.
        if (!opened.valid() && (::GetLastError() == ERROR_FILE_EXISTS || ::GetLastError() == ERROR_ALREADY_EXISTS) &&
            remove_unmarked_link(name))
            opened = open_entry(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
        if (!opened.valid()) return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!information(opened, info) || !is_lone_regular_file(opened, info) || !holds(opened, name)) return false;
    const HANDLE h = as_handle(opened.get());
    LARGE_INTEGER zero{};
    if (mode == OutputFile::Mode::truncate) {
        if (!::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) return false;
    } else if (!::SetFilePointerEx(h, zero, nullptr, FILE_END)) {
        return false;
    }
    file.file_ = std::move(opened);
    return true;
}

bool Folder::open_input(const NativeName& name, InputFile& file) const {
    file.close();
    if (!is_open() || !file.open(path_ / name, InputFile::FinalLink::refuse)) return false;
    if (holds(file.file_, name)) return true;
    file.close();
    return false;
}

bool Folder::rename(const NativeName& from, const NativeName& to) const {
    // Both names lie in this folder, which cannot move meanwhile; MoveFileExW replaces a link under
    // `to` itself, never what it points to.
    return is_open() && ::MoveFileExW((path_ / from).c_str(), (path_ / to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool Folder::remove(const NativeName& name) const {
    if (!is_open()) return false;
    const std::filesystem::path path = path_ / name;
    FileHandle entry = open_entry(path, kDeleteAccess, kShareAll, OPEN_EXISTING);
    if (entry.valid()) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!information(entry, info) || is_plain_folder(info)) return false;
        if (holds(entry, name)) return delete_on_close(entry);
        entry.close();
    } else if (!is_missing_error(::GetLastError()) || !is_listed(path)) {
        return false;
    }
    return remove_unmarked_link(name);
}

bool Folder::remove_unmarked_link(const NativeName& name) const {
    // Deleting such a name would delete what it leads to (Wine resolves it first). A file of ours
    // renamed over it replaces the link itself, and is then deleted as a file of ours. Its name ends in
    // ".part", so a run cut short here leaves a partial file, which the next run removes.
    const NativeName spare = L".remove-" + std::to_wstring(::GetCurrentThreadId()) + L"-" +
                             std::to_wstring(::GetTickCount64()) + L".part";
    {
        const FileHandle made = open_entry(path_ / spare, GENERIC_WRITE, kShareAll, CREATE_NEW);
        if (!made.valid()) return false;
    }
    const bool moved = ::MoveFileExW((path_ / spare).c_str(), (path_ / name).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    const NativeName& left = moved ? name : spare;
    const FileHandle entry = open_entry(path_ / left, kDeleteAccess, kShareAll, OPEN_EXISTING);
    const bool deleted = entry.valid() && holds(entry, left) && delete_on_close(entry);
    return moved && deleted;
}

bool Folder::remove_folder(const NativeName& name) const {
    if (!is_open()) return false;
    const FileHandle entry = open_entry(path_ / name, kDeleteAccess | FILE_LIST_DIRECTORY, kShareAll, OPEN_EXISTING);
    BY_HANDLE_FILE_INFORMATION info{};
    return entry.valid() && information(entry, info) && is_plain_folder(info) && holds(entry, name) &&
           delete_on_close(entry);
}

bool Folder::list(std::vector<DirectoryEntry>& entries) const { return is_open() && list_directory(path_, entries); }

std::optional<std::wstring> real_path(const std::filesystem::path& path) {
    // Followed where the system marks a link, as the target folder is (the scan never goes into one below it).
    const HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    return final_path(FileHandle(reinterpret_cast<std::intptr_t>(h)));
}

std::optional<std::wstring> InputFile::real_path() const { return is_open() ? final_path(file_) : std::nullopt; }

}  // namespace sync_common::platform
