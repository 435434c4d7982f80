/*
 * Gives tests a scratch folder, a sink that remembers events, and whole-file reads and writes. The
 * folder lasts as long as its TempDir, so that object must outlive whatever uses the path.
 */
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/written_json.hpp"
#include "platform/event_sink.hpp"

namespace pellora::testing {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pellora-test-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X's, so it needs a buffer it may change.
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would remove the folder while the other object still names it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

class RecordingSink final : public platform::EventSink {
public:
    // Written payloads are kept as the values their text says.
    void emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(m_lock);
        const auto* text = core::written_text(payload);
        m_events.emplace_back(std::string(event), text ? nlohmann::json::parse(text->begin(), text->end()) : payload);
    }
    // Returns a copy made under the lock, so a caller can walk it while other threads emit.
    std::vector<std::pair<std::string, nlohmann::json>> events() const {
        std::lock_guard lock(m_lock);
        return m_events;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<std::string, nlohmann::json>> m_events;
};

// Makes missing parent folders first and replaces the contents of a file already there.
inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A file that can't be opened reads as empty text.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace pellora::testing
