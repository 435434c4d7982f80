#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>

#include "platform/dialogs.hpp"

namespace pellora::platform {

// File dialogs answered from a file instead of the person (development and
// test builds, PELLORA_DIALOG_SCRIPT): each dialog takes the next line, a
// path or "cancel". The file is read again at every dialog, so a test may
// append answers while the program runs; a dialog without a line is cancelled.
class ScriptedFileDialogs final : public FileDialogs {
public:
    explicit ScriptedFileDialogs(std::filesystem::path script);

    [[nodiscard]] Answer save_file(const std::string& proposed_name, const FileFilter& filter) override;
    [[nodiscard]] Answer open_file(const FileFilter& filter) override;

private:
    Answer next_answer();

    const std::filesystem::path m_script;
    std::mutex m_lock;
    std::size_t m_used = 0;
};

}  // namespace pellora::platform
