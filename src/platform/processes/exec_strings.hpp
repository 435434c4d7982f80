#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pellora::platform {

// The null-ended array of C strings that exec and posix_spawn take, over
// texts it owns. It is built whole before a fork or spawn: a forked child
// must not allocate, and the pointers stay valid as long as this lives.
class ExecStrings {
public:
    explicit ExecStrings(std::vector<std::string> texts) : m_texts(std::move(texts)) {
        m_pointers.reserve(m_texts.size() + 1);
        for (auto& text : m_texts) m_pointers.push_back(text.data());
        m_pointers.push_back(nullptr);
    }
    ExecStrings(const ExecStrings&) = delete;
    ExecStrings& operator=(const ExecStrings&) = delete;

    char* const* data() { return m_pointers.data(); }

private:
    std::vector<std::string> m_texts;
    std::vector<char*> m_pointers;
};

// An argument vector: the program's path, then its arguments.
inline ExecStrings command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> texts{program.string()};
    texts.insert(texts.end(), args.begin(), args.end());
    return ExecStrings(std::move(texts));
}

// An environment from name and value pairs, as NAME=value texts.
template <typename Pairs>
ExecStrings environment_from(const Pairs& pairs) {
    std::vector<std::string> texts;
    texts.reserve(pairs.size());
    for (const auto& [name, value] : pairs) texts.push_back(name + "=" + value);
    return ExecStrings(std::move(texts));
}

}  // namespace pellora::platform
