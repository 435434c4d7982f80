/*
 * Builds project p1 on disk for tests that accept, decline and undo changes, and reads back what
 * was stored. A test puts files into `site`, calls `propose` to record changes against them, then
 * `apply`, and looks at the folder, `state` or `stored`. Proposals go directly to store_proposal,
 * so an earlier one keeps its stored state when another is added.
 */
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "visibility/apply.hpp"
#include "visibility/proposal_paths.hpp"
#include "visibility/proposal_state.hpp"
#include "visibility/proposal_store.hpp"
#include "visibility/visibility_config.hpp"
#include "visibility_fixture.hpp"

namespace pellora::testing {

// A project whose site folder is a temporary folder (optionally a git
// repository with one commit), and proposals stored straight into it.
struct ApplyWorld {
    RuntimeFixture world;
    TempDir site_dir;
    // Relies on `site_dir` being declared above it: canonical needs an existing folder.
    std::filesystem::path site = std::filesystem::canonical(site_dir.path());
    std::filesystem::path vis = world.data.path() / "projects" / "p1" / "visibility";

    // `text` is the full new content. `check` is shared by default, so a test that looks for one
    // declined entry sets its own.
    struct Change {
        std::string id, file, op, text;
        std::string check = "seo.title";
    };

    explicit ApplyWorld(bool git = false) {
        if (git) {
            make_repo(site);
            // A local identity lets git commit on a machine that has none configured.
            git_cmd("config user.name T");
            git_cmd("config user.email t@example.com");
        }
        visibility::Config config;
        config.project_id = "p1";
        config.site_folder = site.string();
        // EXPECT rather than ASSERT, because ASSERT returns from the function and can't be used in
        // a constructor.
        EXPECT_TRUE(visibility::save_visibility_config(world.data.path(), "p1", config));
    }

    bool git_cmd(const std::string& args) const {
        // Output is thrown away, so the result is the only sign of a failure.
        return run_shell("git -C '" + site.string() + "' " + args + " >/dev/null 2>&1");
    }

    // Stores the changes as proposal `snapshot`, bases read from the folder
    // (or HEAD) as it is now.
    std::string propose(const std::vector<Change>& changes, std::string snapshot = v7_id(core::now_millis()),
                        std::uint64_t proposed_at = core::now_millis()) {
        bool git = std::filesystem::exists(site / ".git");
        nlohmann::ordered_json record = {{"v", 1},          {"projectId", "p1"},         {"snapshotId", snapshot},
                                         {"sessionId", "s1"}, {"agentId", "a1"},         {"proposedAt", proposed_at},
                                         {"siteFolder", site.string()}, {"git", git}, {"branch", nullptr},
                                         {"head", nullptr}};
        record["changes"] = nlohmann::ordered_json::array();
        std::vector<visibility::NormalizedChange> contents;
        for (const auto& c : changes) {
            nlohmann::ordered_json change = {{"id", c.id},   {"checkId", c.check}, {"title", "Fix " + c.id},
                                             {"op", c.op},   {"file", c.file},     {"sha256", visibility::sha256_hex(c.text)},
                                             {"points", 3}, {"state", "pending"}};
            // The target has to exist before `propose` runs; editing it afterwards makes the
            // change stop fitting.
            if (c.op == "modify") change["baseSha256"] = visibility::sha256_hex(read_file(site / c.file));
            record["changes"].push_back(change);
            contents.push_back({change, c.text});
        }
        EXPECT_TRUE(visibility::store_proposal(world.data.path(), "p1", record, contents));
        return snapshot;
    }

    // Dereferenced unchecked, so the state has to be readable.
    nlohmann::json state() const { return *visibility::visibility_state(world.data.path(), "p1"); }

    nlohmann::json stored(const std::string& snapshot) const {
        return nlohmann::json::parse(read_file(vis / "proposals" / snapshot / "proposal.json"));
    }

    // Taken from the file as it is now. Tests of an outdated digest therefore call
    // visibility_apply themselves.
    std::string digest(const std::string& snapshot) const { return visibility::proposal_digest(stored(snapshot)); }

    visibility::VisibilityResult<nlohmann::json> apply(const std::string& snapshot,
                                                       std::vector<visibility::Decision> decisions) {
        return visibility::visibility_apply(*world.rt, "p1", snapshot, decisions, digest(snapshot));
    }
};

inline visibility::Decision accept(std::string id) { return {std::move(id), "accept", std::nullopt}; }
inline visibility::Decision decline(std::string id) { return {std::move(id), "decline", std::nullopt}; }

inline unsigned mode_of(const std::filesystem::path& path) {
    // Zeroed, so a failed stat gives mode 0.
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
    return info.st_mode & 07777;
}

}  // namespace pellora::testing
