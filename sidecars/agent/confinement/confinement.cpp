#include "confinement/confinement.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "confinement/personal_ignore.hpp"
#include "confinement/program_files.hpp"
#include "confinement/syscall_filter.hpp"
#include "platform/processes/landlock_abi.hpp"
#include "platform/processes/mount_table.hpp"
#include "platform/processes/nobody_view.hpp"

namespace fs = std::filesystem;

namespace pellora::agent {
namespace {

// The rights of later ABIs, which Debian's kernel headers may not name yet.
constexpr std::uint64_t fs_truncate = 1ULL << 14;   // ABI 3
constexpr std::uint64_t net_bind_tcp = 1ULL << 0;   // ABI 4
constexpr std::uint64_t net_connect_tcp = 1ULL << 1;
constexpr std::uint64_t scope_abstract_unix = 1ULL << 0;  // ABI 6
constexpr std::uint64_t scope_signal = 1ULL << 1;

// The ruleset's attributes as ABI 6 lays them out; an older kernel accepts
// the longer form as long as what it doesn't know is zero.
struct RulesetAttr {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};

constexpr std::uint64_t fs_execute = LANDLOCK_ACCESS_FS_EXECUTE;
constexpr std::uint64_t fs_read = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
// What a right on a file (not a folder) may hold.
constexpr std::uint64_t file_rights =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE | fs_truncate;

std::uint64_t write_rights(int abi) {
    std::uint64_t rights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                           LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                           LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                           LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) rights |= fs_truncate;
    return rights;
}

// Where programs live on a Linux system; the lib folders hold the loader.
constexpr std::string_view program_folders[] = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
// What a program reads besides its own files: settings and the kernel's facts.
// /tmp and /run are left out: other programs of the person keep files and
// sockets there. /proc is granted apart (`grant_proc`).
constexpr std::string_view system_read_folders[] = {"/etc", "/sys"};
// The devices commands read: no terminal or console (another tab's
// keystrokes, a password typed there, the app's own terminal through
// /dev/tty, a console's screen through /dev/vcs) and no shared memory
// (/dev/shm). /dev/stdin and /dev/fd lead to the command's own input and
// output (the empty input and a pipe).
constexpr std::string_view readable_devices[] = {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom"};
// The file systems that hold terminals and consoles, wherever mounted.
constexpr std::string_view terminal_file_systems[] = {"devpts", "devtmpfs"};

// The Landlock ABI the rules are made for: the kernel's, or in development
// and test builds a lower one PELLORA_LANDLOCK_ABI names, to see what a
// command can do where the kernel is older (Debian 12's offers 2).
int confinement_abi() {
    int abi = platform::landlock_abi();
#ifndef PELLORA_RELEASE_BUILD
    if (const char* forced = std::getenv("PELLORA_LANDLOCK_ABI")) {
        int older = std::atoi(forced);
        if (older > 0 && older < abi) abi = older;
    }
#endif
    return abi;
}

bool is_within(const fs::path& inner, const fs::path& outer) {
    auto [outer_end, inner_at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outer_end == outer.end();
}

// The path with its links resolved where it exists, without a trailing "/".
fs::path normal(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(path, ec);
    if (ec) out = path.lexically_normal();
    if (!out.has_filename() && out != out.root_path()) out = out.parent_path();
    return out;
}

class RuleAdder {
public:
    RuleAdder(int ruleset, std::uint64_t handled) : m_ruleset(ruleset), m_handled(handled) {}

    // A missing path is no failure: the rule has nothing to cover.
    // `follow`: a link at the path grants where it leads (/bin on a merged
    // /usr); otherwise a link grants nothing.
    std::expected<void, std::string> grant(const fs::path& path, std::uint64_t rights, bool follow = true) {
        rights &= m_handled;
        if (rights == 0) return {};
        int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return {};
            return std::unexpected(path.string() + ": " + std::strerror(errno));
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || S_ISLNK(info.st_mode)) {
            ::close(fd);
            return {};
        }
        if (!S_ISDIR(info.st_mode)) rights &= file_rights;
        landlock_path_beneath_attr rule{};
        rule.allowed_access = rights;
        rule.parent_fd = fd;
        long added = rights == 0 ? 0 : ::syscall(SYS_landlock_add_rule, m_ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
        int error = errno;
        ::close(fd);
        if (added != 0) return std::unexpected(path.string() + ": " + std::strerror(error));
        return {};
    }

private:
    int m_ruleset;
    std::uint64_t m_handled;
};

// /proc's facts of the machine (meminfo, filesystems, sys/, …) but no
// process's folder: another process's environment (a terminal agent's
// token, a key the person exported) and command line are readable there,
// confined or not. The command's own folder is added in the child
// (`apply_in_child`); "self" and the other links lead into such folders.
std::expected<void, std::string> grant_proc(RuleAdder& rules) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename();
        bool process = name.find_first_not_of("0123456789") == std::string::npos;
        if (process || entry.is_symlink(ec)) continue;
        if (auto added = rules.grant(entry.path(), fs_read); !added) return added;
    }
    return {};
}

// Where terminals and consoles can be opened: /dev, and every other mount
// of a file system that holds them (a chroot's /dev/pts).
std::vector<fs::path> terminal_places() {
    std::vector<fs::path> out{"/dev"};
    for (const platform::Mount& mount : platform::read_mounts()) {
        bool terminals = std::find(std::begin(terminal_file_systems), std::end(terminal_file_systems), mount.type) !=
                         std::end(terminal_file_systems);
        if (terminals && !is_within(mount.point, "/dev")) out.push_back(mount.point);
    }
    return out;
}

// Reading every file beneath `folder` but those of the terminal places: an
// entry that holds none is granted whole, one that holds some is entered. A
// link grants nothing of its own; what it leads to is granted (or not) where
// it is.
std::expected<void, std::string> grant_reads_around(RuleAdder& rules, const fs::path& folder,
                                                    const std::vector<fs::path>& terminals) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        if (std::find(terminals.begin(), terminals.end(), entry) != terminals.end()) continue;
        bool holds = std::any_of(terminals.begin(), terminals.end(), [&](const fs::path& place) { return is_within(place, entry); });
        auto added = holds ? grant_reads_around(rules, entry, terminals) : rules.grant(entry, fs_read, false);
        if (!added) return added;
    }
    // A folder this program can't list (another account's) is left out
    // whole: what lies in it can't be told from here.
    return {};
}

