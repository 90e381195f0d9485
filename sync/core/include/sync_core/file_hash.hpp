#pragma once
// Digests of files: the whole-file SHA-256 that a download is checked by and the fast hash that the
// folder scan compares. Both read a file that the caller has opened, and the program opens none through a
// link: the download job reaches its partial file through the target folder's handles, and the scan
// refuses a link where it listed a file. (Tests and benchmark tools hash by path with a helper of their
// own.)

#include <cstddef>
#include <cstdint>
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

// Hex SHA-256 of the open file, read from its current position to its end. A read error ends the
// message as the end of the file would.
std::string sha256_open_file(platform::InputFile& file);

// Hex fast hash of the open file: its SHA-256 when `size` is at most 65535, else the SHA-256 of its
// first and last 8192 bytes, "_" and `size` in decimal.
std::string fast_hash_open_file(platform::InputFile& file, std::uint64_t size);

}  // namespace sync_common
