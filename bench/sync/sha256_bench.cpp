/*
 * Times SHA-256 with Google Benchmark, portable compression against the SHA-extension one, on
 * inputs of 64 bytes, 16 KiB and 1 MiB of 'x', plus one request signature per iteration; the
 * SHA-extension cases are skipped with an error on CPUs that lack the extensions.
 */
#include "sync_core/detail/sha256_backend.hpp"
#include "sync_core/request_signature.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace sync_common;

void run(benchmark::State& state, detail::Sha256Compress compress) {
    const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(detail::sha256_bytes_with(compress, data));
    // Reporting the bytes hashed lets the results show as throughput, comparable across input
    // sizes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Sha256Portable(benchmark::State& state) { run(state, &detail::sha256_compress_portable); }

void BM_Sha256Shani(benchmark::State& state) {
    if (!detail::sha256_shani_supported()) {
        state.SkipWithError("no SHA extensions");
        return;
    }
    run(state, &detail::sha256_compress_shani);
}

void BM_Signature(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(compute_signature("abc-defgh", "0f3c9a1e-5b7d-4e2a-9c11-8d2f6a7b3e10"));
}

BENCHMARK(BM_Sha256Portable)->Arg(64)->Arg(16384)->Arg(1 << 20);
BENCHMARK(BM_Sha256Shani)->Arg(64)->Arg(16384)->Arg(1 << 20);
BENCHMARK(BM_Signature);

}  // namespace
