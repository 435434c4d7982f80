#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/command_error.hpp"
#include "providers/failure.hpp"

namespace pellora::platform {
class KeychainStore;
}

namespace pellora::providers {

// The service under which provider keys and sign-in credentials are kept in
// the secret store. A key sits under the record's id; a sign-in's credential
// under "signin:" + its kind.
inline constexpr const char* providers_keychain_service = "app.pellora.providers";

// One provider set up on this computer. Secrets never enter it: of a key it
// keeps at most the last four characters. Field order is the file's order.
struct Record {
    std::string id;
    std::string kind;  // catalogue id, "custom", "codex" or a sign-in id
    std::string name;
    std::optional<std::string> base_url;   // custom endpoints only
    std::optional<std::string> api_style;  // custom endpoints: "chat", "responses" or "anthropic"
    std::vector<std::string> models;
    std::vector<std::string> image_models;
    std::optional<std::string> last4;
    std::uint64_t added_at = 0;
    std::optional<std::uint64_t> key_at;
    std::optional<std::uint64_t> tested_at;
    std::string status;  // "ok", "untested" or "bad"
    std::optional<Failure> last_error;
    std::optional<std::string> auth;  // "signin" for a subscription sign-in

    bool operator==(const Record&) const = default;
};

// What fills a role: the provider's id, and optionally a model and an image shape.
struct Role {
    std::string provider;
    std::optional<std::string> model;
    std::optional<std::string> shape;  // "9:16", "1:1" or "16:9"

    bool operator==(const Role&) const = default;
};

// The whole content of providers.json. Roles are kept sorted by role word.
struct Config {
    std::uint32_t version = 1;
    std::vector<Record> providers;
    std::map<std::string, Role> roles;
    std::optional<std::string> device_id;

    bool operator==(const Config&) const = default;
};

// What a model listing found: the models for agent work and for images.
struct ModelList {
    std::vector<std::string> models;
    std::vector<std::string> image_models;

    bool operator==(const ModelList&) const = default;
};

// A tested key waiting to be added; in memory only, never written anywhere.
struct ProviderDraft {
    std::string id;  // 16 lower-case hexadecimal digits
    std::string kind;
    std::optional<std::string> api_style;
    std::optional<std::string> key;
    std::optional<std::string> base_url;
    std::variant<ModelList, Failure> outcome;
    std::chrono::steady_clock::time_point created;
};

// The subscription sign-in running at the moment (its type belongs to the
// sign-in flow).
struct SignInFlow;

// Short leases on secret-store accounts, so that two agents never rewrite the
// same sign-in at once: at most one per account, each good for 60 s from its
// creation. The lock is held only to look, wait, enter or remove.
struct CredentialLeaseTable {
    using Clock = std::chrono::steady_clock;
    struct Lease {
        std::string id;  // "l-" + 16 hexadecimal digits
        Clock::time_point created;
    };
    static constexpr std::chrono::seconds lifetime{60};

    std::mutex lock;
    std::condition_variable released;
    std::map<std::string, Lease> by_account;
    // The monotonic clock; tests put a clock of their own here.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// Waits while a lease younger than 60 s holds the account, then enters a new
// one for it; answers its id.
[[nodiscard]] std::string create_credential_lease(CredentialLeaseTable& table, std::string_view account);

// The account of a lease that is still good, or nothing.
[[nodiscard]] std::optional<std::string> live_lease_account(CredentialLeaseTable& table, std::string_view lease_id);

// Removes that lease, if present, and wakes every waiter.
void release_credential_lease(CredentialLeaseTable& table, std::string_view lease_id);

// The registry shared by the runtime, the provider commands, image jobs and
// the built-in agent.
//
// Lock order: writers_lock before the registry's own lock, which is held only
// to copy or replace the configuration, never across file, secret-store or
// network work.
class ProviderRegistry {
public:
    ProviderRegistry(std::filesystem::path file, std::shared_ptr<platform::KeychainStore> store, Config config);

