#pragma once

#include <filesystem>
#include <vector>

namespace pellora::agent {

// The files the kernel runs to start the program at `path`: the program
// (its links followed), its ELF interpreter (the dynamic loader), and for a
// script the interpreter its "#!" line names (through /usr/bin/env, the
// program env names, found on `path_folders`), with theirs. Each once.
[[nodiscard]] std::vector<std::filesystem::path> files_run_for(const std::filesystem::path& path,
                                                               const std::vector<std::filesystem::path>& path_folders);

}  // namespace pellora::agent
