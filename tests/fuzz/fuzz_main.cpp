// Feeds every file named on the command line (folders: every file inside,
// in name order) to the harness once, the way a fuzzer replays a corpus.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Replays stored inputs through the linked-in fuzz harness, without a fuzzing engine. Arguments
// are expanded into files, and each file is read whole and passed on once. An unreadable file is
// counted as a failure while the rest still run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int feed(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
    }
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int failures = 0, fed = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path path(argv[i]);
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
                if (entry.is_regular_file()) files.push_back(entry.path());
            // Directory iteration has no specified order, so sorting makes runs repeatable.
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(path);
        }
        for (const auto& file : files) {
            failures += feed(file);
            ++fed;
        }
    }
    std::printf("replayed %d inputs\n", fed);
    // Replaying nothing is a failure too, so an empty corpus folder can't pass unnoticed.
    return failures == 0 && fed > 0 ? 0 : 1;
}
