/*
 * Answers both choosers from one script file, ignoring the proposed name and the filter.
 */
#include "platform/dialogs_script.hpp"

#include <fstream>
#include <string>

namespace pellora::platform {

ScriptedFileDialogs::ScriptedFileDialogs(std::filesystem::path script) : m_script(std::move(script)) {}

FileDialogs::Answer ScriptedFileDialogs::next_answer() {
    std::lock_guard lock(m_lock);
    std::ifstream in(m_script);
    std::string line;
    // Reads from the top each time: with `m_used` at 2, two lines are passed over and the third
    // stays in `line`.
    for (std::size_t i = 0; i <= m_used; ++i)
        if (!std::getline(in, line)) return std::nullopt;
    // Counted only once a line was found, so a dialog that came too early uses up no later answer.
    ++m_used;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "cancel") return std::nullopt;
    // A blank line or a relative path is an error, not a cancel.
    if (line.empty() || line.front() != '/') return std::unexpected("The chosen location isn’t a file on this computer.");
    return std::filesystem::path(line);
}

FileDialogs::Answer ScriptedFileDialogs::save_file(const std::string&, const FileFilter&) { return next_answer(); }

FileDialogs::Answer ScriptedFileDialogs::open_file(const FileFilter&) { return next_answer(); }

}  // namespace pellora::platform
