#include "sync_core/sync_run.hpp"

#include "sync_core/download_job.hpp"
#include "sync_core/folder_scan.hpp"
#include "sync_core/http_client.hpp"
#include "sync_core/log_lines.hpp"
#include "sync_core/log_text.hpp"
#include "sync_core/manifest_reader.hpp"
#include "sync_core/owned_names.hpp"
#include "sync_core/path_safety.hpp"
#include "sync_core/platform.hpp"
#include "sync_core/progress_state.hpp"
#include "sync_core/rooted_path.hpp"
#include "sync_core/sync_plan.hpp"
#include "sync_core/thread_pool.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sync_common {
namespace {

void log_cannot_read_target() { log_message(L"error: the target folder cannot be read completely"); }

// The local files by path; nothing when the folder could not be read to the end (a list that lacks
// files on disk would plan wrong downloads and deletions). Where names ignore case each record comes with
// its file's id, for the plan to tell which record a path of another spelling opens. `partial_files`, when
// given, receives the partial files met on the way.
std::optional<LocalIndex> scan_target(const std::filesystem::path& target,
                                      std::vector<std::string>* partial_files = nullptr) {
    const platform::NameCase names = platform::native_name_case();
    ScanOutcome outcome;
    std::vector<std::string> partials;
    std::vector<platform::FileId> ids;
    std::vector<FileEntry> files = scan_local_files(target, outcome, partials,
                                                    names == platform::NameCase::insensitive ? &ids : nullptr);
    if (!outcome.complete) return std::nullopt;
    if (partial_files != nullptr) *partial_files = std::move(partials);
    return LocalIndex(std::move(files), std::move(ids), names);
}

class SyncRun {
public:
    SyncRun(const SyncConfig& config, const HttpEndpoint& endpoint) : config_(config), endpoint_(endpoint) {}

    void run() {
        HttpResponse manifest = http_get(endpoint_, "/manifest", config_, {}, kMaxManifestBytes);
        if (manifest.too_large) {
            log_message(L"error: manifest larger than " + std::to_wstring(kMaxManifestBytes >> 20) + L" MiB");
            return;
        }
        if (manifest.status != 200) {
            log_message(L"error: manifest failed, http status=" + std::to_wstring(manifest.status));
            return;
        }
        manifest_body_ = std::move(manifest.body);
        if (!read_server_list(manifest_body_)) return;

        log_message(L"[*]正在计算同步数据...");
        std::vector<std::string> partial_files;
        std::optional<LocalIndex> local = scan_target(config_.target, &partial_files);
        if (!local) {
            log_cannot_read_target();
            return;
        }
        const platform::NameCase names = platform::native_name_case();
        std::vector<std::size_t> downloads;
        std::vector<std::string> deletions;
        {
            // Asked only about listed paths whose own spelling the scan did not find; closed before the downloads.
            TargetLookup lookup(config_.target);
            LocalComparison comparison(server_, *local, lookup);
            deletions = comparison.deletions();
            // Partial files that no download resumes are the program's own leftovers.
            std::vector<std::string> partials = comparison.partial_deletions(partial_files);
            downloads = comparison.release_not_in_place();
            if (!partials.empty()) {
                deletions.insert(deletions.end(), partials.begin(), partials.end());
                std::sort(deletions.begin(), deletions.end());
            }
        }
        local.reset();
        log_message(L"[*]待下载资源数: " + std::to_wstring(downloads.size()) + L"个");
        log_message(L"[*]待删除资源数: " + std::to_wstring(deletions.size()) + L"个");

        // What stands where a download goes (a file where a folder must be, the files of a folder
        // where a file must be) goes first, so that a tree that changed its shape converges in one run.
        // Nothing under a listed name goes yet: it stands in the way only where the manifest lists a file
        // and a folder of one name, which cannot both be synced.
        delete_files(take_deletions_in_the_way(deletions, server_, downloads, names), false);
        begin_progress(server_, downloads);
        const bool all_in_place = run_passes(std::move(downloads)) && other_spellings_open_their_files();
        if (all_in_place && !leftover_partials_.empty()) {
            // Partial files of listed files under another spelling than the downloads' own (and those planned).
            deletions.insert(deletions.end(), leftover_partials_.begin(), leftover_partials_.end());
            std::sort(deletions.begin(), deletions.end());
            deletions.erase(std::unique(deletions.begin(), deletions.end()), deletions.end());
        }
        // Decided path by path against what the listed paths open now, after the downloads.
        delete_files(deletions, all_in_place);
        if (!all_in_place) {
            // .sync_manifest.json records a finished sync, and the window must not show 100 %. The count is the
            // last line, once the sync has ended: closing the window after it ends the program.
            end_progress_incomplete();
            if (unsynced_ > 0) log_message(L"error: " + std::to_wstring(unsynced_) + L" files could not be synced");
            return;
        }
        write_manifest_copy(manifest_body_);
        finish_progress();
        log_message(L"Success: 同步已 100% 完成！");
    }

private:
    // Reads and checks the manifest before anything local is looked at.
    bool read_server_list(const std::string& body) {
        ManifestReader reader(body);
        if (!reader.read_manifest_files(server_)) {
            log_message(L"error: bad manifest JSON");
            return false;
        }
        for (const FileEntryView entry : server_) {
            if (!is_safe_manifest_path(entry.path) ||
                !fits_below_target(config_.target.native().size(), entry.path, platform::max_path_bytes())) {
                log_message(L"error: unsafe path: " + shown_text(entry.path));
                return false;
            }
        }
        // Two jobs of one pass must never write one file; a path listed twice alike is simply one file.
        if (const std::optional<std::string> repeated = drop_repeated_entries(server_, platform::native_name_case(),
                                                                              other_spellings_)) {
            log_message(L"error: duplicate path: " + shown_text(*repeated));
            return false;
        }
        return true;
    }

