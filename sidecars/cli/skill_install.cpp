/*
 * Writes the built-in skill text as SKILL.md into the folder named by --target and reports the
 * full path.
 */
#include "skill_install.hpp"

#include <fmt/format.h>

#include "core/files.hpp"

namespace pellora::cli {

Outcome skill_install(const Invocation& in, const Surroundings& around) {
    std::filesystem::path target(*in.flag("target"));
    if (target.is_relative()) target = around.cwd / target;
    std::error_code error;
    // A folder that already exists is no error here, so installing again goes on to replace the
    // file. Both steps share `error`, which gives them one failure message.
    std::filesystem::create_directories(target, error);
    if (!error) {
        if (auto written = core::write_file_atomic(target / "SKILL.md", pellora_skill_text); !written) error = written.error();
    }
    if (error)
        return std::unexpected(
            error_object("usage", fmt::format("Couldn’t write the skill into {} ({}).", target.string(), error.message())));
    const std::string file = (target / "SKILL.md").string();
    return Done{{{"installed", file}}, fmt::format("Installed the pellora skill: {}", file)};
}

}  // namespace pellora::cli
