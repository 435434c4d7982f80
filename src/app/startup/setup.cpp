/*
 * Prepares what the page's commands need before the event loop starts, and resolves the folders
 * and addresses that depend on the environment. setup_app finds the data folder, builds the
 * channel state and the session runtime, connects the two, installs the command-line link and
 * starts the background threads. The runtime is registered last, so a command that looks it up
 * finds either nothing or a runtime whose fields are set. A missing data folder comes back as an
 * error, a failed link is merely reported, and a thread that cannot be started ends the process.
 */
#include "app/startup/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/signin/auth_session.hpp"
#include "app/startup/leftover_studios.hpp"
#include "app/startup/managed_state.hpp"
#include "app/startup/process_end.hpp"
#include "app/startup/temp_litter.hpp"
#include "channels/actions/content_actions.hpp"
#include "channels/channel_state.hpp"
#include "platform/app_handle.hpp"
#include "platform/desktop/export_window.hpp"
#include "platform/desktop/native_dialogs.hpp"
#include "platform/dialogs_script.hpp"
#include "platform/http/channel_transport.hpp"
#include "platform/processes/executable_path.hpp"
#include "platform/processes/run_records.hpp"
#include "platform/http/http_client.hpp"
#include "platform/secret_store.hpp"
#include "providers/base_overrides.hpp"
#include "providers/registry.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/terminals/agent_family.hpp"
#include "sessions/terminals/run_isolation.hpp"
#include "visibility/agent_panel.hpp"
#include "visibility/apply_journal.hpp"

