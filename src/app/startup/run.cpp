/*
 * Brings the desktop application up, runs its event loop and takes it down again. The plug-ins are
 * made first, then the application context, then GTK, the window and the start-up hook; if the
 * context, the display or the hook fails, the process ends with code 101. A shared ManagedState
 * and dispatcher tie the steps together. Because plug-ins come before the context and the window,
 * they reach both through functions that look them up when called. The closing work in on_exit
 * runs after the loop and is also what the plug-ins get as before_restart.
 */
#include "app/startup/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include <pthread.h>

#include <nlohmann/json.hpp>

#include "app/startup/app_context.hpp"
#include "app/router/dispatch.hpp"
#include "app/startup/managed_state.hpp"
#include "app/startup/plugins.hpp"
#include "app/startup/process_end.hpp"
#include "app/startup/quit_signals.hpp"
#include "app/startup/setup.hpp"
#include "platform/processes/child_reaper.hpp"
#include "platform/content_security.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/desktop/desktop_host.hpp"
#include "platform/desktop/painting_mode.hpp"
#include "platform/plugins/fs_bulk_read.hpp"
#include "platform/plugins/fs_scope.hpp"
#include "platform/plugins/plugin.hpp"
#include "platform/processes/executable_path.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::app {
namespace {

// 8 * 1024 * 1024 = 8388608 bytes, asked for explicitly because the default for new threads can
// differ from system to system.
constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// Builds the application context on a thread of its own with an 8 MiB stack.
AppContext build_context_on_own_thread() {
    // The thread writes into this local through a pointer, so the join below has to come before
    // job is read or goes out of scope.
    struct Job {
        std::optional<AppContext> context;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_size);
    pthread_t thread;
    // pthread_create returns its error number instead of setting errno, which is why strerror gets
    // this value.
    int error = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            static_cast<Job*>(data)->context = build_app_context(embedded_ui());
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        std::fprintf(stderr, "failed to create the thread that builds the application context: %s\n",
                     std::strerror(error));
        end_process(101);
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "the generated application context failed during creation\n");
        end_process(101);
    }
    return std::move(*job.context);
}

// WebDriver control of the window (and the page global that tells the page
// so) is for tests: a release build never allows it.
bool automation_asked(int argc, char** argv) {
#ifndef PELLORA_RELEASE_BUILD
    // Starts at 1 to skip the program name. The whole argument must match: "--automation=1" does
    // not count.
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::string_view("--automation") == argv[i]) return true;
#else
    (void)argc;
    (void)argv;
#endif
    return false;
}

// At the end of the loop every open session is closed, in parallel; the
// closing holds the sessions lock so no command reopens one meanwhile. What
// the start-up hook left running ends before the process does.
void on_exit(ManagedState& state, IpcDispatcher& dispatcher) {
    // A restart asked for before setup_app has registered the runtime finds null here and closes
    // no session.
    if (auto rt = state.rt()) sessions::close_sessions_at_exit(*rt);
    dispatcher.on_exit();
    state.startup_threads().join();
}

}  // namespace

