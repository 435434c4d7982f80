// What the policy's look through a tainted walk costs as root (files only
// root may read with other names, before grep -r or rg runs), on a session of
// 50,000 files in 500 folders; beside it, a plain listing of the same tree
// (find's own walk) for scale. The figures go in the report of the change
// that looks, and decide whether it looks at all.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "sessions/policy/linked_files.hpp"

namespace fs = std::filesystem;
using namespace pellora::sessions;

namespace {

struct Tree {
    fs::path top;

    Tree() {
        std::string pattern = (fs::temp_directory_path() / "pellora-walk-bench-XXXXXX").string();
        top = ::mkdtemp(pattern.data());
        for (int a = 0; a < 50; ++a)
            for (int b = 0; b < 10; ++b) {
                fs::path folder = top / ("p" + std::to_string(a)) / ("q" + std::to_string(b));
                fs::create_directories(folder);
                for (int f = 0; f < 100; ++f) std::ofstream(folder / ("f" + std::to_string(f) + ".js")) << "x\n";
            }
    }
    ~Tree() { fs::remove_all(top); }
};

Tree& tree() {
    static Tree t;
    return t;
}

// The tree is made once, before the first timing.
void BM_LookThroughFiftyThousandFiles(benchmark::State& state) {
    const fs::path& top = tree().top;
    for (auto _ : state) {
        auto found = root_only_links_below(top, 200'000);
        benchmark::DoNotOptimize(found);
        if (found != LinkedWalk::None) state.SkipWithError("the walk found what isn't there");
    }
}
BENCHMARK(BM_LookThroughFiftyThousandFiles)->Unit(benchmark::kMillisecond);

void BM_FindListsFiftyThousandFiles(benchmark::State& state) {
    const std::string command = "find '" + tree().top.string() + "' -type f > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
}
BENCHMARK(BM_FindListsFiftyThousandFiles)->Unit(benchmark::kMillisecond);

void BM_GrepWalksFiftyThousandFiles(benchmark::State& state) {
    const std::string command = "grep -rq nothing-here '" + tree().top.string() + "'";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_GrepWalksFiftyThousandFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
