#pragma once

#include <filesystem>

namespace pellora::app {

// Removes the temporary files that writes cut short (a crash, a kill -9)
// left beside the native stores of the data folder, once they are more than
// a minute old: write_file_atomic's "<name>.tmp-<8 hex digits>" in the data
// folder, the personal skills root, each project root and each session's
// .pellora folder, the same for AGENTS.md and CLAUDE.md at the top of each
// session folder, and the agents' credentials writer's
// "credentials.json.<12 hex digits>.tmp" in agent-auth. Only regular files
// of exactly those names go; every other file and folder, links and what
// agents keep in their sessions included, is left as it is. Also the staging
// folders of skill installs cut short, in the personal and each project's
// skills folder, whatever their age. Never fails.
void remove_temporary_litter(const std::filesystem::path& data_dir);

}  // namespace pellora::app
