#include "platform/secret_store.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <utility>

#include <gio/gio.h>
// The object-path calls (search, unlock and read several items in one
// request, without an item object each) are in libsecret's "unstable"
// part, which has stayed as it is for many releases.
#define SECRET_WITH_UNSTABLE 1
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include "core/text.hpp"

namespace pellora::platform {

namespace {

constexpr const char* secrets_bus_name = "org.freedesktop.secrets";

// How long reaching the session bus and asking who serves the secrets may
// take. Nothing after that is limited: an unlock prompt waits for the person.
constexpr int connect_limit_ms = 3000;

// Items are found by their attributes alone, so that an item another program
// wrote for the same service and account is the same item to us.
const SecretSchema item_schema = {
    "app.pellora.Secret",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

std::string no_access(std::string_view description) {
    return "Couldn't access platform secure storage: " + std::string(description);
}

std::string platform_failure(std::string_view description) {
    return "Platform secure storage failure: " + std::string(description);
}

// Errors that mean the store can't be reached or opened at all, as against
// a request the store received and refused.
bool is_access_error(const GError* error) {
    if (error->domain == G_IO_ERROR) return true;
    if (error->domain == SECRET_ERROR)
        return error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
            case G_DBUS_ERROR_IO_ERROR:
            case G_DBUS_ERROR_BAD_ADDRESS:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_NO_NETWORK:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_ACCESS_DENIED:
            case G_DBUS_ERROR_AUTH_FAILED:
            // A collection that doesn't exist (for example no login keyring
            // yet) answers with these.
            case G_DBUS_ERROR_UNKNOWN_METHOD:
            case G_DBUS_ERROR_UNKNOWN_OBJECT:
            case G_DBUS_ERROR_UNKNOWN_INTERFACE:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FORK_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
            case G_DBUS_ERROR_SPAWN_FILE_INVALID:
            case G_DBUS_ERROR_SPAWN_NO_MEMORY:
                return true;
            default:
                return false;
        }
    }
    return false;
}

// The error's text without the D-Bus error name GLib puts before it.
std::string describe(const GError* error) {
    GError* copy = g_error_copy(error);
    g_dbus_error_strip_remote_error(copy);
    std::string text = copy->message;
    g_error_free(copy);
    return text;
}

std::string error_text(GError* error) {
    std::string text = is_access_error(error) ? no_access(describe(error)) : platform_failure(describe(error));
    g_error_free(error);
    return text;
}

std::optional<std::string> invalid_attribute(std::string_view name, std::string_view value) {
    std::string_view reason;
    if (value.empty()) reason = "cannot be empty";
    else if (value.find('\0') != std::string_view::npos) reason = "cannot contain NUL characters";
    else if (!core::is_valid_utf8(value)) reason = "is not UTF-8 text";
    else return std::nullopt;
    return "Attribute " + std::string(name) + " is invalid: " + std::string(reason);
}

// The session bus the way GLib finds it, except that a bus is never started
// for us: with no bus but an X display, autolaunch would start a fresh bus
// and keyring whose unlock prompt nobody expects.
std::expected<std::string, std::string> session_bus_address() {
    if (const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        if (std::string_view(given).find("autolaunch:") != std::string_view::npos)
            return std::unexpected("The session bus address asks for a new bus to be started (autolaunch)");
        return std::string(given);
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        std::string path = std::string(runtime) + "/bus";
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            gchar* escaped = g_dbus_address_escape_value(path.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    return std::unexpected("No D-Bus session bus is running (DBUS_SESSION_BUS_ADDRESS is not set)");
}

struct PendingConnection {
    GDBusConnection* connection = nullptr;
    GError* error = nullptr;
    bool done = false;
};

// One operation's own Secret Service object. Its main context is
// the calling thread's default while it lives, so that replies and signals
// are dispatched here and never on the application's main loop.
class SecretSession {
public:
    SecretSession() : m_context(g_main_context_new()) { g_main_context_push_thread_default(m_context); }

    SecretSession(const SecretSession&) = delete;
    SecretSession& operator=(const SecretSession&) = delete;

    ~SecretSession() {
        if (m_service != nullptr) g_object_unref(m_service);
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    // Makes sure, within the limit, that the bus answers and that someone
    // serves the secrets (running, or startable by the bus), then opens the
    // service; answers the full error text.
    std::expected<void, std::string> open() {
        auto address = session_bus_address();
        if (!address) return std::unexpected(no_access(address.error()));
        // The session bus this process already holds (the application keeps
        // GLib's shared connection for its life) only needs asking whether
        // the secrets are served; otherwise GLib's own greeting of a new
        // connection can't be cancelled and waits 25 s, so a first
        // connection greets the bus by hand with a short time-out.
        GDBusConnection* held = held_session_bus();
        if (held != nullptr) {
            auto served = check_owner(held);
            if (!served) {
                g_object_unref(held);
                return served;
            }
        } else {
            auto probe = connect_within_limit(*address);
            if (!probe) return std::unexpected(probe.error());
            auto served = check_served(*probe);
            g_dbus_connection_close_sync(*probe, nullptr, nullptr);
            g_object_unref(*probe);
            if (!served) return served;
        }

        // A service object of our own (not libsecret's shared one) on GLib's
        // session bus connection, which was just found answering (and which
        // `held` keeps open meanwhile).
        GError* error = nullptr;
        m_service = secret_service_open_sync(SECRET_TYPE_SERVICE, secrets_bus_name, SECRET_SERVICE_NONE, nullptr,
                                             &error);
        if (held != nullptr) g_object_unref(held);
        if (m_service == nullptr) return std::unexpected(error_text(error));
        g_weak_ref_set(&shared_bus(), g_dbus_proxy_get_connection(G_DBUS_PROXY(m_service)));
        return {};
    }

    SecretService* service() const { return m_service; }

private:
    // An authenticated connection that hasn't greeted the bus yet.
    std::expected<GDBusConnection*, std::string> connect_within_limit(const std::string& address) {
        GCancellable* cancellable = g_cancellable_new();
        PendingConnection pending;
        g_dbus_connection_new_for_address(
            address.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, cancellable,
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto* pending = static_cast<PendingConnection*>(data);
                pending->connection = g_dbus_connection_new_for_address_finish(result, &pending->error);
                pending->done = true;
            },
            &pending);

        bool timed_out = false;
        struct Watch {
            GCancellable* cancellable;
            bool* timed_out;
        } watch{cancellable, &timed_out};
        GSource* timer = g_timeout_source_new(connect_limit_ms);
        g_source_set_callback(
            timer,
            [](gpointer data) -> gboolean {
                auto* watch = static_cast<Watch*>(data);
                *watch->timed_out = true;
                g_cancellable_cancel(watch->cancellable);
                return G_SOURCE_REMOVE;
            },
            &watch, nullptr);
        g_source_attach(timer, m_context);
        while (!pending.done) g_main_context_iteration(m_context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        g_object_unref(cancellable);

        if (pending.connection != nullptr) return pending.connection;
        auto text = no_access(timed_out ? std::string(bus_silent) : describe(pending.error));
        g_error_free(pending.error);
        return std::unexpected(text);
    }

    static std::expected<void, std::string> check_served(GDBusConnection* probe) {
        auto greeted = ask_bus(probe, "Hello", nullptr, G_VARIANT_TYPE("(s)"));
        if (!greeted) return std::unexpected(greeted.error());
        return check_owner(probe);
    }

    static std::expected<void, std::string> check_owner(GDBusConnection* bus) {
        auto owned = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", secrets_bus_name), G_VARIANT_TYPE("(b)"));
        if (!owned) return std::unexpected(owned.error());
        if (*owned) return {};
        auto startable = ask_bus(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"));
        if (!startable) return std::unexpected(startable.error());
        if (*startable) return {};
        return std::unexpected(
            no_access("No program provides the Secret Service (org.freedesktop.secrets) on the session bus"));
    }

    // GLib's shared session bus connection as the last session found it,
    // without keeping it alive: a new reference while it is still open,
    // else null.
    static GWeakRef& shared_bus() {
        static GWeakRef bus;  // zeroed static storage is an empty weak reference
        return bus;
    }

    static GDBusConnection* held_session_bus() {
        auto* bus = static_cast<GDBusConnection*>(g_weak_ref_get(&shared_bus()));
        if (bus != nullptr && g_dbus_connection_is_closed(bus)) {
            g_object_unref(bus);
            return nullptr;
        }
        return bus;
    }

    // Whether the bus's answer names the secrets service (as owned, or among
    // the names it can start).
    static std::expected<bool, std::string> ask_bus(GDBusConnection* bus, const char* method, GVariant* arguments,
                                                    const GVariantType* reply_type) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", method, arguments, reply_type,
                                                      G_DBUS_CALL_FLAGS_NONE, connect_limit_ms, nullptr, &error);
        if (reply == nullptr) {
            bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
            auto text = no_access(timed_out ? std::string(bus_silent) : describe(error));
            g_error_free(error);
            return std::unexpected(text);
        }
        bool found = false;
        if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
            gboolean owned = FALSE;
            g_variant_get(reply, "(b)", &owned);
            found = owned;
        } else if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)"))) {
            GVariantIter* names = nullptr;
            const gchar* name = nullptr;
            g_variant_get(reply, "(as)", &names);
            while (!found && g_variant_iter_next(names, "&s", &name)) found = g_str_equal(name, secrets_bus_name);
            g_variant_iter_free(names);
        }
        g_variant_unref(reply);
        return found;
    }

