#pragma once
// What every request to the sync server carries besides its path: the percent-encoded hardware id and
// the signature made from the shared secret.

#include <string>
#include <string_view>

namespace sync_common {

// Joins secret and hardware id in the signed message; the sync server uses the same character.
inline constexpr char kSignatureSeparator = ':';

// Percent-encodes a query value: A-Z a-z 0-9 - . _ ~ / stay, every other byte becomes %XX (upper case).
std::string url_encode(std::string_view bytes);

// Lower-case hex SHA-256 of secret, separator, hardware id.
std::string compute_signature(std::string_view secret, std::string_view hwid);

}  // namespace sync_common
