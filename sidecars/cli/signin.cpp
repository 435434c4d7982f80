/*
 * Reads a stored sign-in and hands out credentials whose access token can still be used, renewing
 * them when needed. A caller gets a SignIn from read_sign_in and passes it to fresh_credentials
 * with a function that does the backend call. The copy in memory is tried first; only when it
 * won't do is the folder locked, the file read again and the refresh made. Runs that share a
 * folder meet at that lock, so a waiting run picks up what the one before it wrote.
 */
#include "signin.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::cli {
namespace {

// The lock is a file of its own beside credentials.json; its descriptor
// closes (and the lock goes) with this holder.
class FolderLock {
public:
    explicit FolderLock(const fs::path& folder)
        : m_fd(::open((folder / "credentials.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        // Blocks until the other holder lets go. A failed open, such as a missing folder, and a
        // failed lock both end with m_fd at -1, which held() reports.
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~FolderLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // A copy would close the same descriptor a second time and could drop the lock early.
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    [[nodiscard]] bool held() const { return m_fd >= 0; }

private:
    int m_fd;
};

bool lives_for(const sessions::Credentials& credentials, std::uint64_t margin_ms) {
    // Strictly later than the margin: with 60000 ms, a token expiring in exactly 60000 ms counts
    // as spent, one with 60001 ms left does not.
    return credentials.access_expires_at > core::now_millis() + margin_ms;
}

}  // namespace

std::optional<SignIn> read_sign_in(const fs::path& folder) {
    auto credentials = sessions::read_agent_credentials(folder);
    if (!credentials) return std::nullopt;
    return SignIn{folder, std::move(*credentials)};
}

std::expected<sessions::Credentials, std::string> fresh_credentials(const SignIn& sign_in, const RefreshCall& refresh,
                                                                    std::uint64_t margin_ms,
                                                                    const std::optional<std::string>& rejected) {
    auto usable = [&](const sessions::Credentials& credentials) {
        // With no rejected token the comparison is always unequal, so only the expiry decides.
        return lives_for(credentials, margin_ms) && credentials.access_token != rejected;
    };
    if (usable(sign_in.credentials)) return sign_in.credentials;
    FolderLock lock(sign_in.folder);
    if (!lock.held()) return std::unexpected(fmt::format("can’t lock {}", sign_in.folder.string()));
    auto current = sessions::read_agent_credentials(sign_in.folder);
    if (!current) return std::unexpected(std::string("the sign-in went away"));
    // Another run renewed it while this one waited for the lock.
    if (usable(*current)) return *current;

    auto answer = refresh(*current);
    if (!answer) return std::unexpected(answer.error());
    const json& body = *answer;
    // The object test comes first because value() throws on other JSON types; a missing member
    // becomes null and fails its type test.
    if (!body.is_object() || !body.value("accessToken", json()).is_string() ||
        !body.value("refreshToken", json()).is_string() || !body.value("expiresIn", json()).is_number_integer() || body["expiresIn"] < 0)
        return std::unexpected(std::string("the backend sent a sign-in this program can’t read"));
    // Starts from the stored sign-in so that the fields the answer doesn't carry, such as
    // session_id, are kept.
    sessions::Credentials renewed = *current;
    renewed.access_token = body["accessToken"];
    renewed.refresh_token = body["refreshToken"];
    // expiresIn counts seconds and the clock milliseconds: 3600 adds 3600000.
    renewed.access_expires_at = core::now_millis() + body["expiresIn"].get<std::uint64_t>() * 1000;
    // The desktop app may have handed over a new sign-in meanwhile; only
    // the sign-in this run renewed is written back.
    auto again = sessions::read_agent_credentials(sign_in.folder);
    if (again && again->session_id == current->session_id) (void)sessions::write_agent_credentials_file(sign_in.folder, renewed);
    return renewed;
}

}  // namespace pellora::cli