namespace pellora::app {

namespace fs = std::filesystem;

constexpr const char* data_folder_name = "com.pellora.app";

// The first usable input wins, and an empty one counts as unset. The override is taken as it
// stands, without the folder name added. XDG_DATA_HOME "/x" gives "/x/com.pellora.app"; a relative
// "x" is passed over, as the XDG specification asks, and HOME "/home/u" then gives
// "/home/u/.local/share/com.pellora.app".
std::expected<fs::path, std::string> resolve_data_dir(const DataDirInputs& inputs) {
    if (inputs.override_dir && *inputs.override_dir) return fs::path(inputs.override_dir);
    if (inputs.xdg_data_home && *inputs.xdg_data_home && fs::path(inputs.xdg_data_home).is_absolute())
        return fs::path(inputs.xdg_data_home) / data_folder_name;
    if (inputs.home && *inputs.home) return fs::path(inputs.home) / ".local" / "share" / data_folder_name;
    return std::unexpected("unknown path: no home folder to keep the application's data in");
}

std::expected<fs::path, std::string> resolve_data_dir_from_environment() {
#ifndef PELLORA_RELEASE_BUILD
    const char* override_dir = std::getenv("PELLORA_DATA_DIR");
#else
    // Null makes resolve_data_dir pass over the override, so a release build does not look at the
    // variable.
    const char* override_dir = nullptr;
#endif
    return resolve_data_dir({override_dir, std::getenv("XDG_DATA_HOME"), std::getenv("HOME")});
}

// Returns the reason for a failure, or nothing when the link is in place.
std::optional<std::string> install_cli_link(const fs::path& bin_dir, const std::optional<fs::path>& executable) {
    std::error_code error;
    fs::create_directories(bin_dir, error);
    if (error) return error.message();
    if (!executable) return std::string("the executable's path is unknown");
    fs::path link = bin_dir / "pellora";
    // symlink_status looks at the link itself, so a link whose target is gone is still recognised.
    // One that already names this executable is kept; one that names another path, say after the
    // program was moved, is replaced below.
    if (fs::is_symlink(fs::symlink_status(link, error))) {
        auto target = fs::read_symlink(link, error);
        if (!error && target == *executable) return std::nullopt;
    }
    std::error_code ignored;
    // The error can be ignored: if something cannot be removed, such as a folder with files in it,
    // create_symlink fails because the name is taken, and that error is returned.
    fs::remove(link, ignored);
    fs::create_symlink(*executable, link, error);
    if (error) return error.message();
    return std::nullopt;
}

std::optional<fs::path> find_skills_dir(const std::optional<fs::path>& executable) {
    if (!executable) return std::nullopt;
    // For a program at /opt/app/pellora this is /opt/app/resources/skills. The check below takes
    // an error code, so a path that cannot be examined counts as missing instead of throwing.
    fs::path skills = executable->parent_path() / "resources" / "skills";
    std::error_code error;
    if (fs::is_directory(skills, error)) return skills;
    return std::nullopt;
}

// run_app's content security policy, the channel state and the session runtime all take their
// address from here, so an override reaches the three together.
std::string default_api_base() {
#ifndef PELLORA_RELEASE_BUILD
    if (const char* base = std::getenv("PELLORA_API_BASE"); base && *base) return base;
#endif
    return PELLORA_DEFAULT_API_BASE;
}

std::expected<void, std::string> setup_app(ManagedState& state, std::shared_ptr<platform::AppHandle> app) {
    auto data_dir = resolve_data_dir_from_environment();
    if (!data_dir) return std::unexpected(data_dir.error());

    auto provider_store = platform::make_keychain_store(providers::providers_keychain_service);
    auto registry = providers::open_provider_registry(*data_dir / "providers.json", std::move(provider_store));
#ifndef PELLORA_RELEASE_BUILD
    // A value that does not parse is reported and the start goes on without setting any overrides.
    if (const char* bases = std::getenv("PELLORA_PROVIDER_BASES"); bases && *bases) {
        if (auto parsed = providers::parse_provider_base_overrides(bases))
            providers::set_provider_base_overrides(std::move(*parsed));
        else
            std::fprintf(stderr, "pellora: PELLORA_PROVIDER_BASES: %s\n", parsed.error().c_str());
    }
#endif

    auto ch = std::make_shared<channels::ChannelState>();
    ch->store = platform::make_keychain_store("app.pellora.channels");
    ch->api_base = channels::backend_origin_of(default_api_base());
    ch->refused_path = *data_dir / "channels-refused.json";
    ch->transport = platform::make_post_json_bearer(std::make_shared<platform::HttpClient>());

    auto executable = platform::executable_path();
    sessions::SessionRuntime::Options options;
    options.data_dir = *data_dir;
    options.events = app;
    // An unknown executable path is not fatal: there is then no skills folder, and
    // install_cli_link reports a failure below.
    options.skills_dir = find_skills_dir(executable);
    options.api_base = default_api_base();
    auto rt = sessions::SessionRuntime::create(std::move(options));
    rt->auth_session_store = platform::make_keychain_store(auth_session_service);
    rt->providers = std::move(registry);
    rt->dialogs = platform::desktop::make_native_file_dialogs();
    platform::set_page_exporter(platform::desktop::make_page_exporter());
#ifndef PELLORA_RELEASE_BUILD
    // Has to come after the native dialogs are assigned, since it replaces them; the page exporter
    // set above stays as it is.
    if (const char* script = std::getenv("PELLORA_DIALOG_SCRIPT"); script && *script)
        rt->dialogs = std::make_shared<platform::ScriptedFileDialogs>(script);
#endif
    // The runtime and the ManagedState share one ChannelState object, so a change made through
    // either is seen through the other.
    rt->channels = ch;
    rt->content_action = &channels::content_action;
    rt->visibility_panel = &visibility::visibility_panel_command;
    state.manage_ch(ch);

    // Runs before the threads below are started and before commands can find the runtime, so it
    // does not meet temporary files that these make.
    remove_temporary_litter(*data_dir);
    // Before any run starts: what could outlive this start is recorded there.
    platform::keep_run_records_in(*data_dir / "runs");

    // A failure costs just the command-line link, so it is reported and the start goes on.
    if (auto failure = install_cli_link(*data_dir / "bin", executable))
        std::fprintf(stderr, "pellora: could not install the session CLI: %s\n", failure->c_str());

    // A std::thread that cannot be created throws std::system_error, which the catch below turns
    // into an orderly end.
    try {
        auto& threads = state.startup_threads();
        // Once, so that a person can tell what keeps an agent's processes
        // from outliving its tab here; off the main thread, as finding it
        // out makes a namespace (about 10 ms).
        threads.start([] { std::fprintf(stderr, "%s\n", sessions::run_isolation_notice().c_str()); });
        // Captures its own copy of rt, which keeps the runtime alive while the thread runs. The
        // copy has to be made before rt is moved away at the end.
        threads.start([rt] { stop_leftover_studios(rt); });
        // What the runs of a start that was killed meanwhile left running.
        threads.start([] { sessions::end_runs_of_an_earlier_start(); });
        // An apply cut short by a crash is taken back before the page can
        // show its state; off the main thread, as it may run git.
        threads.start([rt] { visibility::settle_apply_journals(*rt); });
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "pellora: could not start the leftover studio scan: %s\n", error.what());
        // Threads started before the failure may still be at work, so they are waited for before
        // the process ends.
        state.startup_threads().join();
        end_process(101);
    }
    // Until this line rt() returns null. The move gives up the local pointer, so code that needs
    // rt belongs above it.
    state.manage_rt(std::move(rt));
    return {};
}

}  // namespace pellora::app
