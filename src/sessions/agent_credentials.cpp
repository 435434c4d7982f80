/*
 * Keeps a backend sign-in per work session on disk as a private JSON file, and answers the
 * commands that set, list and forget it. One parser checks records coming from JSON, and one
 * builder shapes them for the file and the answers. The three commands hold the runtime's
 * lifecycle lock while they touch the files, so none can remove a folder another is writing. Plain
 * reads take no lock and rely on the file being replaced by a rename. Setting needs an open
 * session, listing skips open ones, and forgetting takes any well-formed session id.
 */
#include "sessions/agent_credentials.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/files.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "sessions/session_meta.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/terminals/agent_env.hpp"

namespace pellora::sessions {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Limit for each token and id in a set request; the API URL and the email aren't held to it.
constexpr std::size_t max_token_bytes = 4096;
constexpr const char* file_name = "credentials.json";

// Leaves `out` untouched when the key is absent or not a string. An empty string counts as
// present, so emptiness has to be checked elsewhere.
bool read_text(const json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Call it right after the failed call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Closes a descriptor when it goes out of scope.
struct Fd {
    // -1 means nothing is open. 0 is a valid descriptor, hence the >= 0 in the destructor.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The folder made (with missing ancestors) and then set to 0700, whatever
// the umask allowed at its creation.
core::IoResult<void> private_folder(const fs::path& dir) {
    // A folder that already exists is no error here, so a repeated set goes on to the checks
    // below.
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) return std::unexpected(error);
    // A link planted in the folder's place is refused, not followed and re-moded.
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) return std::unexpected(last_error());
    if (!S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(last_error());
    return {};
}

// write may take fewer bytes than asked: if 4 of 10 went out, the next round sends the last 6. A
// call interrupted by a signal is repeated. After a failed write errno still holds the reason for
// the caller.
bool all_written(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes the text as credentials.json in the folder through an exclusive
// temporary file, so that readers without a lock see the old or the new file
// whole. The folder is opened without following a link in its place.
core::IoResult<void> replace_credentials_file(const fs::path& dir, std::string_view text) {
    // The later steps name files relative to this descriptor, so creation, rename and cleanup stay
    // in one folder even if its path is swapped meanwhile.
    Fd folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (folder.fd < 0) return std::unexpected(last_error());
    // The random part keeps a temporary file left by an interrupted run from making the O_EXCL
    // open fail.
    std::string temp = std::string(file_name) + "." + core::random_hex(6) + ".tmp";
    // A plain int instead of Fd, because the result of close matters here and the descriptor must
    // be closed just once.
    int fd = ::openat(folder.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(last_error());
    std::error_code error;
    // The flush comes before the rename, so that after a crash the final name doesn't lead to
    // content that never reached the disk. The first error is the one kept.
    if (!all_written(fd, text) || ::fsync(fd) != 0) error = last_error();
    if (::close(fd) != 0 && !error) error = last_error();
    if (!error && ::renameat(folder.fd, temp.c_str(), folder.fd, file_name) != 0) error = last_error();
    if (error) {
        ::unlinkat(folder.fd, temp.c_str(), 0);
        return std::unexpected(error);
    }
    ::fsync(folder.fd);  // the rename itself reaches the disk; a failure here changes nothing already done
    return {};
}

bool http_url(std::string_view url) {
    for (std::string_view prefix : {"https://", "http://"})
        if (url.starts_with(prefix) && url.size() > prefix.size()) return true;
    return false;
}

// Counts bytes, not characters: 4096 passes, 4097 and empty text don't.
bool within_limits(std::string_view text) { return !text.empty() && text.size() <= max_token_bytes; }

}  // namespace

// Hands the record back only when every required key passed, so callers don't see a half-filled
// one. Empty strings are accepted; agent_auth_set_body makes the stricter checks.
std::optional<Credentials> credentials_from_json(const json& value) {
    if (!value.is_object()) return std::nullopt;
    Credentials c;
    if (!read_text(value, "apiUrl", c.api_url) || !read_text(value, "accessToken", c.access_token) ||
        !read_text(value, "refreshToken", c.refresh_token) || !read_text(value, "sessionId", c.session_id))
        return std::nullopt;
    // 5 passes, while -1, 5.0 and "5" are refused.
    auto expires = value.find("accessExpiresAt");
    // A whole number that is not negative, however the JSON value came to hold it.
    if (expires == value.end() || !expires->is_number_integer() ||
        (!expires->is_number_unsigned() && expires->get<std::int64_t>() < 0))
        return std::nullopt;
    // Negatives must be ruled out by now: this conversion would turn -1 into 18446744073709551615.
    c.access_expires_at = expires->get<std::uint64_t>();
    auto user = value.find("user");
    if (user == value.end() || !user->is_object() || !read_text(*user, "id", c.user.id) ||
        !read_text(*user, "email", c.user.email))
        return std::nullopt;
    return c;
}

// The inverse of credentials_from_json: the result parses back to an equal record.
json credentials_to_json(const Credentials& c) {
    // json objects keep their keys sorted by bytes at every level.
    return json{{"apiUrl", c.api_url},
                {"accessToken", c.access_token},
                {"refreshToken", c.refresh_token},
                {"accessExpiresAt", c.access_expires_at},
                {"user", json{{"id", c.user.id}, {"email", c.user.email}}},
                {"sessionId", c.session_id}};
}

std::string render_agent_credentials_file(const Credentials& credentials) {
    json file{{"profiles", json{{"default", credentials_to_json(credentials)}}}, {"store", "file"}};
    // Invalid UTF-8 is replaced, since the strict handler would throw here. Such a value doesn't
    // read back byte for byte.
    return file.dump(2, ' ', false, json::error_handler_t::replace);
}

// Takes no lock and marks no session; agent_auth_set_body does both.
core::IoResult<void> write_agent_credentials_file(const fs::path& dir, const Credentials& credentials) {
    return replace_credentials_file(dir, render_agent_credentials_file(credentials));
}

// Callers can't tell a missing file from a damaged one. The listing and the forget both remove the
// folder in either case.
std::optional<Credentials> read_agent_credentials(const fs::path& dir) {
    auto text = core::read_text_file(dir / file_name, core::max_json_bytes);
    if (!text) return std::nullopt;
    json file = core::parse_bounded_json_or_discarded(*text);
    if (file.is_discarded() || !file.is_object()) return std::nullopt;
    auto profiles = file.find("profiles");
    if (profiles == file.end() || !profiles->is_object()) return std::nullopt;
    auto profile = profiles->find("default");
    if (profile == profiles->end()) return std::nullopt;
    return credentials_from_json(*profile);
}

core::CommandResult<json> agent_auth_set_body(SessionRuntime& rt, std::string_view session_id,
                                              const Credentials& credentials) {
    if (!http_url(credentials.api_url))
        return std::unexpected(core::command_error("usage", "The API URL must be http(s)."));
    if (!within_limits(credentials.access_token) || !within_limits(credentials.refresh_token) ||
        !within_limits(credentials.session_id) || !within_limits(credentials.user.id))
        return std::unexpected(core::command_error("usage", "The credentials are incomplete."));

    // Held until the return, so the session lookup, the read of the old file and its replacement
    // form one step for the other commands.
    std::lock_guard lifecycle(rt.lifecycle_lock);
    auto session = lookup_open_session(rt, session_id);
    if (!session) return std::unexpected(session.error());

    const fs::path dir = agent_auth_dir(rt.data_dir, (*session)->id);
    // Has to be read before the write, which destroys it. With sign-in "s1" on disk, setting "s1"
    // again answers null, and setting "s2" answers the record of "s1".
    json replaced = nullptr;
    if (auto present = read_agent_credentials(dir); present && present->session_id != credentials.session_id)
        replaced = credentials_to_json(*present);

    // The parent goes first by its own call: as a mere missing ancestor it would be created with
    // the umask's mode and not set to 0700.
    if (auto made = private_folder(dir.parent_path()); !made) return std::unexpected(core::io_error_value(made.error()));
    if (auto made = private_folder(dir); !made) return std::unexpected(core::io_error_value(made.error()));
    // The session is marked only once the file is in place; after a failed write the mark and the
    // previous file are as before.
    if (auto written = replace_credentials_file(dir, render_agent_credentials_file(credentials)); !written)
        return std::unexpected(core::io_error_value(written.error()));

    (*session)->agent_auth.store(true, std::memory_order_release);
    return replaced;
}

json agent_auth_leftovers_body(SessionRuntime& rt) {
    std::lock_guard lifecycle(rt.lifecycle_lock);
    std::set<std::string> open;
    {
        // Taken inside the lifecycle lock; code taking the two in reverse order could deadlock
        // with this. The ids are copied so that it isn't held during the file work.
        std::lock_guard table(rt.open_sessions_lock);
        for (const auto& [id, session] : rt.open_sessions) open.insert(id);
    }
    json list = json::array();
    std::error_code error;
    fs::directory_iterator entries(rt.data_dir / "agent-auth", error);
    // A missing agent-auth folder also ends here, as an empty list.
    if (error) return list;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) break;  // an entry that can't be read ends the listing where it stands
        const fs::path path = entries->path();
        std::string name = path.filename().string();
        // Open sessions are passed over even when their file is unreadable, so the removal below
        // can't hit them. Other names are neither listed nor deleted.
        if (!core::is_valid_utf8(name) || !is_session_id(name) || open.contains(name)) continue;
        if (auto credentials = read_agent_credentials(path)) {
            list.push_back(json{{"credentials", credentials_to_json(*credentials)}, {"sessionId", name}});
        } else {
            // A failed removal isn't reported; the folder stays for the next listing to try again.
            std::error_code ignored;
            fs::remove_all(path, ignored);  // a link in its place goes, what it points at stays
        }
    }
    return list;
}

core::CommandResult<bool> agent_auth_forget_body(SessionRuntime& rt, std::string_view session_id,
                                                 std::string_view backend_session_id) {
    // The id picks the folder that is deleted with all its content, so it is checked before a path
    // is built from it.
    if (!is_session_id(session_id)) return std::unexpected(core::command_error("usage", "Not a session id."));
    std::lock_guard lifecycle(rt.lifecycle_lock);
    const fs::path dir = agent_auth_dir(rt.data_dir, session_id);
    // With "s2" on disk, forgetting "s1" answers false and keeps the file. Without readable
    // credentials there is nothing to compare, and the folder goes.
    if (auto present = read_agent_credentials(dir); present && present->session_id != backend_session_id)
        return false;
    std::error_code error;
    fs::remove_all(dir, error);  // removes a link itself rather than following it; a missing folder is fine
    if (error) return std::unexpected(core::io_error_value(error));
    // Also the answer when there was no folder, so a request can be repeated.
    return true;
}

}  // namespace pellora::sessions
