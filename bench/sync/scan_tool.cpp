// Scans a folder as the sync run does and prints the file count and a digest over the list, so a run
// cannot be optimised away and two runs can be compared.
#include "sync_core/folder_scan.hpp"
#include "sync_core/sha256.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    sync_common::ScanOutcome outcome;
    const auto files = sync_common::scan_local_files(argv[1], outcome);
    sync_common::Sha256Context ctx;
    sync_common::sha256_init(ctx);
    for (const auto& f : files) {
        sync_common::sha256_update(ctx, f.path.data(), f.path.size());
        sync_common::sha256_update(ctx, f.fast_hash.data(), f.fast_hash.size());
    }
    std::printf("%zu files%s, list digest %s\n", files.size(), outcome.complete ? "" : " (incomplete)",
                sync_common::sha256_hex(sync_common::sha256_final(ctx)).c_str());
    return outcome.complete ? 0 : 1;
}
