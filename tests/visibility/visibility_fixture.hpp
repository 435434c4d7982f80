#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "../sessions/fixture.hpp"
#include "core/clock.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::testing {

// Runs a shell command line; true when it exits with 0.
inline bool run_shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// git with a fixed author, so commits work on a bare test machine.
inline bool git(const std::filesystem::path& repo, const std::string& args) {
    return run_shell(fmt::format("git -c user.name=t -c user.email=t@example.com -c init.defaultBranch=main -C '{}' {} "
                                 ">/dev/null 2>&1",
                                 repo.string(), args));
}

// A repository at `repo` with the files committed.
inline void make_repo(const std::filesystem::path& repo) {
    std::filesystem::create_directories(repo);
    git(repo, "init -q");
}

inline void commit_all(const std::filesystem::path& repo, const std::string& message = "c") {
    git(repo, "add -A");
    git(repo, fmt::format("commit -q -m '{}'", message));
}

// A version-7 UUID text of that time (milliseconds since 1970).
inline std::string v7_id(std::uint64_t ms, std::uint64_t tail = 0) {
    std::string time = fmt::format("{:012x}", ms);
    return fmt::format("{}-{}-7abc-8def-{:012x}", time.substr(0, 8), time.substr(8, 4), tail);
}

// A runtime over a temporary data folder whose events are recorded.
struct RuntimeFixture {
    TempDir data;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<sessions::SessionRuntime> rt =
        sessions::SessionRuntime::create({data.path(), sink, std::nullopt, std::nullopt});

    std::size_t count(std::string_view event) const {
        std::size_t n = 0;
        for (const auto& [name, payload] : sink->events()) n += name == event;
        return n;
    }
};

}  // namespace pellora::testing

// Short, and clear of GoogleTest's own `testing` namespace.
namespace pt = pellora::testing;
