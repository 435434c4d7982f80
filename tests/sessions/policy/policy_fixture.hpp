#pragma once

#include <filesystem>

#include "fixture.hpp"
#include "sessions/policy/policy_types.hpp"

namespace pellora::testing {

// A data folder with one session of project "p1", the project's shared
// folder, another project, the personal agent folder and shipped skills:
// the places the policy tells apart.
struct PolicyPlaces {
    TempDir temp;
    std::filesystem::path data = std::filesystem::canonical(temp.path()) / "data";
    std::filesystem::path session = data / "sessions" / "s0123456789ab";
    std::filesystem::path skills = data / "resources" / "skills";

    PolicyPlaces() {
        for (const auto& dir : {session / "work", data / "projects" / "p1" / "shared", data / "projects" / "p2",
                                data / "agent" / "skills" / "tone", skills / "brief"})
            std::filesystem::create_directories(dir);
    }

    [[nodiscard]] sessions::PolicyContext context(std::uint64_t gen = 1) const {
        sessions::PolicyContext c;
        c.session_id = "s0123456789ab";
        c.agent_id = "a1b2c3";
        c.session_dir = session;
        c.project_id = "p1";
        c.builtin_skills_dir = skills;
        c.app_data_dir = data;
        c.gen = gen;
        return c;
    }
};

}  // namespace pellora::testing
