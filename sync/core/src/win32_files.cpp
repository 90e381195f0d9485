// Windows files of the platform layer: HANDLEs read and written whole.

#include "sync_core/platform.hpp"
#include "win32_handle.hpp"

namespace sync_common::platform {

bool InputFile::open(const std::filesystem::path& path, FinalLink final_link) {
    close();
    const bool refuse_link = final_link == FinalLink::refuse;
    DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN;
    // In refuse mode a final link is opened as itself, so the attribute check below sees the
    // reparse point instead of its target.
    if (refuse_link) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // The handle is stored before the checks so that close() releases it when the entry is
    // rejected.
    file_ = FileHandle(reinterpret_cast<std::intptr_t>(h));
    if (refuse_link) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            close();
            return false;
        }
        // id_ is set only in refuse mode, from the information already read.
        id_ = id_of(info);
    }
    LARGE_INTEGER size{};
    // If the size query fails, open still succeeds and size_ is not set here.
    if (::GetFileSizeEx(h, &size)) size_ = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

void FileHandle::close_native(std::intptr_t handle) noexcept { ::CloseHandle(as_handle(handle)); }

std::size_t InputFile::read(std::byte* data, std::size_t size) {
    std::size_t done = 0;
    while (is_open() && done < size) {
        const std::size_t want = size - done;
        // Each call asks for at most 2^30 bytes so the count fits a DWORD; a 3 GiB request takes
        // at least three reads.
        const DWORD chunk = want > 0x40000000u ? 0x40000000u : static_cast<DWORD>(want);
        DWORD got = 0;
        // A zero-byte read means end of file; it and any error end the loop, so fewer than size
        // bytes may be returned.
        if (!::ReadFile(as_handle(file_.get()), data + done, chunk, &got, nullptr) || got == 0) break;
        done += got;
    }
    return done;
}

bool InputFile::seek_from_end(std::uint64_t back) {
    if (!is_open()) return false;
    LARGE_INTEGER distance{};
    // A negative distance from FILE_END moves back: back 16 on a 100-byte file leaves the position
    // at 84.
    distance.QuadPart = -static_cast<LONGLONG>(back);
    return ::SetFilePointerEx(as_handle(file_.get()), distance, nullptr, FILE_END) != 0;
}

bool OutputFile::write(const char* data, std::size_t size) {
    while (is_open() && size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        // A call that writes nothing counts as failure, so the loop cannot spin forever.
        if (!::WriteFile(as_handle(file_.get()), data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return is_open();
}

std::optional<std::uint64_t> file_size(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    // High 1 and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace sync_common::platform
