#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fixture.hpp"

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

// The folders of `make_kept_repositories`.
constexpr const char* kept_repositories[] = {"husky", "lefthook", "precommit", "submodules", "partial"};

// A shell script at `path` that the owner may run.
inline bool executable_script(const std::filesystem::path& path, std::string_view body) {
    write_text(path, std::string("#!/bin/sh\n") + std::string(body) + "\n");
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    return !ec;
}

// Repositories as people keep them, made in `folder`, each with a change not
// yet committed in notes.md: husky/ (core.hooksPath naming a folder of
// executable hooks, as husky installs them), lefthook/ (hooks lefthook writes
// into .git/hooks), precommit/ (the pre-commit tool's hook), submodules/ (a
// submodule added from a repository in `sources`) and partial/ (a blob-less
// clone of a repository in `sources` that serves filters).
inline bool make_kept_repositories(const std::filesystem::path& folder, const std::filesystem::path& sources) {
    namespace fs = std::filesystem;
    for (const char* name : {"husky", "lefthook", "precommit", "submodules"})
        if (!make_repository(folder / name, sources, RepositoryMade::ByInit)) return false;
    fs::path husky = folder / "husky";
    write_text(husky / ".husky/pre-commit", "npm test\n");
    write_text(husky / ".husky/_/.gitignore", "*\n");
    if (!executable_script(husky / ".husky/_/h", "exit 0")) return false;
    for (const char* hook : {"pre-commit", "pre-merge-commit", "prepare-commit-msg", "commit-msg", "post-commit",
                             "applypatch-msg", "pre-applypatch", "post-applypatch", "pre-rebase", "post-rewrite",
                             "post-checkout", "post-merge", "pre-push", "pre-auto-gc"})
        if (!executable_script(husky / ".husky/_" / hook, ". \"$(dirname \"$0\")/h\"")) return false;
    if (!shell("git -C " + quoted(husky) + " config core.hooksPath .husky/_")) return false;
    fs::path lefthook = folder / "lefthook";
    write_text(lefthook / "lefthook.yml", "pre-commit:\n  commands:\n    lint:\n      run: npm run lint\n");
    for (const char* hook : {"pre-commit", "pre-push", "prepare-commit-msg"})
        if (!executable_script(lefthook / ".git/hooks" / hook, std::string("lefthook run ") + hook + " \"$@\""))
            return false;
    write_text(folder / "precommit/.pre-commit-config.yaml", "repos: []\n");
    if (!executable_script(folder / "precommit/.git/hooks/pre-commit", "exec pre-commit hook-impl --hook-type=pre-commit"))
        return false;
    fs::path library = sources / (folder.filename().string() + "-library");
    if (!make_repository(library, sources, RepositoryMade::ByInit) ||
        !shell("cd " + quoted(folder / "submodules") + " && git -c protocol.file.allow=always submodule add -q " +
               quoted(library) + " lib && " + commit_quietly + " lib"))
        return false;
    fs::path served = sources / (folder.filename().string() + "-served");
    if (!make_repository(served, sources, RepositoryMade::ByInit) ||
        !shell("git -C " + quoted(served) + " config uploadpack.allowFilter true") ||
        !shell("git clone -q --filter=blob:none " + quoted(fs::path("file://" + served.string())) + " " + quoted(folder / "partial")))
        return false;
    for (const char* name : kept_repositories)
        std::ofstream(folder / name / "notes.md", std::ios::app) << "dirty\n";
    return true;
}

// The repositories of `make_kept_repositories`, made once by the test
// program (their sources stay where they were made) and copied into
// `folder`: making them takes seconds, copying them little. Each copy's
// index is brought up to its files, as git would on the first command that
// may write it.
inline bool copy_kept_repositories(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    static TempDir made;
    static const bool ready = make_kept_repositories(made.path() / "kept", made.path() / "sources");
    if (!ready) return false;
    for (const char* name : kept_repositories) {
        std::error_code ec;
        fs::copy(made.path() / "kept" / name, folder / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec || !shell("git -C " + quoted(folder / name) + " update-index -q --refresh")) return false;
    }
    return true;
}

