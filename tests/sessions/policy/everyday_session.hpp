#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace pellora::testing {

enum class RepositoryMade { ByInit, ByClone };

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// The text as one word for bash, whatever it holds.
inline std::string single_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What a command line prints, both outputs, run by bash.
inline std::string shell_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

constexpr const char* commit_quietly = "git -c user.name=t -c user.email=t@t -c commit.gpgsign=false commit -qm";

// A repository made the way a person makes one, in `folder`: by `git init`
// with files committed, or by `git clone` of such a repository kept in
// `sources` under a name holding words an earlier check took for settings
// that run programs ("tool", "helper", "hook", "filter", "proxy", "include").
inline bool make_repository(const std::filesystem::path& folder, const std::filesystem::path& sources,
                            RepositoryMade made) {
    auto fill = [](const std::filesystem::path& at) {
        write_text(at / "README.md", "# Launch\nfoo\n");
        write_text(at / "notes.md", "foo notes\n");
        write_text(at / "a.txt", "one\nfoo\n");
        write_text(at / "b.txt", "two\n");
        write_text(at / "main.py", "x = 'foo'\n");
        return shell("cd " + quoted(at) + " && git add -A && " + commit_quietly + " one && echo more >> a.txt && git add a.txt && " +
                     commit_quietly + " two");
    };
    if (made == RepositoryMade::ByInit) {
        std::filesystem::create_directories(folder);
        return shell("git init -q -b main " + quoted(folder)) && fill(folder);
    }
    std::filesystem::path origin = sources / (folder.filename().string() + "-tool-helper-hook-filter-proxy-include");
    std::filesystem::create_directories(origin);
    if (!shell("git init -q -b main " + quoted(origin)) || !fill(origin)) return false;
    std::filesystem::remove_all(folder);
    return shell("git clone -q " + quoted(origin) + " " + quoted(folder));
}

// A session folder as a person has one in the first minutes: the folder a
// repository made by `git init` or `git clone`, with a second one made the
// same way in repo/, a draft in work/, and the app's records under .pellora.
inline bool make_everyday_session(const std::filesystem::path& session, const std::filesystem::path& sources,
                                  RepositoryMade made) {
    if (!make_repository(session, sources, made) || !make_repository(session / "repo", sources, made)) return false;
    write_text(session / "work/draft.md", "foo draft\n");
    write_text(session / ".pellora/scrollback/a9f3c1.log", "foo secret\n");
    return true;
}

}  // namespace pellora::testing