// An agent id that names one folder of .pellora/agents.
bool valid_agent_id(const std::string& id) {
    return !id.empty() && id.find('/') == std::string::npos && !id.starts_with('.');
}

// The session folder, but for the files of its .pellora, where the app
// keeps the session's records (a terminal's scrollback shows whatever the
// person ran there; other agents' conversations): names there may be listed,
// files read only in this agent's own output folder. A link at the top
// grants nothing of its own; read through, it reaches only what is granted
// where it leads.
std::expected<void, std::string> grant_session(RuleAdder& rules, const fs::path& session_dir,
                                               const std::map<std::string, std::string>& env) {
    if (auto added = rules.grant(session_dir, LANDLOCK_ACCESS_FS_READ_DIR); !added) return added;
    std::error_code ec;
    for (fs::directory_iterator it(session_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == ".pellora") continue;
        if (auto added = rules.grant(it->path(), fs_read, false); !added) return added;
    }
    if (ec) return std::unexpected(session_dir.string() + ": " + ec.message());
    auto agent = env.find("PELLORA_AGENT_ID");
    if (agent == env.end() || !valid_agent_id(agent->second)) return {};
    fs::path out = session_dir / ".pellora" / "agents" / agent->second / "out";
    for (fs::path at : {session_dir / ".pellora", out.parent_path().parent_path(), out.parent_path()}) {
        // Each folder on the way a folder, not a link that leads elsewhere.
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    }
    return rules.grant(out, fs_read, false);
}

// A folder only the system can change: it and every folder above it belong
// to root and nobody else may write in them (so not one below /tmp).
bool system_owned(const fs::path& folder) {
    for (fs::path at = folder;; at = at.parent_path()) {
        struct stat info {};
        if (::stat(at.c_str(), &info) != 0) return false;
        if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
        if (at == at.root_path() || at.empty()) return true;
    }
}

