#include "sync_core/download_job.hpp"

#include "sync_core/file_hash.hpp"
#include "sync_core/http_client.hpp"
#include "sync_core/log_lines.hpp"
#include "sync_core/log_text.hpp"
#include "sync_core/owned_names.hpp"
#include "sync_core/platform.hpp"
#include "sync_core/progress_state.hpp"
#include "sync_core/request_signature.hpp"
#include "sync_core/rooted_path.hpp"

#include <filesystem>
#include <optional>
#include <thread>

namespace sync_common {
namespace {

using Reach = platform::Folder::Reach;

enum class Outcome {
    done,     // the destination holds the verified file
    failed,   // worth another attempt
    refused,  // the file cannot be written safely; another attempt would meet the same
};

// One attempt at one file. Every act on disk goes through the destination's folder, held open from
// the target down (see rooted_path.hpp); every failure sets the file's progress back to 0.
class Attempt final : private ResponseSink {
public:
    Attempt(const HttpEndpoint& endpoint, const SyncConfig& config, const FileEntry& entry,
            const std::filesystem::path& target)
        : endpoint_(endpoint), config_(config), entry_(entry), target_(target) {}

    Outcome run() {
        // A path ending in '/' names a folder, not a file that could be downloaded.
        if (entry_.path.ends_with('/')) return refuse(L"the path names no file here");
        place_ = open_rooted_place(target_, entry_.path, true);
        switch (place_.reach) {
        case Reach::ok: break;
        case Reach::link: return refuse(L"a link stands on the path");
        case Reach::not_folder: return refuse(L"a file stands on the path");
        default: log_message(L"error: cannot create the folder of " + shown_text(entry_.path)); return fail();
        }
        part_name_ = place_.name + std::filesystem::path(kPartialSuffix).native();

        const std::optional<std::uint64_t> offset = resume_offset();
        if (!offset) return fail();
        offset_ = *offset;
        update_file_progress(entry_.path, offset_);

        const ExchangeEnd end = http_exchange(endpoint_, build_file_request(endpoint_, config_, entry_.path, offset_),
                                              *this);
        file_.close();
        if (end != ExchangeEnd::closed) {
            // A resumed attempt needs the range it asked for: the next one starts afresh.
            if (wrong_status_ && offset_ > 0) (void)place_.folder.remove(part_name_);
            return fail();
        }
        return verify_and_move();
    }

private:
    // The size of a partial file of ours to resume from. A partial file that could be someone else's
    // (a link, or a file with more than one name) or that is longer than the entry is set aside: its
    // name is removed and the download starts afresh. Nothing when the name cannot be cleared.
    std::optional<std::uint64_t> resume_offset() const {
        const platform::EntryStatus part = place_.folder.status(part_name_);
        switch (part.kind) {
        case platform::EntryKind::missing: return 0;
        case platform::EntryKind::regular_file:
            if (part.links == 1 && part.size <= entry_.size) return part.size;
            [[fallthrough]];
        case platform::EntryKind::link:
            if (place_.folder.remove(part_name_)) return 0;
            return std::nullopt;
        case platform::EntryKind::directory:
            // A folder under the partial file's name, left by the tree's old shape: it goes when it
            // holds nothing but folders and partial files, as one where the file itself goes.
            if (remove_leftover_folder(target_, entry_.path + std::string(kPartialSuffix))) return 0;
            return std::nullopt;
        default: return std::nullopt;  // a device or the like under the partial file's name
        }
    }

    bool on_status(std::int32_t status) override {
        const bool resuming = offset_ > 0;
        if (status != (resuming ? 206 : 200)) {
            wrong_status_ = true;
            return false;
        }
        return place_.folder.open_output(part_name_,
                                         resuming ? platform::OutputFile::Mode::append
                                                  : platform::OutputFile::Mode::truncate,
                                         file_);
    }

    // False on a write error, and as soon as the part has grown past the entry's size: a server
    // sending more than the file holds must not fill the disk. Such a part is longer than the entry,
    // and the next attempt removes it.
    bool on_body(const char* data, std::size_t size) override {
        if (!file_.write(data, size)) return false;
        offset_ += size;
        update_file_progress(entry_.path, offset_);
        return offset_ <= entry_.size;
    }