    static constexpr std::string_view bus_silent = "The D-Bus session bus didn't answer in time";

    GMainContext* m_context;
    SecretService* m_service = nullptr;
};

class Attributes {
public:
    Attributes(const std::string& service, const std::string& account)
        : m_table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(m_table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(m_table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    ~Attributes() { g_hash_table_unref(m_table); }

    GHashTable* table() const { return m_table; }

private:
    GHashTable* m_table;
};

constexpr std::string_view locked = "The keyring holding the item is locked";

class SecretServiceStore final : public KeychainStore {
public:
    explicit SecretServiceStore(std::string service) : m_service(std::move(service)) {}

    Read get(std::string_view account) override {
        auto checked = check(account);
        if (!checked) return std::unexpected(checked.error());
        SecretSession session;
        if (auto opened = session.open(); !opened) return std::unexpected(opened.error());
        return std::move(read_items(session, std::span(&*checked, 1)).front());
    }

    std::vector<Read> get_each(std::span<const std::string> accounts) override {
        std::vector<Read> reads(accounts.size());
        std::vector<std::string> checked;
        std::vector<std::size_t> at;  // index in accounts of each checked one
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            auto account = check(accounts[i]);
            if (!account) {
                reads[i] = std::unexpected(account.error());
                continue;
            }
            checked.push_back(std::move(*account));
            at.push_back(i);
        }
        if (checked.empty()) return reads;
        SecretSession session;
        if (auto opened = session.open(); !opened) {
            for (auto i : at) reads[i] = std::unexpected(opened.error());
            return reads;
        }
        auto found = read_items(session, checked);
        for (std::size_t k = 0; k < at.size(); ++k) reads[at[k]] = std::move(found[k]);
        return reads;
    }

    std::expected<void, std::string> set(std::string_view account, std::string_view secret) override {
        auto checked = check(account);
        if (!checked) return std::unexpected(checked.error());
        SecretSession session;
        if (auto opened = session.open(); !opened) return opened;

        Attributes attributes(m_service, *checked);
        std::string label = "pellora: " + m_service + " " + *checked;
        SecretValue* value = secret_value_new(secret.data(), gssize(secret.size()), "text/plain");
        GError* error = nullptr;
        secret_service_store_sync(session.service(), &item_schema, attributes.table(), SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value, nullptr, &error);
        secret_value_unref(value);
        if (error != nullptr) return std::unexpected(error_text(error));
        return {};
    }

    std::expected<void, std::string> remove(std::string_view account) override {
        auto checked = check(account);
        if (!checked) return std::unexpected(checked.error());
        SecretSession session;
        if (auto opened = session.open(); !opened) return opened;

        // Every matching item, unlocked first (which may ask the person), so
        // that a locked item is reported rather than silently left behind.
        Attributes attributes(m_service, *checked);
        GError* error = nullptr;
        GList* items = secret_service_search_sync(session.service(), &item_schema, attributes.table(),
                                                  SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                                  nullptr, &error);
        if (error != nullptr) return std::unexpected(error_text(error));
        std::expected<void, std::string> result;
        for (GList* at = items; at != nullptr && result; at = at->next) {
            if (secret_item_get_locked(static_cast<SecretItem*>(at->data))) result = std::unexpected(no_access(locked));
        }
        for (GList* at = items; at != nullptr && result; at = at->next) {
            if (!secret_item_delete_sync(static_cast<SecretItem*>(at->data), nullptr, &error))
                result = std::unexpected(error_text(error));
        }
        g_list_free_full(items, g_object_unref);
        return result;
    }

private:
    // The secrets of checked accounts: each item found by its own search,
    // then all of them read in one request (one encrypted answer, rather
    // than an item object and a request for each).
    std::vector<Read> read_items(SecretSession& session, std::span<const std::string> accounts) const {
        std::vector<Read> reads(accounts.size(), std::nullopt);
        std::vector<std::string> paths;
        std::vector<std::size_t> at;  // index in accounts of each path
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            auto path = find_item(session, accounts[i]);
            if (!path) reads[i] = std::unexpected(path.error());
            else if (*path) {
                paths.push_back(std::move(**path));
                at.push_back(i);
            }
        }
        if (paths.empty()) return reads;

        std::vector<const gchar*> list;
        for (const auto& path : paths) list.push_back(path.c_str());
        list.push_back(nullptr);
        GError* error = nullptr;
        GHashTable* values =
            secret_service_get_secrets_for_dbus_paths_sync(session.service(), list.data(), nullptr, &error);
        if (values == nullptr) {
            std::string text = error != nullptr ? error_text(error) : platform_failure(unreadable);
            for (auto i : at) reads[i] = std::unexpected(text);
            return reads;
        }
        for (std::size_t k = 0; k < paths.size(); ++k) {
            auto* value = static_cast<SecretValue*>(g_hash_table_lookup(values, paths[k].c_str()));
            if (value == nullptr) {
                reads[at[k]] = std::unexpected(platform_failure(unreadable));
                continue;
            }
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            std::string secret(bytes, length);
            if (core::is_valid_utf8(secret)) reads[at[k]] = std::move(secret);
            else reads[at[k]] = std::unexpected(std::string("Data is not UTF-8 encoded"));
        }
        g_hash_table_unref(values);
        return reads;
    }

