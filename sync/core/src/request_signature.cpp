/*
 * Builds the pieces of a signed request: url_encode percent-escapes bytes for a URL, and
 * compute_signature hashes the secret and hwid, joined by kSignatureSeparator, into lowercase hex.
 */
#include "sync_core/request_signature.hpp"

#include "sync_core/sha256.hpp"

namespace sync_common {
namespace {

bool copied_unchanged(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

}  // namespace

// Letters, digits, '-', '.', '_', '~' and '/' pass through, and every other byte becomes '%' and
// two uppercase hex digits, so a space gives "%20"; the reserve covers that worst case.
std::string url_encode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (copied_unchanged(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0f]);
        }
    }
    return out;
}

std::string compute_signature(std::string_view secret, std::string_view hwid) {
    std::string message;
    message.reserve(secret.size() + 1 + hwid.size());
    message.append(secret);
    message.push_back(kSignatureSeparator);
    message.append(hwid);
    return sha256_hex(sha256_bytes(message));
}

}  // namespace sync_common