    // True when the last self-check found every server entry in place; when the passes give up on files, their
    // number is left in unsynced_. `pass` holds positions in server_.
    bool run_passes(std::vector<std::size_t> pass) {
        for (int number = 1; !pass.empty(); ++number) {
            std::error_code ec;
            std::filesystem::create_directories(config_.target, ec);
            if (ec) {
                log_message(L"error: cannot create the target folder");
                return false;
            }
            run_pass(pass);
            std::this_thread::sleep_for(kSelfCheckPause);

            std::vector<std::string> partial_files;
            const std::optional<LocalIndex> local = scan_target(config_.target, &partial_files);
            if (!local) {
                log_cannot_read_target();
                return false;
            }
            TargetLookup lookup(config_.target);
            std::vector<std::size_t> missing = LocalComparison(server_, *local, lookup).release_not_in_place();
            if (missing.empty()) {
                leftover_partials_ = partial_files_of_listed(server_, partial_files, local->names());
                return true;
            }
            // Both in manifest order.
            const bool brought_any = std::any_of(pass.begin(), pass.end(), [&](std::size_t i) {
                return !std::binary_search(missing.begin(), missing.end(), i);
            });
            if (number == kMaxPasses || !brought_any) {
                // The "failed " lines of the jobs name the files; the run ends with their count.
                unsynced_ = missing.size();
                return false;
            }
            log_message(L"[*]自检发现有 " + std::to_wstring(missing.size()) + L" 个文件未完成，正在自动补齐下载...");
            pass = std::move(missing);
        }
        return true;
    }

    // Whether each path left out as another spelling of a listed one opens the same file. Where a folder on the way
    // holds both spellings it does not, and the two cannot both be synced as the one file the manifest lists.
    bool other_spellings_open_their_files() {
        if (other_spellings_.empty()) return true;
        TargetLookup lookup(config_.target);
        const std::vector<const OtherSpelling*> apart = spellings_kept_apart(other_spellings_, lookup);
        if (apart.empty()) return true;
        for (const OtherSpelling* spelling : apart)
            log_message(L"error: two spellings of one path open two files here: " + shown_text(spelling->kept) + L", " +
                        shown_text(spelling->path));
        unsynced_ = apart.size();
        return false;
    }

