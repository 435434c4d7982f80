#include "app/startup/temp_litter.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/random.hpp"
#include "skills/skill_install.hpp"

namespace pellora::app {
namespace {

// A write that began this long ago has ended one way or the other.
constexpr std::time_t settled_after_seconds = 60;

using NameTest = bool (*)(std::string_view);

class Folder {
public:
    // The folder named `name` in `parent`; with Links::Refuse only when it is
    // a real folder, not a link to one.
    Folder(int parent, const char* name, core::Links links = core::Links::Refuse)
        : m_fd(::openat(parent, name,
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == core::Links::Refuse ? O_NOFOLLOW : 0))) {}
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
        if (m_fd >= 0) ::close(m_fd);
    }
    explicit operator bool() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        int listing = ::dup(m_fd);
        if (listing < 0) return out;
        DIR* dir = ::fdopendir(listing);
        if (dir == nullptr) {
            ::close(listing);
            return out;
        }
        while (dirent* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name != "." && name != "..") out.emplace_back(name);
        }
        ::closedir(dir);
        return out;
    }

private:
    int m_fd;
};

// Removes the folder's own regular files that the test names ours and that
// were last written before the cut-off; links and folders stay.
void sweep(const Folder& folder, NameTest ours, std::time_t cutoff) {
    for (const auto& name : folder.names()) {
        if (!ours(name)) continue;
        struct stat info {};
        if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(info.st_mode) && info.st_mtime < cutoff) ::unlinkat(folder.fd(), name.c_str(), 0);
    }
}

// AGENTS.md and CLAUDE.md are the only files of ours at the top of a
// session folder; everything else there is the agents'.
bool is_instructions_temp_name(std::string_view name) {
    return core::is_atomic_temp_name(name) && (name.starts_with("AGENTS.tmp-") || name.starts_with("CLAUDE.tmp-"));
}

// credentials.json.<12 hexadecimal digits>.tmp
bool is_credentials_temp_name(std::string_view name) {
    constexpr std::string_view head = "credentials.json.", tail = ".tmp";
    constexpr std::size_t digits = 12;
    return name.size() == head.size() + digits + tail.size() && name.starts_with(head) && name.ends_with(tail) &&
           core::is_lower_hex(name.substr(head.size(), digits));
}

// Sweeps every real folder inside `parent/name`, and within each the
// subfolder `inner` when one is given.
void sweep_each(int parent, const char* name, const char* inner, NameTest ours, std::time_t cutoff) {
    Folder outer(parent, name);
    if (!outer) return;
    for (const auto& entry : outer.names()) {
        Folder each(outer.fd(), entry.c_str());
        if (!each) continue;
        if (inner == nullptr) {
            sweep(each, ours, cutoff);
            continue;
        }
        if (Folder within(each.fd(), inner); within) sweep(within, ours, cutoff);
    }
}

}  // namespace

void remove_temporary_litter(const std::filesystem::path& data_dir) {
    const std::time_t cutoff = std::time(nullptr) - settled_after_seconds;
    // The data folder may be a link the person made; nothing inside it is followed.
    Folder data(AT_FDCWD, data_dir.c_str(), core::Links::Follow);
    if (!data) return;
    sweep(data, core::is_atomic_temp_name, cutoff);
    if (Folder personal(data.fd(), "agent"); personal) sweep(personal, core::is_atomic_temp_name, cutoff);
    sweep_each(data.fd(), "projects", nullptr, core::is_atomic_temp_name, cutoff);
    sweep_each(data.fd(), "sessions", ".pellora", core::is_atomic_temp_name, cutoff);
    sweep_each(data.fd(), "sessions", nullptr, is_instructions_temp_name, cutoff);
    sweep_each(data.fd(), "agent-auth", nullptr, is_credentials_temp_name, cutoff);
    // Skill installs and configuration imports cut short: no install runs
    // before the start is done, so their staging folders go whatever their age.
    skills::settle_cut_installs(data_dir / "agent" / "skills");
    if (Folder projects(data.fd(), "projects"); projects)
        for (const auto& project : projects.names()) skills::settle_cut_installs(data_dir / "projects" / project / "skills");
}

}  // namespace pellora::app