// PATH's absolute folders, as it names them.
std::vector<fs::path> absolute_path_folders(const std::map<std::string, std::string>& env) {
    std::vector<fs::path> out;
    auto path = env.find("PATH");
    if (path == env.end()) return out;
    std::string_view rest = path->second;
    for (;;) {
        auto colon = rest.find(':');
        fs::path dir(std::string(rest.substr(0, colon)));
        if (dir.is_absolute()) out.push_back(dir);
        if (colon == std::string_view::npos) return out;
        rest.remove_prefix(colon + 1);
    }
}

// PATH's folders that may hold the commands: absolute system folders that
// neither hold nor lie in the session folder (where the agent writes) nor the
// person's home (tools the person installed there, ~/.local/bin, run and read
// as the person's files, which a confined command leaves alone).
std::vector<fs::path> path_folders(const fs::path& session_dir, const std::map<std::string, std::string>& env) {
    std::vector<fs::path> out;
    std::optional<fs::path> home;
    if (auto found = env.find("HOME"); found != env.end() && !found->second.empty()) home = normal(found->second);
    for (const auto& dir : absolute_path_folders(env)) {
        fs::path resolved = normal(dir);
        bool unsafe = is_within(session_dir, resolved) || is_within(resolved, session_dir) ||
                      (home && (is_within(*home, resolved) || is_within(resolved, *home))) || !system_owned(resolved);
        if (!unsafe) out.push_back(resolved);
    }
    return out;
}

constexpr std::string_view kept_variables[] = {
    "PATH",   "HOME",     "USER",        "LOGNAME",          "SHELL",           "LANG",           "LANGUAGE",
    "TZ",     "TERM",     "COLORTERM",   "NO_COLOR",         "COLUMNS",         "LINES",          "TMPDIR",
    "DO_NOT_TRACK", "LS_COLORS", "PELLORA_SESSION_ID", "PELLORA_AGENT_ID", "PELLORA_PROJECT_ID",
    "PELLORA_SESSION_DIR", "PELLORA_SHARED_DIR"};

// `name` in the first of the system's program folders PATH names that holds
// it, else in /usr/bin: a program the agent itself runs, which no command
// could have written.
std::optional<fs::path> system_program(const std::string& name, const std::vector<fs::path>& folders) {
    std::vector<fs::path> places = folders;
    places.emplace_back("/usr/bin");
    for (const auto& folder : places)
        if (::access((folder / name).c_str(), X_OK) == 0) return folder / name;
    return std::nullopt;
}

// The programs the line names that PATH finds in the person's home (not in
// the session folder): the file, and where the line finds it.
std::vector<ViewPlaces::Program> home_programs(const std::vector<std::string>& names, const fs::path& session_dir,
                                               const std::optional<fs::path>& home,
                                               const std::map<std::string, std::string>& env) {
    std::vector<ViewPlaces::Program> out;
    if (!home || *home == home->root_path()) return out;
    for (const auto& name : names) {
        auto program = program_on_path(name, env);
        if (!program) continue;
        fs::path resolved = normal(*program);
        if (!is_within(resolved, *home) || is_within(resolved, normal(session_dir))) continue;
        out.push_back({resolved, program->lexically_normal()});
    }
    return out;
}

// Where the line runs only the programs it names: the files that takes, of
// each named program PATH finds in the system's folders (where the line finds
// it: the first folder of PATH that holds it, which must be one of those) or
// in the person's home (`home`), and of the line's own machinery, with their
// loaders and interpreters.
std::vector<fs::path> named_program_files(const ConfinementNeed& need, const std::vector<fs::path>& system_path,
                                          const std::vector<ViewPlaces::Program>& home,
                                          const std::map<std::string, std::string>& env) {
    std::vector<fs::path> starts = need.own_programs;
    for (const auto& program : home) starts.push_back(program.file);
    for (const auto& name : need.programs)
        if (auto program = program_on_path(name, env)) {
            fs::path folder = normal(program->parent_path());
            if (std::find(system_path.begin(), system_path.end(), folder) != system_path.end()) starts.push_back(*program);
        }
    std::vector<fs::path> files;
    for (const auto& start : starts)
        for (auto& file : files_run_for(start, system_path))
            if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(std::move(file));
    return files;
}

}  // namespace

