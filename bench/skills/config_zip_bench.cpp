// check_config_zip over two archives held in memory: one just under the
// 100 MiB archive cap (incompressible skill files) and a bomb whose one
// shared file unpacks to 256 MiB of zeros, past the 200 MiB cap. Prints MB/s
// of archive bytes and the peak memory the check added on top of the
// archive itself, which the caps bound (each entry is read at most to its
// cap plus one byte).
//
//   pellora_skills_bench            builds both archives in a temporary folder
//
// Each measured check runs in a fresh child of this program, so its peak
// memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "skills/config_zip.hpp"
#include "skills/zip_writer.hpp"

using namespace pellora::skills;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

std::size_t resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

std::string noise(std::size_t size, std::mt19937_64& random) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        std::uint64_t word = random();
        std::memcpy(out.data() + i, &word, 8);
    }
    return out;
}

std::string skill_md(const std::string& name) {
    return "---\nname: " + name + "\ndescription: Bench skill " + name + ".\n---\n\nSteps.\n";
}

// Five skills of 19 MiB each (under the 20 MiB skill cap), stored nearly as
// they are since random bytes don't deflate: about 95 MiB of archive.
std::vector<ZipEntry> large_archive() {
    std::mt19937_64 random(11);
    std::vector<ZipEntry> entries{{"pellora-config.json", R"({"format": "pellora-agent-config", "kind": "project", "version": 1})"}};
    for (int s = 0; s < 5; ++s) {
        std::string name = "skill-" + std::to_string(s);
        entries.push_back({"skills/" + name + "/SKILL.md", skill_md(name)});
        for (int f = 0; f < 19; ++f) entries.push_back({"skills/" + name + "/data/" + std::to_string(f) + ".bin", noise(kMiB, random)});
    }
    return entries;
}

std::vector<ZipEntry> bomb_archive() {
    return {{"pellora-config.json", R"({"format": "pellora-agent-config", "kind": "project", "sharedFiles": 1, "version": 1})"},
            {"shared/zeros.bin", std::string(256 * kMiB, '\0')}};
}

int measure(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t before = resident_kib();
    auto started = std::chrono::steady_clock::now();
    auto checked = check_config_zip(bytes);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double added_mib = (static_cast<double>(usage.ru_maxrss) - static_cast<double>(before)) / 1024.0;
    std::string verdict = checked ? "accepted, " + std::to_string(checked->bytes / kMiB) + " MiB unpacked"
                                  : "refused: " + zip_refusal_text(checked.error().front());
    std::printf("%-6s %6.1f MiB archive: %.3f s, %.1f MB/s, peak memory +%.0f MiB over the archive (%s)\n",
                fs::path(path).stem().c_str(), static_cast<double>(bytes.size()) / kMiB, seconds,
                static_cast<double>(bytes.size()) / seconds / 1e6, added_mib, verdict.c_str());
    return 0;
}

bool write_file(const fs::path& path, const std::vector<ZipEntry>& entries) {
    auto zip = write_zip(entries);
    if (!zip) {
        std::fprintf(stderr, "zip: %s\n", zip.error().c_str());
        return false;
    }
    std::ofstream(path, std::ios::binary).write(zip->data(), static_cast<std::streamsize>(zip->size()));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--measure") == 0) return measure(argv[2]);

    char folder_template[] = "/tmp/pellora-skills-bench-XXXXXX";
    if (!mkdtemp(folder_template)) return 1;
    fs::path folder = folder_template;
    fs::path large = folder / "large.zip", bomb = folder / "bomb.zip";
    int result = write_file(large, large_archive()) && write_file(bomb, bomb_archive()) ? 0 : 1;
    for (const fs::path& archive : {large, bomb}) {
        for (int run = 0; run < 3 && result == 0; ++run) {
            pid_t child = fork();
            if (child == 0) {
                execl("/proc/self/exe", argv[0], "--measure", archive.c_str(), nullptr);
                _exit(127);
            }
            int status = 0;
            waitpid(child, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result = 1;
        }
    }
    fs::remove_all(folder);
    return result;
}
