// An agent's proposal manifest: the bytes become proposal.json of a folder
// beside a few content files, over a plain site folder with one file. The
// check must always answer (problems never empty), accept only files that
// pass both path rules, and write nothing anywhere.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "visibility/proposal_check.hpp"
#include "visibility/proposal_paths.hpp"

namespace fs = std::filesystem;
using namespace pellora::visibility;

namespace {

void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every entry under the folder with its size: what "nothing written" compares.
std::vector<std::string> listing(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::error_code ec;
        auto size = entry.is_regular_file(ec) ? entry.file_size(ec) : 0;
        out.push_back(entry.path().string() + ":" + std::to_string(size));
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct World {
    fs::path root;
    World() {
        std::string pattern = (fs::temp_directory_path() / "pellora-fuzz-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        write(root / "site" / "index.html", "<title>Old</title>");
        write(root / "session" / "p" / "new.html", "<title>New</title>");
        write(root / "session" / "p" / "sub" / "faq.html", "<h1>FAQ</h1>");
        write(root / "session" / "p" / "bad.bin", "\xff\xfe");
    }
    ~World() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    write(world.root / "session" / "p" / "proposal.json",
          std::string_view(reinterpret_cast<const char*>(data), size));
    auto before = listing(world.root);
    ProposalContext context{world.root / "session", "p1", fs::canonical(world.root / "site"), SiteKind::Plain,
                            pellora::core::now_millis()};
    auto check = check_proposal_folder(context, world.root / "session" / "p");
    if (check.kind == ProposalCheck::Kind::Problems && check.problems.empty()) __builtin_trap();
    if (check.kind == ProposalCheck::Kind::Refused) __builtin_trap();  // the folder and manifest are always there
    if (check.kind == ProposalCheck::Kind::Accepted) {
        for (const auto& change : check.changes) {
            std::string file = change.change["file"];
            if (check_relative_path(file) || check_protected_path(file)) __builtin_trap();
        }
    }
    if (listing(world.root) != before) __builtin_trap();
    return 0;
}
