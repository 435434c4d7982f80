// Figures of deciding site changes:
//  - visibility_state of a git site folder holding 20 pending changes two
//    folders deep (the audit page asks for it after every change notice);
//  - visibility_apply of 20 accepted changes into a plain folder and as a
//    commit on a new branch (both under the process-wide visibility lock).
//
//   pellora_visibility_apply_bench [runs]      (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "core/clock.hpp"
#include "sessions/runtime/stored_proposals.hpp"
#include "sessions/session_runtime.hpp"
#include "visibility/apply.hpp"
#include "visibility/proposal_paths.hpp"
#include "visibility/proposal_state.hpp"
#include "visibility/proposal_store.hpp"
#include "visibility/visibility_config.hpp"

namespace fs = std::filesystem;
using namespace pellora::visibility;

using namespace pellora::bench;

namespace {

// Builds an id in the layout of a version 7 UUID: the milliseconds as twelve hex digits, cut into
// eight and four, then fixed middle groups and the tail. Tail 1 ends in "-7abc-8def-000000000001".
// The tail keeps two ids apart that are made in the same millisecond.
std::string v7_now(int tail) {
    std::string time = fmt::format("{:012x}", pellora::core::now_millis());
    return fmt::format("{}-{}-7abc-8def-{:012x}", time.substr(0, 8), time.substr(8, 4), tail);
}

// A project p1 whose site folder is `site`, with 20 modify changes of
// pages two folders deep stored as one proposal; answers its snapshot id.
std::string stored_proposal(const fs::path& data, const fs::path& site, bool git, int tail) {
    // Both proposals of a run save their configuration under p1 in the same data folder, so main
    // finishes the git measurements before it stores the plain proposal. The site must exist
    // already, because fs::canonical throws otherwise.
    Config config;
    config.project_id = "p1";
    config.site_folder = fs::canonical(site).string();
    (void)save_visibility_config(data, "p1", config);
    std::string snapshot = v7_now(tail);
    nlohmann::ordered_json record = {{"v", 1}, {"projectId", "p1"}, {"snapshotId", snapshot},
                                     {"proposedAt", pellora::core::now_millis() + tail},
                                     {"siteFolder", *config.site_folder}, {"git", git}};
    record["changes"] = nlohmann::ordered_json::array();
    std::vector<NormalizedChange> contents;
    for (int i = 0; i < 20; ++i) {
        std::string file = fmt::format("pages/p{}/page.html", i);
        std::string text = fmt::format("<title>new {} {}</title>", i, tail);
        // The base hash must be that of the page as site_with_pages wrote it, so the two formats
        // have to change together. For i = 3 and tail = 1 the base is "<title>3</title>" and the
        // new text "<title>new 3 1</title>".
        nlohmann::ordered_json change = {{"id", fmt::format("c{}", i)}, {"checkId", "seo.title"}, {"title", "t"},
                                         {"op", "modify"}, {"file", file},
                                         {"baseSha256", sha256_hex(std::string(fmt::format("<title>{}</title>", i)))},
                                         {"sha256", sha256_hex(text)}, {"state", "pending"}};
        record["changes"].push_back(change);
        contents.push_back({change, text});
    }
    (void)store_proposal(data, "p1", record, contents);
    return snapshot;
}

// Writes the 20 pages that stored_proposal changes, under the same relative names, and for a git
// site commits them so that the branch has a base to start from.
fs::path site_with_pages(const fs::path& root, bool git) {
    fs::path site = root / (git ? "git-site" : "plain-site");
    for (int i = 0; i < 20; ++i) write(site / fmt::format("pages/p{}/page.html", i), fmt::format("<title>{}</title>", i));
    // The first commit gets its author on the command line. The name and mail are then stored in
    // the repository itself, so that later commits there have an author without relying on the
    // user's own git settings.
    if (git)
        shell("git -c init.defaultBranch=main -C '" + site.string() + "' init -q && git -C '" + site.string() +
              "' add -A && git -c user.name=b -c user.email=b@example.com -C '" + site.string() +
              "' commit -q -m c && git -C '" + site.string() + "' config user.name b && git -C '" + site.string() +
              "' config user.email b@example.com");
    return site;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    std::string pattern = (fs::temp_directory_path() / "pellora-apply-bench-XXXXXX").string();
    fs::path root = ::mkdtemp(pattern.data());

    std::vector<double> states, plain, committed;
    for (int run = 0; run < runs; ++run) {
        // Each run gets its own data folder and sites, because applying changes the pages and a
        // second apply would no longer start from their base text.
        fs::path data = root / fmt::format("data{}", run);
        auto rt = pellora::sessions::SessionRuntime::create({data, nullptr, std::nullopt, std::nullopt});

        fs::path git_site = site_with_pages(root / fmt::format("g{}", run), true);
        std::string snapshot = stored_proposal(data, git_site, true, 1);
        nlohmann::json state;
        // The answer is kept outside the timed body, since its digest is needed for the apply
        // below.
        states.push_back(time_ms([&] { state = *visibility_state(data, "p1"); }));
        // The ids c0 to c19 are those stored_proposal gives its changes. The same list serves both
        // applies of a run.
        std::vector<Decision> all;
        for (int i = 0; i < 20; ++i) all.push_back({fmt::format("c{}", i), "accept", std::nullopt});
        std::string digest = state["proposals"][0]["digest"];
        // A refused apply is printed and its time is still added, so a "commit:" or "write:" line
        // on stderr means that the median includes a run that didn't apply the changes.
        committed.push_back(time_ms([&] {
            auto applied = visibility_apply(*rt, "p1", snapshot, all, digest);
            if (!applied) std::fprintf(stderr, "commit: %s\n", applied.error().message.c_str());
        }));

        fs::path plain_site = site_with_pages(root / fmt::format("p{}", run), false);
        snapshot = stored_proposal(data, plain_site, false, 2);
        // No state is asked for here, so the digest is computed from the stored proposal, outside
        // the timed body.
        digest = proposal_digest(*pellora::sessions::load_stored_proposal(data, "p1", snapshot));
        plain.push_back(time_ms([&] {
            auto applied = visibility_apply(*rt, "p1", snapshot, all, digest);
            if (!applied) std::fprintf(stderr, "write: %s\n", applied.error().message.c_str());
        }));
    }
    std::printf("visibility_state, git, 20 pending two deep  median %.1f ms\n", median_ms(states));
    std::printf("visibility_apply 20 into a plain folder     median %.1f ms\n", median_ms(plain));
    std::printf("visibility_apply 20 as a commit on a branch median %.1f ms\n", median_ms(committed));
    // The runtime handle of each run ended with its pass through the loop, before the data folders
    // are removed here.
    fs::remove_all(root);
    return 0;
}