std::optional<fs::path> program_on_path(const std::string& name, const std::map<std::string, std::string>& env) {
    for (const auto& dir : absolute_path_folders(env)) {
        fs::path candidate = dir / name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::map<std::string, std::string> Confinement::environment(const std::map<std::string, std::string>& env) const {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : env) {
        bool kept = name.starts_with("LC_") ||
                    std::find(std::begin(kept_variables), std::end(kept_variables), name) != std::end(kept_variables);
        if (kept) out.emplace(name, value);
    }
    if (m_tainted && !(m_view && m_view->hides_home)) {
        // git's own settings of the person (~/.gitconfig, and with it
        // ~/.config/git/config) become an empty file; the settings folder
        // leads nowhere, so git's default ignore and attributes files
        // there (~/.config/git/ignore, …/attributes) are missing rather than
        // refused. The system's and the repository's settings still hold.
        out["GIT_CONFIG_GLOBAL"] = "/dev/null";
        out["XDG_CONFIG_HOME"] = "/dev/null";
    }
    if (m_view && m_view->git_across_file_systems) out["GIT_DISCOVERY_ACROSS_FILESYSTEM"] = "1";
    return out;
}

Confinement::Confinement(Confinement&& other) noexcept
    : m_ruleset(std::exchange(other.m_ruleset, -1)),
      m_tainted(other.m_tainted),
      m_filter(std::move(other.m_filter)),
      m_own_proc(other.m_own_proc),
      m_view(std::move(other.m_view)),
      m_identity(std::move(other.m_identity)) {}

Confinement& Confinement::operator=(Confinement&& other) noexcept {
    if (this != &other) {
        if (m_ruleset >= 0) ::close(m_ruleset);
        m_ruleset = std::exchange(other.m_ruleset, -1);
        m_tainted = other.m_tainted;
        m_filter = std::move(other.m_filter);
        m_own_proc = other.m_own_proc;
        m_view = std::move(other.m_view);
        m_identity = std::move(other.m_identity);
    }
    return *this;
}

Confinement::~Confinement() {
    if (m_ruleset >= 0) ::close(m_ruleset);
}

int Confinement::apply_in_child() const noexcept {
    if (m_own_proc) {
        // /proc/self, opened here, is the command's own folder.
        int own = ::open("/proc/self", O_PATH | O_CLOEXEC);
        if (own < 0) return errno;
        landlock_path_beneath_attr rule{};
        rule.allowed_access = fs_read;
        rule.parent_fd = own;
        long added = ::syscall(SYS_landlock_add_rule, m_ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
        int error = errno;
        ::close(own);
        if (added != 0) return error;
    }
    if (m_view)
        if (int failed = enter_session_view(*m_view, m_ruleset); failed != 0) return failed;
    if (m_identity)
        if (int failed = enter_tainted_identity(*m_identity); failed != 0) return failed;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    if (!m_filter.empty()) {
        sock_fprog program{static_cast<unsigned short>(m_filter.size()), const_cast<sock_filter*>(m_filter.data())};
        if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) return errno;
    }
    if (::syscall(SYS_landlock_restrict_self, m_ruleset, 0) != 0) return errno;
    return 0;
}

std::expected<std::optional<Confinement>, std::string> prepare_confinement(const ConfinementNeed& need,
                                                                          const fs::path& session_dir,
                                                                          const std::map<std::string, std::string>& env) {
    const int abi = confinement_abi();
    if (abi == 0) return std::unexpected(std::string("this system’s kernel has no Landlock to confine it with"));

    RulesetAttr attr;
    attr.handled_access_fs = fs_execute | write_rights(abi) | fs_read;
    if (abi >= 4) attr.handled_access_net = net_bind_tcp | net_connect_tcp;  // and no port is granted
    if (abi >= 6) attr.scoped = scope_abstract_unix | scope_signal;
    Confinement confinement;
    confinement.m_ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (confinement.m_ruleset < 0) return std::unexpected(std::string("Landlock refused the rules: ") + std::strerror(errno));

    RuleAdder rules(confinement.m_ruleset, attr.handled_access_fs);
    auto grant = [&](const fs::path& path, std::uint64_t rights) { return rules.grant(path, rights); };
    // Beside commands outside the fence, only the programs the line names
    // run (`ConfinementNeed::outside`); the folders stay readable.
    const bool named_only = !need.outside.empty();
    const std::uint64_t folder_rights = named_only ? fs_read : fs_execute | fs_read;
    for (std::string_view folder : program_folders)
        if (auto added = grant(fs::path(folder), folder_rights); !added) return std::unexpected(added.error());
    const fs::path session = normal(session_dir);
    const std::vector<fs::path> system_path = path_folders(session, env);
    for (const auto& folder : system_path)
        if (auto added = grant(folder, folder_rights); !added) return std::unexpected(added.error());
    // A named program PATH finds in the person's home runs, that file alone
    // (neither its folder's other files nor anything written there later);
    // one in the session folder or where others may write doesn't.
    std::optional<fs::path> home;
    if (auto found = env.find("HOME"); found != env.end() && !found->second.empty()) home = normal(found->second);
    const auto programs = home_programs(need.programs, session, home, env);
    for (const auto& program : programs)
        if (auto added = grant(program.file, fs_execute | fs_read); !added) return std::unexpected(added.error());
    if (named_only)
        for (const auto& file : named_program_files(need, system_path, programs, env))
            if (auto added = grant(file, fs_execute | fs_read); !added) return std::unexpected(added.error());
    confinement.m_tainted = need.tainted;
    if (need.tainted) {
        for (std::string_view folder : system_read_folders)
            if (auto added = grant(fs::path(folder), fs_read); !added) return std::unexpected(added.error());
        if (auto added = grant_proc(rules); !added) return std::unexpected(added.error());
        confinement.m_own_proc = true;
        if (auto added = grant_session(rules, session_dir, env); !added) return std::unexpected(added.error());
        auto identity = tainted_identity();
        if (!identity) return std::unexpected(identity.error());
        confinement.m_identity = std::move(*identity);
        if (session_views_possible()) {
            ViewPlaces places{.session = session, .home = coverable_home(session, home), .programs = programs,
                              .path_folders = absolute_path_folders(env)};
            if (auto agent = env.find("PELLORA_AGENT_ID"); agent != env.end() && valid_agent_id(agent->second))
                places.agent_id = agent->second;
            if (places.home)
                if (auto git = system_program("git", path_folders(session, env)))
                    places.ignore_patterns = personal_ignore_patterns(*git, env);
            if (confinement.m_identity) {
                places.idmapped = platform::nobody_view_root(session);
                places.nobody_namespace = confinement.m_identity->user_namespace;
                places.nobody_uid = confinement.m_identity->uid;
                places.nobody_gid = confinement.m_identity->gid;
            }
            confinement.m_view = plan_session_view(places);
        }
    } else {
        // Before the conversation read outside content, reading is free but
        // for terminals and consoles; folders, /dev's among them, may be listed.
        if (auto added = grant("/", LANDLOCK_ACCESS_FS_READ_DIR); !added) return std::unexpected(added.error());
        if (auto added = grant_reads_around(rules, "/", terminal_places()); !added) return std::unexpected(added.error());
    }
    for (std::string_view device : readable_devices)
        if (auto added = grant(fs::path(device), fs_read); !added) return std::unexpected(added.error());
    // Output thrown away is the only write an allowlisted command makes.
    if (auto added = grant("/dev/null", LANDLOCK_ACCESS_FS_WRITE_FILE | fs_truncate); !added)
        return std::unexpected(added.error());

    confinement.m_filter = syscall_filter_program(abi, named_only);
    return std::optional<Confinement>(std::move(confinement));
}

}  // namespace pellora::agent