    const std::filesystem::path file;  // providers.json
    const std::shared_ptr<platform::KeychainStore> store;

    // Serialises every change, from its copy to its replacement (change_config).
    std::mutex writers_lock;

    // Tested keys by draft id. Never held together with writers_lock or the
    // registry's own lock.
    std::mutex drafts_lock;
    std::map<std::string, ProviderDraft> drafts;
    // The monotonic clock drafts age by; tests put a clock of their own here.
    std::function<std::chrono::steady_clock::time_point()> drafts_now = [] { return std::chrono::steady_clock::now(); };

    // The one sign-in running at the moment, if any.
    std::mutex signin_slot_lock;
    std::shared_ptr<SignInFlow> signin_slot;

    // The built-in agents' leases on stored credentials, and the lock every
    // write of a sign-in's credential takes (lease answers, sign-ins, sign-outs).
    CredentialLeaseTable leases;
    std::mutex signin_write_lock;

    // Set when providers.json was there at start-up but couldn't be used:
    // the first save keeps its bytes as a copy before replacing it.
    mutable std::atomic<bool> unusable_file_pending{false};

    [[nodiscard]] Config copy_config() const;
    void replace_config(Config config);

private:
    mutable std::mutex m_lock;
    Config m_config;
};

// The configuration of a file's text; an error text for anything invalid:
// not JSON, text after the value, a wrong type, a missing required field or
// a key given twice in a record.
[[nodiscard]] std::expected<Config, std::string> deserialize_providers_config(std::string_view text);
[[nodiscard]] std::expected<Record, std::string> deserialize_provider_record(const nlohmann::json& value);

// The file's text: pretty JSON with two-space indentation, keys in field
// order; internal when a text in it is not UTF-8.
[[nodiscard]] core::CommandResult<std::string> serialize_providers_config(const Config& config);

// The configuration read from providers.json, or the empty one when the file
// is missing, unreadable or invalid. The file is left as it is.
[[nodiscard]] Config load_providers_config(const std::filesystem::path& file);

// The registry of a providers.json, remembering whether the file was present
// but unusable so that its first save keeps a copy of it.
[[nodiscard]] std::shared_ptr<ProviderRegistry> open_provider_registry(
    std::filesystem::path file, std::shared_ptr<platform::KeychainStore> store);

// Writes the configuration as the whole file, making its folder when missing.
// Before the first save over a file that was unusable at start-up, copies it
// to "providers.json.invalid-<ms>" beside it and says so on standard error;
// when that copy fails, so does the save.
[[nodiscard]] core::CommandResult<void> save_providers_file(const ProviderRegistry& registry, const Config& config);

// Makes one change: under writers_lock, copies the configuration, lets
// `change` edit the copy, saves it and only then puts it in place. A failing
// change or save leaves memory as it was. Answers the configuration now in place.
[[nodiscard]] core::CommandResult<Config> change_config(ProviderRegistry& registry,
                                                        const std::function<core::CommandResult<void>(Config&)>& change);

// The same, with `undo` run while the writers' lock is still held when the
// save fails: for changes that touched the secret store first. It may add to
// the error's message.
[[nodiscard]] core::CommandResult<Config> change_config(ProviderRegistry& registry,
                                                        const std::function<core::CommandResult<void>(Config&)>& change,
                                                        const std::function<void(core::CommandError&)>& undo);

// A copy of the record with that id, or not_found.
[[nodiscard]] core::CommandResult<Record> find_record(const ProviderRegistry& registry, std::string_view id);

// The model a role gets when none is chosen: for "image" the first image
// model; for "agent" the first model of a custom endpoint; otherwise none.
[[nodiscard]] std::optional<std::string> default_role_model(const Record& record, std::string_view role);

// The last four characters (Unicode scalar values) of a key, or the whole key
// when it is that short.
[[nodiscard]] std::string last_four(std::string_view key);

}  // namespace pellora::providers