void run_app(int argc, char** argv) {
    bool paints_on_cpu = platform::desktop::paint_on_cpu_without_gpu();
    // Before anything is started: what an agent leaves behind must become
    // our child, so that stopping its family can find and wait for it.
    (void)platform::adopt_orphans();
    platform::raise_descriptor_limit();
    bool automation = automation_asked(argc, argv);
    auto state = std::make_shared<ManagedState>();
    auto dispatcher = std::make_shared<IpcDispatcher>(state);

    // A shared box that holds a null pointer until the context is built. The plug-ins have copied
    // the settings function by then, and each copy sees the later value through the box; capturing
    // the inner pointer itself would fix it at null.
    auto settings = std::make_shared<std::shared_ptr<const nlohmann::json>>();
    PluginContext plugin_context{
        .app = [state] { return state->app(); },
        .data_dir = []() -> std::optional<std::filesystem::path> {
            auto dir = resolve_data_dir_from_environment();
            if (!dir) return std::nullopt;
            return *dir;
        },
        .settings = [settings](std::string_view name) -> const nlohmann::json& {
            // Static because the function returns a reference, and the null answer has to outlive
            // the call. A found value lives in the JSON that the box keeps alive.
            static const nlohmann::json none;
            if (!*settings) return none;
            auto it = (*settings)->find(std::string(name));
            return it == (*settings)->end() ? none : *it;
        },
    };
    // The program name is left out: "pellora a b" gives the arguments "a" and "b".
    for (int i = 1; i < argc; ++i)
        if (argv[i]) plugin_context.args.emplace_back(argv[i]);
    // Weak, because the dispatcher is given the plug-ins, and the updater's lambda copies the
    // whole context with this function in it. A strong pointer here could form a cycle in which
    // neither is ever released.
    plugin_context.before_restart = [state, weak = std::weak_ptr<IpcDispatcher>(dispatcher)] {
        if (auto live = weak.lock()) on_exit(*state, *live);
    };
    // A start that hands its arguments to a running instance ends inside the first factory, before
    // the context is built or the display opened. add_plugin is also called with the null that a
    // factory may return.
    for (const PluginFactory& factory : plugin_factories())
        if (factory.make) dispatcher->add_plugin(factory.make(plugin_context));

    // The settings are stored in the box right after this, before GTK and the window exist, so
    // whatever the window later triggers finds them filled in.
    AppContext context = build_context_on_own_thread();
    *settings = context.plugin_settings;

    if (!platform::desktop::init_gtk(argc, argv)) {
        std::fprintf(stderr, "error while building pellora: cannot open the display\n");
        end_process(101);
    }

    platform::desktop::HostOptions options;
    options.window_label = std::string(context.window.label);
    options.title = std::string(context.window.title);
    options.width = context.window.width;
    options.height = context.window.height;
    options.min_width = context.window.min_width;
    options.min_height = context.window.min_height;
    options.icon_rgba = context.window_icon.rgba;
    options.icon_width = context.window_icon.width;
    options.icon_height = context.window_icon.height;
    options.application_name = std::string(context.product_name);
    options.composited_scrolling = !paints_on_cpu;
    std::copy(std::begin(context.version_parts), std::end(context.version_parts), options.version);
    // Without a data folder both paths are left unset here. setup_app then fails on the same
    // lookup, so such a start does not reach the event loop.
    if (auto data_dir = resolve_data_dir_from_environment()) {
        options.web_data_dir = *data_dir / "webview" / "data";
        options.web_cache_dir = *data_dir / "webview" / "cache";
    }
    options.automation = automation;
    // For a program at /opt/app/pellora this is /opt/app/web-extensions. Builds other than release
    // may replace it from the environment just below.
    if (auto executable = platform::executable_path()) options.web_extensions_dir = executable->parent_path() / "web-extensions";
#ifndef PELLORA_RELEASE_BUILD
    if (const char* folder = std::getenv("PELLORA_WEB_EXTENSIONS_DIR")) options.web_extensions_dir = folder;
#endif
    options.content_security_policy = platform::content_security_policy({default_api_base()});
#ifndef PELLORA_RELEASE_BUILD
    options.developer_tools = true;
    options.trace_first_script = std::getenv("PELLORA_TRACE_STARTUP") != nullptr;
#endif
    // Paths that begin with bulk_read_prefix go to bulk_read with the file scope, and the rest to
    // the embedded interface. The prefix is tested first, so an embedded file under it would not
    // be served. Each failure becomes nullopt, and the reason that bulk_read gives is dropped.
    options.serve = [files = context.files](std::string_view path) -> std::optional<platform::desktop::SchemeFile> {
        // The page's bulk reads of files it may read (chosen or dropped ones).
        if (path.starts_with(platform::bulk_read_prefix)) {
            auto scope = readable_files();
            auto read = scope ? platform::bulk_read(*scope, path) : std::unexpected(std::string("no scope"));
            if (!read) return std::nullopt;
            return platform::desktop::SchemeFile{std::move(*read), "application/octet-stream"};
        }
        auto served = serve_embedded(files, path);
        if (!served) return std::nullopt;
        return platform::desktop::SchemeFile{std::move(served->bytes), std::string(served->content_type)};
    };
    // The label is copied into the lambda because options is moved away below. Holding the
    // dispatcher strongly keeps it there for as long as the host can pass calls on.
    options.on_invoke = [dispatcher, label = options.window_label](std::string name, std::string args_json,
                                                                   platform::desktop::IpcAnswer answer) {
        // The host only passes on calls of the interface's own top document.
        dispatcher->dispatch_json(std::move(name), args_json, std::move(answer), Caller{label, true});
    };
    options.open_outside = [](std::string uri) { platform::desktop::open_with_default_handler(uri); };
    options.allow_dropped_files = [](const std::vector<std::filesystem::path>& paths) {
        // The scope is looked up at each drop; while there is none, the dropped paths are ignored.
        if (auto scope = readable_files()) scope->allow_files(paths);
    };

    auto host = platform::desktop::DesktopHost::create(std::move(options));
    // From here on the plug-ins' app function returns the window, and the late event sinks start
    // to deliver.
    state->set_app(host);
    // The thread that waits for signals lasts until the process ends, so it holds the host weakly;
    // a signal that comes after the host is gone does nothing.
    quit_on_end_signals([weak = std::weak_ptr<platform::desktop::DesktopHost>(host)] {
        if (auto live = weak.lock()) live->quit();
    });

    // Has to succeed before the loop starts: it registers the runtime that on_exit later looks up
    // to close the sessions.
    if (auto ready = setup_app(*state, host); !ready) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", ready.error().c_str());
        end_process(101);
    }

    host->run();
    on_exit(*state, *dispatcher);
    // Worker threads may still be inside a body; nothing they hold needs
    // more than the process's end.
    end_process(0);
}

}  // namespace pellora::app