    // The files' jobs in list order, as many at once as there are workers. Each worker makes the next job
    // when it is free, so that a pass of a million files holds a job per worker, not a copy of every entry.
    void run_pass(const std::vector<std::size_t>& pass) const {
        const auto workers = static_cast<std::size_t>(config_.threads < 1 ? 1 : config_.threads);
        std::atomic<std::size_t> next{0};
        const auto take_jobs = [&] {
            for (std::size_t k = next++; k < pass.size(); k = next++) {
                try {
                    const DownloadTask task{server_[pass[k]].to_entry(), static_cast<std::int32_t>(k + 1), pass.size(),
                                            endpoint_, config_};
                    task();
                } catch (const std::exception&) {
                    // No memory for the entry's copy: the self-check after the pass finds the file missing.
                }
            }
        };
        // Destroying the pool runs every queued job and joins the workers, so nothing outlives the pass.
        ThreadPool pool(std::min(workers, pass.size()));
        for (std::size_t w = 0; w < std::min(workers, pass.size()); ++w) pool.enqueue(take_jobs);
    }

    // Errors of a removal are ignored: the file stays, and the sync still counts as done. Only a link that
    // stays on the path is told. A path that a listed path has the key of goes only once the run has `synced`
    // every file, and only when no listed path opens it then (DeletionGuard).
    void delete_files(const std::vector<std::string>& deletions, bool synced) const {
        if (deletions.empty()) return;
        const DeletionGuard guard(server_, platform::native_name_case());
        TargetLookup lookup(config_.target);
        for (const std::string& relative : deletions) {
            if (!guard.may_delete(relative, lookup, synced)) continue;
            const RootedPlace place = open_rooted_place(config_.target, relative, false);
            if (place.reach == platform::Folder::Reach::ok) {
                const bool link = place.folder.status(place.name).kind == platform::EntryKind::link;
                if (place.folder.remove(place.name) || !link) continue;
            } else if (place.reach != platform::Folder::Reach::link) {
                continue;
            }
            log_message(L"error: a link stands on the path, not deleted: " + shown_text(relative));
        }
    }

    // A copy that cannot be written is ignored. One that another name also reaches is set aside first,
    // so that the write can change nothing but the copy.
    void write_manifest_copy(const std::string& body) const {
        const RootedPlace place = open_rooted_place(config_.target, kManifestCopyName, false);
        if (place.reach != platform::Folder::Reach::ok) return;
        const platform::EntryStatus copy = place.folder.status(place.name);
        if (copy.kind == platform::EntryKind::link ||
            (copy.kind == platform::EntryKind::regular_file && copy.links > 1))
            (void)place.folder.remove(place.name);
        platform::OutputFile file;
        if (place.folder.open_output(place.name, platform::OutputFile::Mode::truncate, file))
            (void)file.write(body.data(), body.size());
    }

    const SyncConfig& config_;
    const HttpEndpoint& endpoint_;
    std::string manifest_body_;  // declared before server_, which views it, so that it outlives the list
    FileList server_;
    std::vector<OtherSpelling> other_spellings_;  // listed paths left out as repeats of a path in another spelling
    std::vector<std::string> leftover_partials_;  // of listed files, found by the self-check that found all in place
    std::size_t unsynced_ = 0;                    // listed files the run gave up on
};

}  // namespace

void run_sync(const SyncConfig& config, const HttpEndpoint& endpoint) {
    try {
        SyncRun(config, endpoint).run();
    } catch (const std::exception& e) {
        // Out of memory, or no worker thread could be started: the run ends with its reason in the log.
        try {
            log_message(L"error: sync stopped: " + widen_bytes(e.what()));
        } catch (const std::exception&) {}
        end_progress_incomplete();
    }
}

void connect_and_sync(const SyncOptions& options) {
    log_message(L"正在连接服务器...");
    if (!options.problem.empty()) {
        log_message(L"error: " + widen_bytes(options.problem));
        return;
    }
    const platform::NetworkSession network;
    HttpEndpoint endpoint;
    if (!parse_url(options.config.url, endpoint)) {
        log_message(L"error: only http://host:port is supported");
        return;
    }
    run_sync(options.config, endpoint);
}

}  // namespace sync_common
