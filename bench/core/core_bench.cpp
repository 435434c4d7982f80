// Throughput of the text cleaning every piece of outside text goes through,
// and the cost of one atomic, flushed store write.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/files.hpp"
#include "core/text.hpp"

using namespace pellora::core;

static void BM_SanitizeText(benchmark::State& state) {
    std::string text;
    while (text.size() < 64 * 1024) text += "Plain words, café ✓ 😀\ttab\r\nline\x07 ";
    for (auto _ : state) benchmark::DoNotOptimize(sanitize_text(text, Newlines::Keep));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SanitizeText);

static void BM_WriteFileAtomic(benchmark::State& state) {
    auto folder = std::filesystem::temp_directory_path() / "pellora-bench-atomic";
    std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(write_file_atomic(folder / "store.json", bytes));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WriteFileAtomic)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
