/*
 * Keeps a user's token pair in the secret store as one JSON text under the user id, and reads or
 * removes it again. Each command checks the id before it asks for the store. Set answers a store
 * failure with a normal result, because the caller can fall back to session.json, whereas get and
 * clear turn the same failure into a rejection. Reasons from the store go to standard error on one
 * line and to the caller unchanged.
 */
#include "app/signin/auth_session.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "platform/secret_store.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::app {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_user_id_bytes = 256;

std::optional<Rejection> invalid_user_id(const std::string& user_id) {
    // Taking each byte as unsigned matters: where char is signed, the bytes of "é" (C3 A9) would
    // be negative and count as below 0x20.
    bool control = std::ranges::any_of(user_id, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
    if (user_id.empty() || user_id.size() > max_user_id_bytes || control)
        return reject(
            core::command_error("invalid_input", "The user id must be 1 to 256 bytes without control characters."));
    return std::nullopt;
}

// The store's sentence on one line of the error output.
std::string one_line(std::string text) {
    std::ranges::replace_if(text, [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

// Gives an error text both when there is no runtime and when the runtime has no store, so callers
// handle one kind of failure.
std::expected<std::shared_ptr<platform::KeychainStore>, std::string> store_of(const CommandInput& input) {
    if (input.rt && input.rt->auth_session_store) return input.rt->auth_session_store;
    return std::unexpected("No secret store is set up.");
}

Rejection unavailable(const std::string& reason) {
    std::fprintf(stderr, "pellora: the secret store can't be reached for the sign-in: %s\n", one_line(reason).c_str());
    return reject(core::command_error("session_store_unavailable", reason));
}

// The sign-in stays whole in session.json: only this user may enter the
// folder or read the file (the store plug-in writes its files 0600 too).
void protect_file_form(const fs::path& data_dir) {
    // Errors are ignored because the caller has already settled on its answer, and the folder
    // usually exists by now.
    std::error_code ignored;
    fs::create_directories(data_dir, ignored);
    ::chmod(data_dir.c_str(), 0700);
    fs::path file = data_dir / "session.json";
    // lstat looks at the entry itself, so a symbolic link named session.json is not a regular file
    // here and its target keeps its mode. A missing file is left alone too.
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::chmod(file.c_str(), 0600);
}

}  // namespace

BodyResult auth_session_set_command(CommandInput& input) {
    const auto& user_id = input.args[0].get_ref<const std::string&>();
    const auto& access = input.args[1].get_ref<const std::string&>();
    const auto& refresh = input.args[2].get_ref<const std::string&>();
    if (auto invalid = invalid_user_id(user_id)) return std::unexpected(*invalid);
    if (access.empty() || refresh.empty())
        return std::unexpected(reject(core::command_error("invalid_input", "Both tokens are needed.")));

    auto store = store_of(input);
    // Starts out as a failure so that a missing store and a failed write take the same path below.
    // When there is a store, the result of set replaces this value.
    std::expected<void, std::string> written = std::unexpected(store ? "" : store.error());
    if (store)
        written = (*store)->set(user_id, nlohmann::json{{"accessToken", access}, {"refreshToken", refresh}}.dump());
    if (written) return nlohmann::json{{"stored", true}};

    std::fprintf(stderr, "pellora: the secret store can't keep the sign-in, so session.json keeps it: %s\n",
                 one_line(written.error()).c_str());
    // Without a runtime there is no data folder to restrict, but the answer is still "stored":
    // false.
    if (input.rt) protect_file_form(input.rt->data_dir);
    return nlohmann::json{{"stored", false}, {"reason", written.error()}};
}

BodyResult auth_session_get_command(CommandInput& input) {
    const auto& user_id = input.args[0].get_ref<const std::string&>();
    if (auto invalid = invalid_user_id(user_id)) return std::unexpected(*invalid);
    auto store = store_of(input);
    if (!store) return std::unexpected(unavailable(store.error()));
    // Two layers come back: an outer error means the store could not be read, while an empty value
    // inside means that it holds nothing for this user and gives null.
    auto secret = (*store)->get(user_id);
    if (!secret) return std::unexpected(unavailable(secret.error()));
    if (!*secret) return nlohmann::json();
    // Anything but the pair this program wrote counts as nothing stored.
    auto pair = core::parse_bounded_json_or_discarded(**secret);
    // The order of these checks matters: on a mutable JSON value, pair[key] throws for a
    // non-object such as a number and inserts null for a missing key. Text that fails to parse
    // stops at is_object().
    auto text = [&](const char* key) {
        return pair.is_object() && pair.contains(key) && pair[key].is_string() &&
               !pair[key].get_ref<const std::string&>().empty();
    };
    if (!text("accessToken") || !text("refreshToken")) return nlohmann::json();
    // The answer is built anew from the two keys, so other members of the stored object don't
    // reach the caller.
    return nlohmann::json{{"accessToken", pair["accessToken"]}, {"refreshToken", pair["refreshToken"]}};
}

BodyResult auth_session_clear_command(CommandInput& input) {
    const auto& user_id = input.args[0].get_ref<const std::string&>();
    if (auto invalid = invalid_user_id(user_id)) return std::unexpected(*invalid);
    auto store = store_of(input);
    if (!store) return std::unexpected(unavailable(store.error()));
    if (auto removed = (*store)->remove(user_id); !removed) return std::unexpected(unavailable(removed.error()));
    return nlohmann::json();
}

}  // namespace pellora::app
