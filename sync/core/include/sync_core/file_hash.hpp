#pragma once
// Digests of files: the whole-file SHA-256 and the fast hash that the folder scan compares.

#include <cstdint>
#include <filesystem>
#include <string>

namespace sync_common {

namespace platform {
class InputFile;
}

// Files up to this size are hashed whole by the fast hash.
inline constexpr std::uint64_t kFastHashWholeFileLimit = 65535;
// Bytes read from the start and from the end of a larger file.
inline constexpr std::size_t kFastHashWindow = 8192;
// Read size of a whole-file digest; memory use does not grow with the file.
inline constexpr std::size_t kFileHashChunk = 32768;

// Hex SHA-256 of the whole file; empty when the file cannot be opened. A read error ends the
// message as the end of the file would.
std::string sha256_file(const std::filesystem::path& path);

// Hex fast hash of the file: its SHA-256 when `size` is at most 65535, else the SHA-256 of its first
// and last 8192 bytes, "_" and `size` in decimal. Empty when the file cannot be opened.
std::string compute_fast_hash(const std::filesystem::path& path, std::uint64_t size);

// The same two digests of a file that the caller has already opened (reading from its current
// position for the whole-file form).
std::string sha256_open_file(platform::InputFile& file);
std::string fast_hash_open_file(platform::InputFile& file, std::uint64_t size);

}  // namespace sync_common
