/*
 * Makes the application's plug-ins from a table of factories and works out the updater's settings.
 * The caller walks the table in order and hands each factory the same context; a factory that
 * lacks something it needs, such as a data folder, returns null. Factories share a static record:
 * make_single_instance leaves a pointer there for make_deep_link, and the dialog and fs factories
 * use one file scope from it. No window exists at that time, so plug-ins that emit events get a
 * sink that looks the window up at each event.
 */
#include "app/startup/plugins.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/startup/app_context.hpp"
#include "app/startup/process_end.hpp"
#include "platform/app_handle.hpp"
#include "platform/plugins/app_plugin.hpp"
#include "platform/plugins/deep_link_plugin.hpp"
#include "platform/desktop/dialog_plugin.hpp"
#include "platform/processes/executable_path.hpp"
#include "platform/plugins/fs_plugin.hpp"
#include "platform/plugins/opener_plugin.hpp"
#include "platform/plugins/plugin.hpp"
#include "platform/plugins/process_plugin.hpp"
#include "platform/plugins/single_instance.hpp"
#include "platform/plugins/sql_plugin.hpp"
#include "platform/plugins/store_plugin.hpp"
#include "platform/updates/updater_plugin.hpp"

namespace pellora::app {
namespace {

// What the plug-ins made one by one below share; they live as long as the process.
struct Shared {
    // Borrowed: the plug-in belongs to whoever receives make_single_instance's result. It stays
    // null when the claim failed, and make_deep_link then installs no listener.
    platform::SingleInstance* single_instance = nullptr;
    std::shared_ptr<platform::FsScope> readable_files;
};

Shared& shared() {
    static Shared value;
    return value;
}

// The window exists only after the plug-ins are made; events go to whatever
// window there is when they are emitted.
class LateEventSink final : public platform::EventSink {
public:
    explicit LateEventSink(std::function<std::shared_ptr<platform::AppHandle>()> app) : m_app(std::move(app)) {}
    void emit(std::string_view event, const nlohmann::json& payload) override {
        // An event emitted before run_app has called set_app finds no window and is dropped, not
        // queued.
        if (auto app = m_app()) app->emit(event, payload);
    }
    void emit_bytes(std::string_view event, const nlohmann::json& payload, std::string bytes) override {
        if (auto app = m_app()) app->emit_bytes(event, payload, std::move(bytes));
    }

private:
    std::function<std::shared_ptr<platform::AppHandle>()> m_app;
};

std::string working_folder() {
    char buffer[PATH_MAX];
    // The result is empty when getcwd fails, for example because the folder was deleted or its
    // path does not fit the buffer.
    return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

std::unique_ptr<platform::Plugin> make_single_instance(const PluginContext& context) {
    using platform::SingleInstance;
    SingleInstance::Role role{};
    // There are three outcomes. A failed claim returns null and the app runs on without the guard.
    // The role handed_over means that another instance has taken this start's arguments, so this
    // process ends with code 0. With another role the plug-in is kept and its pointer stored for
    // make_deep_link.
    auto claimed = SingleInstance::claim(SingleInstance::default_folder(), {context.args, working_folder()}, role);
    if (claimed && role == SingleInstance::Role::handed_over) end_process(0);
    if (!claimed) {
        std::fprintf(stderr, "pellora: running without the one-instance guard: %s\n", claimed.error().c_str());
        return nullptr;
    }
    shared().single_instance = claimed->get();
    return std::move(*claimed);
}

std::unique_ptr<platform::Plugin> make_deep_link(const PluginContext& context) {
    auto plugin = std::make_unique<platform::DeepLinkPlugin>(context.args, std::make_shared<LateEventSink>(context.app));
    // The pointer is set only if make_single_instance has already run, so deep-link has to stay
    // after single-instance in the table. The listener keeps a bare pointer to this plug-in, which
    // must therefore outlive the listening.
    if (auto* single = shared().single_instance)
        single->listen([links = plugin.get(), app = context.app](platform::SecondStart start) {
            // A link (the browser coming back from a sign-in) brings the
            // window forward; a plain second start changes nothing.
            if (links->handle_second_start(start.args))
                if (auto handle = app()) handle->bring_main_window_forward();
        });
    return plugin;
}

std::shared_ptr<platform::FsScope> scope_for(const PluginContext& context) {
    // Whichever of make_dialog and make_fs runs first creates the scope, and the other gets the
    // same object, so both work on one list of files. Without a data folder nothing is stored: the
    // result is null and a later call tries again.
    if (!shared().readable_files)
        if (auto dir = context.data_dir())
            shared().readable_files = std::make_shared<platform::FsScope>(*dir / "fs-scope.json");
    return shared().readable_files;
}

std::unique_ptr<platform::Plugin> make_dialog(const PluginContext& context) {
    auto scope = scope_for(context);
    return scope ? std::make_unique<platform::desktop::DialogPlugin>(scope) : nullptr;
}

std::unique_ptr<platform::Plugin> make_fs(const PluginContext& context) {
    auto scope = scope_for(context);
    return scope ? std::make_unique<platform::FsPlugin>(scope) : nullptr;
}

std::unique_ptr<platform::Plugin> make_opener(const PluginContext&) { return std::make_unique<platform::OpenerPlugin>(); }

std::unique_ptr<platform::Plugin> make_store(const PluginContext& context) {
    auto dir = context.data_dir();
    return dir ? std::make_unique<platform::StorePlugin>(*dir) : nullptr;
}

std::unique_ptr<platform::Plugin> make_sql(const PluginContext& context) {
    auto dir = context.data_dir();
    return dir ? std::make_unique<platform::SqlPlugin>(*dir) : nullptr;
}

std::unique_ptr<platform::Plugin> make_process(const PluginContext& context) {
    // /proc/self/exe is the kernel's link to the running program, so the fallback still names it
    // when the lookup fails.
    auto executable = platform::executable_path().value_or("/proc/self/exe");
    return std::make_unique<platform::ProcessPlugin>(executable, context.args, context.before_restart);
}

// Development and test builds may point the updater at another manifest
// address and key (a test signs its own packages); release builds take only
// what the configuration carries.
#ifndef PELLORA_RELEASE_BUILD
std::string updater_setting(const char* variable, std::string configured) {
    // A variable that is set but empty counts as unset, so it cannot blank out a configured value.
    if (const char* value = std::getenv(variable); value && *value) return value;
    return configured;
}
#endif

std::unique_ptr<platform::Plugin> make_updater(const PluginContext& context) {
    // The options are worked out inside the lambda because context.settings yields null until
    // run_app has built the application context, which happens after the plug-ins are made. The
    // lambda copies the context, so it does not depend on the caller's object.
    return std::make_unique<platform::UpdaterPlugin>([context] {
        platform::UpdaterOptions options = updater_source(context.settings("updater"));
        options.current_version = std::string(platform::app_version());
        options.executable = platform::executable_path().value_or("/proc/self/exe");
        options.events = std::make_shared<LateEventSink>(context.app);
#ifndef PELLORA_RELEASE_BUILD
        options.allow_plain_http = true;
#endif
        return options;
    });
}

std::unique_ptr<platform::Plugin> make_app(const PluginContext&) { return std::make_unique<platform::AppPlugin>(); }

// The order matters: a second start must be handed to the first before any
// other plug-in sets anything up.
constexpr PluginFactory factories[] = {
    {"single-instance", make_single_instance},
    {"deep-link", make_deep_link},
    {"dialog", make_dialog},
    {"fs", make_fs},
    {"opener", make_opener},
    {"store", make_store},
    {"sql", make_sql},
    {"updater", make_updater},
    {"process", make_process},
    {"app", make_app},
};

}  // namespace

platform::UpdaterOptions updater_source(const nlohmann::json& settings) {
    platform::UpdaterOptions options;
    // On a value that is not an object, find returns end(), so null settings leave the list empty.
    // Entries that are not strings are skipped: ["a", 5] gives just "a".
    if (auto endpoints = settings.find("endpoints"); settings.is_object() && endpoints != settings.end())
        for (const auto& endpoint : *endpoints)
            if (endpoint.is_string()) options.endpoints.push_back(endpoint.get<std::string>());
    // value() throws on anything but an object, hence the check before it; an object without a
    // pubkey gives an empty string.
    options.pubkey = settings.is_object() ? settings.value("pubkey", std::string()) : std::string();
#ifndef PELLORA_RELEASE_BUILD
    // An endpoint from the environment replaces the whole configured list instead of joining it.
    // The key is looked up separately, so either can be overridden alone.
    if (auto endpoint = updater_setting("PELLORA_UPDATE_ENDPOINT", ""); !endpoint.empty()) options.endpoints = {endpoint};
    options.pubkey = updater_setting("PELLORA_UPDATE_PUBKEY", options.pubkey);
#endif
    return options;
}

bool updates_set_up() {
    // Builds a context of its own, without the interface's files, just to read the updater's
    // settings, so it works whether or not run_app has filled in its own. The context must stay in
    // scope until the return, as the iterator points into the JSON it holds.
    auto context = build_app_context({});
    auto settings = context.plugin_settings->find("updater");
    return updater_source(settings == context.plugin_settings->end() ? nlohmann::json() : *settings).set_up();
}

std::span<const PluginFactory> plugin_factories() { return factories; }

std::shared_ptr<platform::FsScope> readable_files() { return shared().readable_files; }

}  // namespace pellora::app
