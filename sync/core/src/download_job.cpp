#include "sync_core/download_job.hpp"

#include "sync_core/file_hash.hpp"
#include "sync_core/folder_scan.hpp"
#include "sync_core/http_client.hpp"
#include "sync_core/http_head.hpp"
#include "sync_core/link_guard.hpp"
#include "sync_core/platform.hpp"
#include "sync_core/progress_state.hpp"
#include "sync_core/request_signature.hpp"
#include "sync_core/ui_state.hpp"

#include <memory>
#include <optional>
#include <thread>

namespace sync_common {
namespace {

constexpr std::wstring_view kNotDownloaded = L"not downloaded";

enum class Outcome {
    done,     // the destination holds the verified file
    failed,   // worth another attempt
    refused,  // the file cannot be written safely; another attempt would meet the same
};

// One attempt at one file. Every failure sets the file's progress back to 0.
class Attempt {
public:
    Attempt(const HttpEndpoint& endpoint, const SyncConfig& config, const FileEntry& entry,
            const std::filesystem::path& target)
        : endpoint_(endpoint), config_(config), entry_(entry), target_(target) {}

    Outcome run() {
        // A path ending in '/' names a folder, not a file that could be downloaded.
        const std::optional<std::filesystem::path> relative =
            entry_.path.ends_with('/') ? std::nullopt : platform::utf8_to_path(entry_.path);
        if (!relative) {
            log_message(L"error: the path names no file here, not downloaded: " + widen_bytes(entry_.path));
            return Outcome::refused;
        }
        dest_ = target_ / *relative;
        part_ = dest_;
        part_ += kPartialSuffix;
        part_relative_ = entry_.path + std::string(kPartialSuffix);

        if (!guard_both()) return Outcome::refused;
        std::error_code ec;
        std::filesystem::create_directories(dest_.parent_path(), ec);
        if (ec) {
            log_message(L"error: cannot create the folder of " + widen_bytes(entry_.path));
            return fail();
        }

        offset_ = platform::file_size(part_).value_or(0);
        if (offset_ > entry_.size) {
            if (!remove_part()) return Outcome::refused;
            offset_ = 0;
        }
        update_file_progress(entry_.path, offset_);
        return transfer_and_install();
    }

private:
    Outcome transfer_and_install() {
        platform::Socket socket = http_connect(endpoint_, endpoint_.port);
        if (!socket.valid() || !send_all(socket, build_file_request(endpoint_, config_, entry_.path, offset_)))
            return fail();
        std::string head;
        std::string rest;
        HttpResponse response;
        if (!read_http_head(socket, head, rest) || !parse_http_head(head, response)) return fail();

        // A resumed attempt needs the range it asked for; anything else would be appended wrongly.
        const bool resuming = offset_ > 0;
        if (resuming && response.status != 206) return remove_part() ? fail() : refused();
        if (!resuming && response.status != 200) return fail();

        if (!guard(part_relative_)) return refused();
        platform::OutputFile file;
        if (!file.open(part_, resuming ? platform::OutputFile::Mode::append : platform::OutputFile::Mode::truncate))
            return fail();
        if (!append(file, rest.data(), rest.size())) return fail();
        const auto buffer = std::make_unique_for_overwrite<char[]>(kHttpChunk);
        for (;;) {
            const platform::IoResult r = platform::receive_some(socket, buffer.get(), kHttpChunk);
            if (r.status != platform::IoStatus::ok) break;  // the server closed, or the connection ended
            if (!append(file, buffer.get(), r.bytes)) return fail();
        }
        socket.close();
        file.close();
        return verify_and_move();
    }

    // Writes a piece of the body. False on a write error, and as soon as the part has grown past the
    // entry's size: a server sending more than the file holds must not fill the disk. Such a part is
    // longer than the entry, and the next attempt removes it.
    bool append(platform::OutputFile& file, const char* data, std::size_t size) {
        if (size == 0) return true;
        if (!file.write(data, size)) return false;
        offset_ += size;
        update_file_progress(entry_.path, offset_);
        return offset_ <= entry_.size;
    }