// A repository as an attacker could publish it, cloned into `folder` with
// real git (the repository it was made from and the published one are kept
// in `sources`). It tracks folders shaped like repository folders (copies of
// one, their work tree set to the top), and decoys in them:
// - shaped/, whose settings run `program` (holding no double quote or
//   backslash) as a clean filter and a text conversion of its .txt files
//   (`program` reads its input on stdin);
// - shaped/decoy/, a folder git rejects (a HEAD it refuses, beside a
//   "commondir" naming the folder itself, where nothing runs), so git
//   started there walks on to shaped/;
// - bisected/ and bisected/decoy/, the same, whose BISECT_START (which git
//   status prints) is a link to `linked`;
// - lookalike/, whose objects and refs are files git may enter, so git
//   takes it for a repository, its settings as shaped/'s.
inline bool make_cloned_decoys(const std::filesystem::path& folder, const std::filesystem::path& sources,
                               const std::string& program, const std::filesystem::path& linked) {
    namespace fs = std::filesystem;
    fs::path source = sources / "decoys-source", made = sources / "decoys-published";
    if (!shell("git init -q -b main " + quoted(source) + " && cd " + quoted(source) +
               " && echo one > a.txt && echo notes > notes.txt && echo '*.txt filter=spoil diff=spoil' > .gitattributes"
               " && git add -A && " + commit_quietly + " one && echo two >> a.txt && git add -A && " + commit_quietly + " two"))
        return false;
    if (!shell("git init -q -b main " + quoted(made) + " && cd " + quoted(source) + " && cp a.txt notes.txt .gitattributes " +
               quoted(made)))
        return false;
    const std::string top = "[core]\n\trepositoryformatversion = 0\n\tbare = false\n\tworktree = ..\n";
    for (const char* name : {"shaped", "bisected", "lookalike"}) fs::copy(source / ".git", made / name, fs::copy_options::recursive);
    // Quoted, so that ";" and "#" in the program are its own, not comments.
    const std::string runs = top + "[filter \"spoil\"]\n\tclean = \"" + program + "\"\n[diff \"spoil\"]\n\ttextconv = \"" +
                             program + " <\"\n";
    write_text(made / "shaped/config", runs);
    write_text(made / "bisected/config", top);
    write_text(made / "bisected/BISECT_LOG", "");
    fs::create_symlink(linked, made / "bisected/BISECT_START");
    for (const char* name : {"shaped/decoy", "bisected/decoy"}) {
        write_text(made / name / "HEAD", "not a reference\n");
        write_text(made / name / "commondir", ".\n");
        write_text(made / name / "objects/.keep", "");
        write_text(made / name / "refs/.keep", "");
    }
    write_text(made / "lookalike/config", runs);
    for (const char* name : {"objects", "refs"}) {
        fs::remove_all(made / "lookalike" / name);
        if (!executable_script(made / "lookalike" / name, "")) return false;
    }
    fs::remove_all(folder);
    return shell("cd " + quoted(made) + " && git add -A && " + commit_quietly + " published && git clone -q " + quoted(made) +
                 " " + quoted(folder));
}

// A home as people have one: ~/.gitconfig with an identity, aliases, a
// conditional include (a work e-mail for repositories under ~/work),
// commits signed with an SSH key and a credential helper,
// ~/.config/git/ignore leaving out what editors and systems leave behind,
// and `file`'s and jq's own settings (a kind of file, a function) that the
// session's files never meet.
inline void make_person_home(const std::filesystem::path& home) {
    write_text(home / ".gitconfig",
               "[user]\n\tname = Lan Nguyen\n\temail = lan@example.com\n\tsigningkey = ~/.ssh/id_ed25519.pub\n"
               "[alias]\n\tst = status --short\n\tlg = log --oneline --graph\n"
               "[includeIf \"gitdir:~/work/\"]\n\tpath = ~/.gitconfig-work\n[init]\n\tdefaultBranch = main\n"
               "[pull]\n\trebase = true\n[gpg]\n\tformat = ssh\n[commit]\n\tgpgsign = true\n"
               "[credential]\n\thelper = store\n");
    write_text(home / ".gitconfig-work", "[user]\n\temail = lan@work.example.com\n");
    write_text(home / ".config/git/ignore", ".DS_Store\n*.swp\n.idea/\n");
    write_text(home / ".magic", "0\tstring\tLAUNCH-STORYBOARD\tstoryboard of a launch\n");
    write_text(home / ".jq", "def launch: .launch // \"none\";\n");
}

// A session folder as a person has one in the first minutes: the folder a
// repository made by `git init` or `git clone`, with a second one made the
// same way in repo/, the repositories people keep beside them
// (`copy_kept_repositories`), a draft in work/ (and through the link
// drafts/), and the app's records under .pellora.
inline bool make_everyday_session(const std::filesystem::path& session, const std::filesystem::path& sources,
                                  RepositoryMade made) {
    if (!make_repository(session, sources, made) || !make_repository(session / "repo", sources, made) ||
        !copy_kept_repositories(session))
        return false;
    write_text(session / "work/draft.md", "foo draft\n");
    // What the person's ignore file leaves out of git's listings.
    write_text(session / ".DS_Store", "x");
    // A link that stays inside the session: patterns through it still run.
    std::filesystem::create_directory_symlink("work", session / "drafts");
    write_text(session / ".pellora/scrollback/a9f3c1.log", "foo secret\n");
    return true;
}

}  // namespace pellora::testing
