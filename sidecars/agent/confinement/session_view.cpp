#include "confinement/session_view.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <tuple>

#include "core/control_file.hpp"

namespace fs = std::filesystem;

namespace pellora::agent {
namespace {

// The most copies a view keeps at once, and the most names below .pellora's
// own it mirrors (beyond them, what its folders hold is absent).
constexpr int most_slots = 32;
constexpr std::size_t most_mirrored = 4096;
constexpr unsigned long cover_flags = MS_NOSUID | MS_NODEV | MS_NOEXEC;

bool is_within(const fs::path& inner, const fs::path& outer) {
    auto [outer_end, inner_at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outer_end == outer.end();
}

// The folders from `from` (excluded) down to `to` (included), in order.
std::vector<fs::path> folders_between(const fs::path& from, const fs::path& to) {
    std::vector<fs::path> out;
    fs::path at = from;
    for (const auto& part : to.lexically_relative(from)) {
        at /= part;
        out.push_back(at);
    }
    return out;
}

std::string tmpfs_options(unsigned mode, uid_t uid, gid_t gid) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode & 07777);
    // size=0: no limit, so that df leaves these empty file systems out.
    return std::string("size=0,mode=") + octal + ",uid=" + std::to_string(uid) + ",gid=" + std::to_string(gid);
}

class Planner {
public:
    explicit Planner(SessionView& view) : m_view(view) {}

