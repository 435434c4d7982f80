#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pellora::channels {

// How the backend command line is run for an agent's action: the in-session
// `pellora` link, exactly this environment (nothing else is inherited) and
// the session folder as working folder.
struct BackendCommand {
    std::filesystem::path program;
    std::vector<std::pair<std::string, std::string>> env;
    std::filesystem::path working_dir;
};

}  // namespace pellora::channels