    Outcome verify_and_move() {
        // The size on disk as the file is opened for its digest (a part that cannot be opened has no
        // size to read, and fails the digest anyway).
        platform::InputFile written;
        const bool opened = place_.folder.open_input(part_name_, written);
        const std::optional<std::uint64_t> size = opened ? written.size() : std::nullopt;
        if (size ? *size != entry_.size : entry_.size != 0) return fail();
        if (!opened || sha256_open_file(written) != entry_.sha256) return fail();
        written.close();

        if (!place_.folder.rename(part_name_, place_.name)) {
            // A folder left where the file goes (by deletions, or by an interrupted run) holding nothing
            // but folders and partial files is the tree's old shape: it goes. Anything else in it stays.
            const platform::EntryKind kind = place_.folder.status(place_.name).kind;
            if (kind == platform::EntryKind::directory) {
                if (!remove_leftover_folder(target_, entry_.path))
                    return refuse(L"a folder that is not empty stands on the path");
            } else if (!place_.folder.remove(place_.name) && kind == platform::EntryKind::link) {
                // A link that neither the rename nor a removal replaces (under Wine, a Unix link to a
                // folder): the file cannot go here, and its partial file would only be fetched again.
                (void)place_.folder.remove(part_name_);
                return refuse(L"a link stands on the path");
            }
            if (!place_.folder.rename(part_name_, place_.name)) return fail();
        }
        update_file_progress(entry_.path, entry_.size);
        return Outcome::done;
    }

    Outcome fail() const {
        update_file_progress(entry_.path, 0);
        return Outcome::failed;
    }

    Outcome refuse(std::wstring_view reason) const {
        log_message(L"error: " + std::wstring(reason) + L", not downloaded: " + shown_text(entry_.path));
        update_file_progress(entry_.path, 0);
        return Outcome::refused;
    }

    const HttpEndpoint& endpoint_;
    const SyncConfig& config_;
    const FileEntry& entry_;
    const std::filesystem::path& target_;
    RootedPlace place_;
    platform::NativeName part_name_;
    platform::OutputFile file_;
    std::uint64_t offset_ = 0;
    bool wrong_status_ = false;
};

}  // namespace

void DownloadTask::operator()() const { run_download_task(*this); }

std::string build_file_request(const HttpEndpoint& endpoint, const SyncConfig& config, std::string_view path,
                               std::uint64_t offset) {
    const std::string target = "/file?path=" + url_encode(path);
    if (offset == 0) return build_request(endpoint, target, config);
    return build_request(endpoint, target, config, "Range: bytes=" + std::to_string(offset) + "-\r\n");
}

void run_download_task(const DownloadTask& task) {
    const FileEntry& entry = task.entry;
    try {
        const std::wstring shown = shown_text(entry.path);
        const auto count = static_cast<std::int32_t>(task.total);
        log_progress(shown, kStatusDownloading, task.index, count);
        const std::int32_t retries = task.config.retries;
        for (std::int32_t attempt = 1; attempt <= retries; ++attempt) {
            const Outcome outcome = Attempt(task.endpoint, task.config, entry, task.config.target).run();
            if (outcome == Outcome::done) {
                log_progress(shown, kStatusOk, task.index, count);
                return;
            }
            if (outcome == Outcome::refused) {
                log_progress(shown, kStatusFailed, task.index, count);
                return;
            }
            log_message(L"retry " + std::to_wstring(attempt) + L"/" + std::to_wstring(retries) + L" " + shown);
            std::this_thread::sleep_for(kRetryPauseStep * attempt);
        }
        log_message(L"failed " + shown);
        log_progress(shown, kStatusFailed, task.index, count);
    } catch (const std::exception&) {
        // Out of memory, or a file-system error that escaped its check: the self-check after the pass
        // finds the file missing. Nothing may leave the job.
        try {
            update_file_progress(entry.path, 0);
            log_message(L"error: download stopped: " + shown_text(entry.path));
        } catch (const std::exception&) {}
    }
}

}  // namespace sync_common