    Outcome verify_and_move() {
        // The size on disk as the file is opened for its digest (a part that cannot be opened has no
        // size to read, and fails the digest anyway).
        platform::InputFile written;
        const bool opened = written.open(part_, true);
        const std::optional<std::uint64_t> size = opened ? written.size() : std::nullopt;
        if (size ? *size != entry_.size : entry_.size != 0) return fail();
        if (!opened || sha256_open_file(written) != entry_.sha256) return fail();
        written.close();

        if (!guard_both()) return refused();
        if (!platform::move_replace(part_, dest_)) {
            std::error_code ec;
            std::filesystem::remove(dest_, ec);
            if (!platform::move_replace(part_, dest_)) return fail();
        }
        update_file_progress(entry_.path, entry_.size);
        return Outcome::done;
    }

    bool guard(std::string_view relative) const { return guard_against_links(target_, relative, kNotDownloaded); }

    // The part first, then the destination beside it.
    bool guard_both() const { return guard_against_links(target_, part_relative_, entry_.path, kNotDownloaded); }

    bool remove_part() const {
        if (!guard(part_relative_)) return false;
        std::error_code ec;
        std::filesystem::remove(part_, ec);  // a part that cannot be removed fails the check of the next attempt
        return true;
    }

    Outcome fail() const {
        update_file_progress(entry_.path, 0);
        return Outcome::failed;
    }

    Outcome refused() const {
        update_file_progress(entry_.path, 0);
        return Outcome::refused;
    }

    const HttpEndpoint& endpoint_;
    const SyncConfig& config_;
    const FileEntry& entry_;
    const std::filesystem::path& target_;
    std::filesystem::path dest_;
    std::filesystem::path part_;
    std::string part_relative_;
    std::uint64_t offset_ = 0;
};

}  // namespace

void DownloadTask::operator()() const { run_download_task(*this); }

std::string build_file_request(const HttpEndpoint& endpoint, const SyncConfig& config, std::string_view path,
                               std::uint64_t offset) {
    std::string text;
    text.reserve(256 + endpoint.base_path.size() + 3 * path.size() + config.hwid.size());
    text.append("GET ").append(endpoint.base_path).append("/file?path=").append(url_encode(path));
    text.append(" HTTP/1.1\r\n");
    text.append("Host: ").append(endpoint.host).append("\r\n");
    text.append("X-Sync-HWID: ").append(config.hwid).append("\r\n");
    text.append("X-Sync-Signature: ").append(compute_signature(config.secret, config.hwid)).append("\r\n");
    if (offset > 0) text.append("Range: bytes=").append(std::to_string(offset)).append("-\r\n");
    text.append("Connection: close\r\n\r\n");
    return text;
}

bool download_file(const HttpEndpoint& endpoint, const SyncConfig& config, const FileEntry& entry,
                   const std::filesystem::path& target) {
    return Attempt(endpoint, config, entry, target).run() == Outcome::done;
}

void run_download_task(const DownloadTask& task) {
    const FileEntry& entry = task.entry;
    try {
        const std::wstring wpath = widen_bytes(entry.path);
        const auto count = static_cast<std::int32_t>(task.total);
        log_progress(wpath, kStatusDownloading, task.index, count);
        const std::int32_t retries = task.config.retries;
        for (std::int32_t attempt = 1; attempt <= retries; ++attempt) {
            const Outcome outcome = Attempt(task.endpoint, task.config, entry, task.config.target).run();
            if (outcome == Outcome::done) {
                log_progress(wpath, kStatusOk, task.index, count);
                return;
            }
            if (outcome == Outcome::refused) {
                log_progress(wpath, kStatusFailed, task.index, count);
                return;
            }
            log_message(L"retry " + std::to_wstring(attempt) + L"/" + std::to_wstring(retries) + L" " + wpath);
            std::this_thread::sleep_for(kRetryPauseStep * attempt);
        }
        log_message(L"failed " + wpath);
        log_progress(wpath, kStatusFailed, task.index, count);
    } catch (const std::exception&) {
        // Out of memory, or a file-system error that escaped its check: the self-check after the pass
        // finds the file missing. Nothing may leave the job.
        try {
            update_file_progress(entry.path, 0);
            log_message(L"error: download stopped: " + widen_bytes(entry.path));
        } catch (const std::exception&) {
        }
    }
}

}  // namespace sync_common