    // The object path of the account's item (an unlocked one first, else
    // the first locked one unlocked, which may ask the person); nothing when
    // there is none.
    std::expected<std::optional<std::string>, std::string> find_item(SecretSession& session,
                                                                     const std::string& account) const {
        Attributes attributes(m_service, account);
        gchar** unlocked = nullptr;
        gchar** locked_paths = nullptr;
        GError* error = nullptr;
        if (!secret_service_search_for_dbus_paths_sync(session.service(), &item_schema, attributes.table(), nullptr,
                                                       &unlocked, &locked_paths, &error))
            return std::unexpected(error_text(error));
        std::expected<std::optional<std::string>, std::string> found = std::nullopt;
        if (unlocked != nullptr && unlocked[0] != nullptr) {
            found = std::string(unlocked[0]);
        } else if (locked_paths != nullptr && locked_paths[0] != nullptr) {
            const gchar* one[] = {locked_paths[0], nullptr};
            gchar** opened = nullptr;
            secret_service_unlock_dbus_paths_sync(session.service(), one, nullptr, &opened, &error);
            if (error != nullptr) found = std::unexpected(error_text(error));
            else if (opened != nullptr && opened[0] != nullptr) found = std::string(opened[0]);
            else found = std::unexpected(no_access(locked));
            g_strfreev(opened);
        }
        g_strfreev(unlocked);
        g_strfreev(locked_paths);
        return found;
    }

    static constexpr std::string_view unreadable = "The item's secret couldn't be read";

    // The account as the store addresses it; nothing is sent when the
    // service or the account can't name an item.
    std::expected<std::string, std::string> check(std::string_view account) const {
        if (auto invalid = invalid_attribute("service", m_service)) return std::unexpected(*invalid);
        if (auto invalid = invalid_attribute("user", account)) return std::unexpected(*invalid);
        return std::string(account);
    }

    const std::string m_service;
};

}  // namespace

std::shared_ptr<KeychainStore> make_keychain_store(std::string service) {
    return std::make_shared<SecretServiceStore>(std::move(service));
}

}  // namespace pellora::platform
