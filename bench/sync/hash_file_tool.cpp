// Prints the whole-file SHA-256 of each argument, as sha256sum does, for timing against it.
#include "path_hash.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string hex = sync_test::sha256_file(argv[i]);
        if (hex.empty()) status = 1;
        std::printf("%s  %s\n", hex.c_str(), argv[i]);
    }
    return status;
}
