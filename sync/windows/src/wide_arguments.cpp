/*
 * Converts each wide argument to UTF-8 and hands the resulting byte strings to read_sync_options
 * as an ordinary argv, remembering the first argument that failed to convert.
 */
#include "wide_arguments.hpp"

#include "sync_core/platform.hpp"

#include <optional>
#include <string>
#include <vector>

namespace sync_windows {

sync_common::SyncOptions read_wide_options(int argc, const wchar_t* const* argv) {
    // args[0], the program's name, stays empty: the options never read it.
    std::vector<std::string> args(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    int refused = 0;  // the first argument that is not valid UTF-16
    for (int i = 1; i < argc; ++i) {
        std::optional<std::string> arg = sync_common::platform::utf16_to_utf8(argv[i] != nullptr ? argv[i] : L"");
        if (arg) {
            args[static_cast<std::size_t>(i)] = std::move(*arg);
        } else if (refused == 0) {
            // Only the first bad index is kept: if arguments 2 and 4 both fail, the problem names
            // argument 2; each failed argument stays an empty string.
            refused = i;
        }
    }
    // These point into args, which must stay alive until read_sync_options returns.
    std::vector<const char*> pointers;
    pointers.reserve(args.size());
    for (const std::string& arg : args) pointers.push_back(arg.c_str());
    sync_common::SyncOptions options = sync_common::read_sync_options(static_cast<int>(pointers.size()),
                                                                      pointers.data());
    // Replaces any problem read_sync_options set, such as a missing --url.
    if (refused != 0) options.problem = "argument " + std::to_string(refused) + " is not valid UTF-16 text";
    return options;
}

}  // namespace sync_windows
