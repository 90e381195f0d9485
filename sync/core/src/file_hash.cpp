#include "sync_core/file_hash.hpp"

#include "sync_core/platform.hpp"
#include "sync_core/sha256.hpp"

#include <array>
#include <memory>

namespace sync_common {

std::string sha256_open_file(platform::InputFile& file) {
    Sha256Context ctx;
    sha256_init(ctx);
    // Heap buffer: pool workers hash on their own stacks, which need not be generous. Left uninitialised:
    // only the bytes a read delivered are hashed, and a scan hashes many small files.
    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(kFileHashChunk);
    for (;;) {
        const std::size_t got = file.read(buffer.get(), kFileHashChunk);
        sha256_update(ctx, buffer.get(), got);
        if (got < kFileHashChunk) break;
    }
    return sha256_hex(sha256_final(ctx));
}

std::string fast_hash_open_file(platform::InputFile& file, std::uint64_t size) {
    if (size <= kFastHashWholeFileLimit) return sha256_open_file(file);

    std::array<std::byte, kFastHashWindow> head{};
    std::array<std::byte, kFastHashWindow> tail{};
    const std::size_t head_count = file.read(head.data(), head.size());
    std::size_t tail_count = 0;
    if (file.seek_from_end(kFastHashWindow)) tail_count = file.read(tail.data(), tail.size());

    const std::string size_text = std::to_string(size);
    Sha256Context ctx;
    sha256_init(ctx);
    sha256_update(ctx, head.data(), head_count);
    sha256_update(ctx, tail.data(), tail_count);
    sha256_update(ctx, "_", 1);
    sha256_update(ctx, size_text.data(), size_text.size());
    return sha256_hex(sha256_final(ctx));
}

}  // namespace sync_common
