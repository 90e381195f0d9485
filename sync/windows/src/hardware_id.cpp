/*
 * Reads the MachineGuid registry value as the hardware id and falls back to fixed strings when the
 * key or value cannot be read or an exception escapes. RegistryKey closes whichever key was opened
 * when read_machine_guid returns. trim_registry_text strips the terminating NUL and any white
 * space the stored text carries.
 */
#include "hardware_id.hpp"

#include "sync_core/windows_headers.hpp"

#include <algorithm>
#include <exception>
#include <vector>

namespace sync_windows {
namespace {

constexpr char kCryptographyKey[] = "SOFTWARE\\Microsoft\\Cryptography";
constexpr char kMachineGuidValue[] = "MachineGuid";
constexpr DWORD kValueBufferBytes = 65536;

class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() {
        if (key_ != nullptr) ::RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    bool open(HKEY root, const char* path, REGSAM access) {
        return ::RegOpenKeyExA(root, path, 0, access, &key_) == ERROR_SUCCESS;
    }
    [[nodiscard]] HKEY get() const noexcept { return key_; }

private:
    HKEY key_ = nullptr;
};

// NUL and the six C-locale white-space characters are the only bytes dropped from the end; a
// REG_SZ value read with RegQueryValueExA ends in its NUL.
bool is_trailing_junk(char c) {
    return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string read_machine_guid() {
    RegistryKey key;
    // A 32-bit view would be redirected to a key without the value, so ask for the 64-bit one first.
    if (!key.open(HKEY_LOCAL_MACHINE, kCryptographyKey, KEY_READ | KEY_WOW64_64KEY) &&
        !key.open(HKEY_LOCAL_MACHINE, kCryptographyKey, KEY_READ))
        return std::string(kHardwareIdFallback);

    // size is in and out: the buffer's capacity on the way in, the bytes written on the way out. A
    // larger value makes the call fail, which yields the fallback. No type is asked for, so any
    // value type is read as raw bytes.
    std::vector<unsigned char> buffer(kValueBufferBytes, 0);
    DWORD size = kValueBufferBytes;
    if (::RegQueryValueExA(key.get(), kMachineGuidValue, nullptr, nullptr, buffer.data(), &size) != ERROR_SUCCESS)
        return std::string(kHardwareIdFallback);
    // For example, 36 characters plus their NUL give size 37; the NUL is then removed by
    // trim_registry_text.
    const std::size_t length = std::min<std::size_t>(size, kValueBufferBytes - 1);
    return trim_registry_text(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)));
}

}  // namespace

std::string trim_registry_text(std::string text) {
    while (!text.empty() && is_trailing_junk(text.back())) text.pop_back();
    return text;
}

// Allocation of the buffer or the strings can throw, for example std::bad_alloc; that becomes
// kHardwareIdError instead of leaving the function.
std::string read_hardware_id() {
    try {
        return read_machine_guid();
    } catch (const std::exception&) {
        return std::string(kHardwareIdError);
    }
}

}  // namespace sync_windows