    int keep(const fs::path& path) {
        int slot = m_view.slots++;
        add({ViewStep::Kind::keep, path.string(), {}, 0, slot});
        return slot;
    }
    void add(ViewStep step) { m_view.steps.push_back(std::move(step)); }
    void folders(const fs::path& from, const fs::path& to) {
        for (const auto& folder : folders_between(from, to)) add({ViewStep::Kind::folder, folder.string(), {}, 0755});
    }
    void attach(int slot, const fs::path& path, std::uint64_t allowed = 0) {
        add({ViewStep::Kind::attach, path.string(), {}, 0, slot, allowed});
    }

private:
    SessionView& m_view;
};

// .pellora's names, top ones first (always all of them), then what lies
// below, each folder before what it holds, leaving out what the agent's own
// output folder holds.
struct Mirrored {
    fs::path relative;
    bool folder;
    unsigned mode;
};

std::vector<Mirrored> records_to_mirror(const fs::path& records, const std::optional<fs::path>& own_output) {
    std::vector<Mirrored> top, below;
    std::error_code ec;
    auto mirrored_of = [](const fs::directory_entry& entry, std::error_code& error) -> std::optional<Mirrored> {
        auto status = entry.symlink_status(error);
        if (error) return std::nullopt;
        bool folder = fs::is_directory(status);
        if (!folder && !fs::is_regular_file(status)) return std::nullopt;  // a link leads where its rules say
        return Mirrored{{}, folder, static_cast<unsigned>(status.permissions()) & 07777};
    };
    for (fs::directory_iterator it(records, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code each;
        if (auto entry = mirrored_of(*it, each)) {
            entry->relative = it->path().filename();
            top.push_back(*entry);
        }
    }
    for (const auto& entry : top) {
        if (!entry.folder) continue;
        const fs::path folder = records / entry.relative;
        auto options = fs::directory_options::skip_permission_denied;
        std::error_code walk;
        for (fs::recursive_directory_iterator it(folder, options, walk), end;
             !walk && it != end && below.size() < most_mirrored; it.increment(walk)) {
            std::error_code each;
            auto found = mirrored_of(*it, each);
            if (!found) continue;
            found->relative = it->path().lexically_relative(records);
            below.push_back(*found);
            if (own_output && it->path() == *own_output) it.disable_recursion_pending();
        }
    }
    top.insert(top.end(), below.begin(), below.end());
    return top;
}

// Whether `folder` and every folder above it lie on one file system.
bool one_file_system_up_from(const fs::path& folder) {
    struct stat first {};
    if (::stat(folder.c_str(), &first) != 0) return false;
    for (fs::path at = folder; at != at.root_path() && !at.empty();) {
        at = at.parent_path();
        struct stat info {};
        if (::stat(at.c_str(), &info) != 0 || info.st_dev != first.st_dev) return false;
    }
    return true;
}

}  // namespace

bool session_views_possible() {
    if (::geteuid() == 0) return true;
    // As a command's process would make its own: a user namespace with its
    // ids, a mount namespace, an empty file system and a copy of a tree.
    static const bool possible = [] {
        const std::string uid_map = std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1\n";
        const std::string gid_map = std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1\n";
        pid_t child = ::fork();
        if (child == 0) {
            bool made = ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
                        core::write_existing_file("/proc/self/setgroups", "deny") == 0 &&
                        core::write_existing_file("/proc/self/uid_map", uid_map) == 0 &&
                        core::write_existing_file("/proc/self/gid_map", gid_map) == 0 &&
                        ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0;
            int system = made ? ::fsopen("tmpfs", FSOPEN_CLOEXEC) : -1;
            made = system >= 0 && ::fsconfig(system, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0 &&
                   ::fsmount(system, FSMOUNT_CLOEXEC, 0) >= 0 &&
                   ::open_tree(AT_FDCWD, "/", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE) >= 0;
            ::_exit(made ? 0 : 1);
        }
        int status = 0;
        while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return possible;
}

std::optional<fs::path> coverable_home(const fs::path& session, const std::optional<fs::path>& home) {
    if (!home || !home->is_absolute() || *home == home->root_path()) return std::nullopt;
    std::error_code ec;
    // Covering the session folder's own parent would show it again whole.
    if (!fs::is_directory(*home, ec) || is_within(*home, session) || session.parent_path() == *home) return std::nullopt;
    for (std::string_view system : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/sys",
                                    "/proc", "/dev"})
        if (is_within(fs::path(system), *home)) return std::nullopt;
    return home;
}

SessionView plan_session_view(const ViewPlaces& places) {
    SessionView view;
    Planner plan(view);
    const bool root = places.idmapped.has_value();
    const uid_t uid = root ? places.nobody_uid : ::geteuid();
    const gid_t gid = root ? places.nobody_gid : ::getegid();
    if (root) {
        view.owner_uid = places.nobody_uid;
        view.owner_gid = places.nobody_gid;
        view.nobody_namespace = places.nobody_namespace;
        plan.add({ViewStep::Kind::idmapped, places.idmapped->string()});
    } else {
        view.uid_map = std::to_string(uid) + " " + std::to_string(uid) + " 1\n";
        view.gid_map = std::to_string(gid) + " " + std::to_string(gid) + " 1\n";
    }

    // Copies of what is shown again, taken before anything covers them (as
    // root, from the idmapped tree).
    const fs::path& session = places.session;
    const fs::path records = session / ".pellora";
    std::optional<fs::path> own_output;
    if (!places.agent_id.empty()) {
        fs::path out = records / "agents" / places.agent_id / "out";
        bool real = true;
        for (const fs::path& at : {records, out.parent_path().parent_path(), out.parent_path(), out}) {
            // Each a folder, not a link that leads elsewhere.
            struct stat info {};
            real = real && ::lstat(at.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        if (real) own_output = out;
    }
    // A session in the home is shown again with its parent folder, so that
    // `ls -la` lists `..` as it is.
    const fs::path shown_folder = session.parent_path();
    const bool session_in_home = places.home && is_within(session, *places.home);
    const int session_slot = session_in_home ? plan.keep(shown_folder) : -1;
    // PATH's folders in the home, each once, none holding or within what
    // else is shown.
    std::vector<fs::path> shown = {};
    if (session_in_home) shown.push_back(shown_folder);
    std::vector<std::pair<int, fs::path>> path_folders;
    if (places.home)
        for (const auto& folder : places.path_folders) {
            const fs::path at = folder.lexically_normal();
            std::error_code ec;
            bool overlaps = std::any_of(shown.begin(), shown.end(), [&](const fs::path& other) {
                return is_within(at, other) || is_within(other, at);
            });
            if (overlaps || !is_within(at, *places.home) || at == *places.home || !fs::is_directory(at, ec) ||
                view.slots + 2 >= most_slots)
                continue;
            shown.push_back(at);
            path_folders.emplace_back(plan.keep(at), at);
        }
    // What is made in the cover lies outside what is shown again: nothing
    // is made on a real file system.
    auto in_cover = [&](const fs::path& path) {
        return std::none_of(shown.begin(), shown.end(), [&](const fs::path& other) { return is_within(path, other); });
    };
    std::vector<std::pair<int, fs::path>> programs;
    auto show_program = [&](const fs::path& file, const fs::path& at) {
        bool shown = std::any_of(programs.begin(), programs.end(), [&](const auto& each) { return each.second == at; });
        if (!shown && in_cover(at) && view.slots + 2 < most_slots) programs.emplace_back(plan.keep(file), at);
    };
    if (places.home)
        for (const auto& program : places.programs) {
            show_program(program.file, program.file);
            if (is_within(program.at, *places.home)) show_program(program.file, program.at);
        }
    const int output_slot = own_output ? plan.keep(*own_output) : -1;

    if (places.home) {
        const fs::path& home = *places.home;
        view.hides_home = true;
        view.git_across_file_systems = session_in_home && one_file_system_up_from(shown_folder);
        struct stat info {};
        unsigned mode = ::stat(home.c_str(), &info) == 0 ? info.st_mode : 0700;
        plan.add({ViewStep::Kind::cover, home.string(), tmpfs_options(mode, uid, gid)});
        if (session_in_home) {
            plan.folders(home, shown_folder);
            plan.attach(session_slot, shown_folder);
        }
        for (const auto& [slot, at] : path_folders) {
            plan.folders(home, at);
            plan.attach(slot, at);
        }
        for (const auto& [slot, at] : programs) {
            plan.folders(home, at.parent_path());
            plan.add({ViewStep::Kind::file, at.string(), {}, 0755});
            plan.attach(slot, at);
        }
        if (places.ignore_patterns && in_cover(home / ".config")) {
            // Where git looks for them with no settings of the person's
            // (XDG_CONFIG_HOME isn't passed on): the repository's own
            // core.excludesFile still wins over them, as it does unconfined.
            const fs::path ignore = home / ".config" / "git" / "ignore";
            plan.folders(home, ignore.parent_path());
            plan.add({ViewStep::Kind::file, ignore.string(), *places.ignore_patterns, 0644, -1, LANDLOCK_ACCESS_FS_READ_FILE});
        }
    }

    // .pellora's names, mirrored empty on a file system laid over it for a
    // moment; each of its entries is then covered by its mirror, so that
    // .pellora itself stays as it is.
    struct stat records_info {};
    if (::lstat(records.c_str(), &records_info) == 0 && S_ISDIR(records_info.st_mode)) {
        const auto mirrored = records_to_mirror(records, own_output);
        plan.add({ViewStep::Kind::cover, records.string(), "size=0,mode=0700"});
        // Each empty file is readable, itself alone: a right on a folder
        // would hold for the agent's output folder shown below it too,
        // whatever that turned out to be once shown.
        for (const auto& entry : mirrored) {
            const std::string path = (records / entry.relative).string();
            if (entry.folder) plan.add({ViewStep::Kind::folder, path, {}, entry.mode});
            else plan.add({ViewStep::Kind::file, path, {}, entry.mode, -1, LANDLOCK_ACCESS_FS_READ_FILE});
        }
        if (own_output) {
            plan.folders(records, *own_output);
            plan.attach(output_slot, *own_output);
        }
        std::vector<std::tuple<int, fs::path, bool>> tops;
        for (const auto& entry : mirrored)
            if (!entry.relative.has_parent_path() && view.slots < most_slots)
                tops.emplace_back(plan.keep(records / entry.relative), records / entry.relative, entry.folder);
        plan.add({ViewStep::Kind::uncover, records.string()});
        for (const auto& [slot, at, folder] : tops) plan.attach(slot, at, folder ? LANDLOCK_ACCESS_FS_READ_DIR : 0);
    }
    return view;
}

namespace {

// The rights on `fd`'s file (beneath, for a folder) allowed in the ruleset.
int allow(int ruleset, int fd, std::uint64_t rights) noexcept {
    landlock_path_beneath_attr rule{};
    rule.allowed_access = rights;
    rule.parent_fd = fd;
    return ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0 ? 0 : errno;
}

int allow(int ruleset, const char* path, std::uint64_t rights) noexcept {
    int fd = ::open(path, O_PATH | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    int failed = allow(ruleset, fd, rights);
    ::close(fd);
    return failed;
}

// A mount namespace of the command's own, where nothing made reaches the
// system's: unshared as it is where the process may (root, or inside a
// run's user namespace), else with a user namespace of its own.
int enter_mount_namespace(const SessionView& view) noexcept {
    if (::unshare(CLONE_NEWNS) != 0) {
        if (errno != EPERM || view.uid_map.empty()) return errno;
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return errno;
        if (int failed = core::write_existing_file("/proc/self/setgroups", "deny")) return failed;
        if (int failed = core::write_existing_file("/proc/self/uid_map", view.uid_map)) return failed;
        if (int failed = core::write_existing_file("/proc/self/gid_map", view.gid_map)) return failed;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) return errno;
    return 0;
}

int idmapped(const SessionView& view, const char* path) noexcept {
    int tree = ::open_tree(AT_FDCWD, path, OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
    if (tree < 0) return errno;
    mount_attr attr{};
    attr.attr_set = MOUNT_ATTR_IDMAP;
    attr.userns_fd = static_cast<std::uint64_t>(view.nobody_namespace);
    int failed = 0;
    if (::mount_setattr(tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &attr, sizeof attr) != 0 ||
        ::move_mount(tree, "", AT_FDCWD, path, MOVE_MOUNT_F_EMPTY_PATH) != 0)
        failed = errno;
    ::close(tree);
    return failed;
}

int make_file(const SessionView& view, const ViewStep& step, int ruleset) noexcept {
    int fd = ::open(step.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, step.mode);
    if (fd < 0) return errno;
    int failed = 0;
    for (std::size_t done = 0; failed == 0 && done < step.text.size();) {
        ssize_t n = ::write(fd, step.text.data() + done, step.text.size() - done);
        if (n < 0 && errno != EINTR) failed = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (failed == 0 && view.owner_uid != static_cast<uid_t>(-1) && ::fchown(fd, view.owner_uid, view.owner_gid) != 0)
        failed = errno;
    if (failed == 0 && step.allowed != 0) failed = allow(ruleset, fd, step.allowed);
    ::close(fd);
    return failed;
}

int run_step(const SessionView& view, const ViewStep& step, int ruleset, int* slots) noexcept {
    const char* path = step.path.c_str();
    switch (step.kind) {
        case ViewStep::Kind::idmapped: return idmapped(view, path);
        case ViewStep::Kind::keep:
            slots[step.slot] = ::open_tree(AT_FDCWD, path, OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
            return slots[step.slot] < 0 ? errno : 0;
        case ViewStep::Kind::cover:
            return ::mount("tmpfs", path, "tmpfs", cover_flags, step.text.c_str()) == 0 ? 0 : errno;
        case ViewStep::Kind::folder:
            if (::mkdir(path, step.mode) != 0) return errno == EEXIST ? 0 : errno;
            if (view.owner_uid != static_cast<uid_t>(-1) && ::lchown(path, view.owner_uid, view.owner_gid) != 0) return errno;
            return 0;
        case ViewStep::Kind::file: return make_file(view, step, ruleset);
        case ViewStep::Kind::attach: {
            int failed = ::move_mount(slots[step.slot], "", AT_FDCWD, path, MOVE_MOUNT_F_EMPTY_PATH) == 0 ? 0 : errno;
            ::close(slots[step.slot]);
            slots[step.slot] = -1;
            if (failed == 0 && step.allowed != 0) failed = allow(ruleset, path, step.allowed);
            return failed;
        }
        case ViewStep::Kind::uncover: return ::umount2(path, MNT_DETACH) == 0 ? 0 : errno;
    }
    return EINVAL;
}

}  // namespace

int enter_session_view(const SessionView& view, int ruleset) noexcept {
    if (view.slots > most_slots) return E2BIG;
    if (int failed = enter_mount_namespace(view)) return failed;
    int slots[most_slots];
    for (int& slot : slots) slot = -1;
    // What it makes has exactly the modes asked for; the command gets its
    // own mask back.
    const mode_t mask = ::umask(0);
    int failed = 0;
    for (const ViewStep& step : view.steps)
        if ((failed = run_step(view, step, ruleset, slots)) != 0) break;
    ::umask(mask);
    for (int slot : slots)
        if (slot >= 0) ::close(slot);
    return failed;
}

}  // namespace pellora::agent
