#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pellora::platform {

// One file type a chooser offers, such as {"Zip", {"zip"}}.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// The desktop's file choosers as command bodies use them. Each call blocks
// its worker thread until the person answers and never runs on the main
// thread, which shows the chooser. The answer is the chosen path, nothing
// when the person cancels, or the error text when the chosen location is no
// file path of this computer.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    using Answer = std::expected<std::optional<std::filesystem::path>, std::string>;

    [[nodiscard]] virtual Answer save_file(const std::string& proposed_name, const FileFilter& filter) = 0;
    [[nodiscard]] virtual Answer open_file(const FileFilter& filter) = 0;
};

}  // namespace pellora::platform
