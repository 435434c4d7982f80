#include "platform/desktop/desktop_host.hpp"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <utility>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "core/bounded_json.hpp"
#include "core/random.hpp"
#include "platform/desktop/bridge_script.hpp"
#include "platform/desktop/byte_answer_path.hpp"
#include "platform/desktop/close_question.hpp"
#include "platform/desktop/downloads.hpp"
#include "platform/desktop/file_drops.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/page_delivery.hpp"
#include "platform/desktop/page_outbox.hpp"
#include "platform/desktop/reply_context.hpp"

namespace pellora::platform::desktop {
namespace {

constexpr std::string_view app_origin = "app://localhost";
constexpr std::string_view app_prefix = "app://localhost/";

// One of WebKit's switches by its name; an unknown name changes nothing.
void set_feature(WebKitSettings* settings, std::string_view name, bool enabled) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (name == webkit_feature_get_identifier(feature))
            webkit_settings_set_feature_enabled(settings, feature, enabled ? TRUE : FALSE);
    }
    webkit_feature_list_unref(features);
}

bool is_app_uri(std::string_view uri) { return uri.starts_with(app_prefix); }
bool is_app_scheme(std::string_view uri) { return uri.starts_with("app:"); }

// How long an event waits for others to join it in one script: a quarter of
// a frame, unnoticeable, and a burst of events costs the page a handful of
// evaluations a frame.
constexpr guint gather_ms = 4;

// GLib takes a plain function and a pointer, so the job travels in a heap box. G_SOURCE_REMOVE
// makes the timer fire once, and the destroy notify frees the box when the source goes, whether or
// not it ran.
void after_gathering(std::function<void()> job) {
    auto* boxed = new std::function<void()>(std::move(job));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, gather_ms,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs a job with the script context a reply's value is made in, null when
// the page can no longer take an answer (see ReplyContext).
using InReplyContext = std::function<void(std::function<void(JSCContext*)>)>;

// One reply owed to the page. Whoever holds the last handle without having
// answered answers with a failure, so the page's promise always settles. The
// answer hands the reply over to one main-loop job, which also lets it go:
// an answer from a worker costs the main loop that one job, and an answer
// given on the main thread none. The answer waits in the outbox until the
// events emitted before it have gone to the page.
class PendingReply {
public:
    // The extra reference keeps the reply usable after the signal handler that received it has
    // returned; the job made in send() gives it back.
    PendingReply(WebKitScriptMessageReply* reply, InReplyContext in_context, std::weak_ptr<PageOutbox> outbox)
        : m_reply(webkit_script_message_reply_ref(reply)),
          m_in_context(std::move(in_context)),
          m_outbox(std::move(outbox)) {}
    ~PendingReply() {
        // The text is a JSON string, quotes included, because send() pastes it into the envelope
        // as it stands.
        if (!m_answered.exchange(true)) send(false, "\"The command ended without an answer.\"");
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void answer(bool ok, std::string json) {
        // The exchange is atomic, so of two answers from different threads just the first is sent
        // and the second is dropped silently.
        if (m_answered.exchange(true)) return;
        send(ok, std::move(json));
    }

private:
    // Runs once: the first answer, or the destructor when there was none.
    void send(bool ok, std::string json) {
        // The json is pasted in unparsed and so must be valid JSON text: answer(true, "[1,2]")
        // gives {"ok":true,"value":[1,2]}, the shape the bridge's invoke() unpacks.
        std::string envelope = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
        envelope += json;
        envelope += '}';
        // The job takes the reply and copies of the other members instead of this, since send()
        // may be running in the destructor and the job may outlive the object.
        on_main_thread([reply = std::exchange(m_reply, nullptr), in_context = m_in_context, outbox = m_outbox,
                        envelope = std::move(envelope)] {
            auto give = [reply, in_context, envelope = std::move(envelope)]() mutable {
                in_context([reply, envelope = std::move(envelope)](JSCContext* context) {
                    // Sent as text and parsed by the page: a value built here
                    // loses the order of object keys on its way to the web
                    // process, and SQL rows are read by column position.
                    if (context) {
                        JSCValue* value = jsc_value_new_string(context, envelope.c_str());
                        webkit_script_message_reply_return_value(reply, value);
                        g_object_unref(value);
                    }
                    // Without a context the page is going; WebKit answers
                    // what it still waits for itself.
                    webkit_script_message_reply_unref(reply);
                });
            };
            // Events emitted before the answer reach the page first. With the outbox gone there is
            // nothing left to wait for, and the reply is given at once.
            if (auto waiting = outbox.lock()) waiting->after_posted(std::move(give));
            else give();
        });
    }

    WebKitScriptMessageReply* m_reply;
    InReplyContext m_in_context;
    std::weak_ptr<PageOutbox> m_outbox;
    std::atomic<bool> m_answered{false};
};

// m_window and m_view are set in build() and turn null together in on_window_destroy. Jobs posted
// to the main loop hold a weak pointer, as the host may be gone when they run, and check the
// window or view before they use it.
class GtkDesktopHost final : public DesktopHost, public std::enable_shared_from_this<GtkDesktopHost> {
public:
    explicit GtkDesktopHost(HostOptions options)
        : m_options(std::move(options)),
          m_key(core::random_hex(16)),
          m_delivery(std::make_shared<PageDelivery>(m_key)) {}

    // Kept apart from the constructor because weak_from_this() is empty until a shared_ptr owns
    // the object. Must run once, on the main thread, after GTK is initialised.
    void build() {
        // The host owns the outbox, so the sink's callbacks hold the host weakly; a strong pointer
        // would make a cycle that keeps both alive.
        m_outbox = std::make_shared<PageOutbox>(PageOutbox::Sink{
            .schedule = after_gathering,
            .listened = [weak = weak_from_this()](std::string_view event) {
                auto self = weak.lock();
                return self && self->m_listened.contains(event);
            },
            .deliver =
                [weak = weak_from_this()](std::vector<PageEvent> batch, std::function<void()> taken) {
                    auto self = weak.lock();
                    // With the view gone the batch is dropped, but taken is still called, so the
                    // outbox hears of the batch's end either way.
                    if (!self || !self->m_view) return taken();
                    self->m_delivery->deliver(self->m_view, std::move(batch), std::move(taken));
                },
        });
        WebKitWebsiteDataManager* manager = nullptr;
        // Without its own setting the cache goes below the data directory: /x/web gives
        // /x/web/cache. With no data directory the session is ephemeral and web_cache_dir is not
        // read.
        if (m_options.web_data_dir) {
            std::string data = m_options.web_data_dir->string();
            std::string cache = (m_options.web_cache_dir ? *m_options.web_cache_dir : *m_options.web_data_dir / "cache")
                                    .string();
            manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                      cache.c_str(), nullptr);
        } else {
            manager = webkit_website_data_manager_new_ephemeral();
        }
        m_context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);

        // The scheme's traits, its handler and the extension are set on the context before the
        // view exists, because the first load at the end of build() already depends on them.
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "app");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
        webkit_web_context_register_uri_scheme(m_context, "app", &GtkDesktopHost::on_scheme_request, this, nullptr);
        if (m_options.web_extensions_dir) m_delivery->offer_extension(m_context, *m_options.web_extensions_dir);
        ask_where_downloads_go(m_context);

        if (m_options.automation) {
            webkit_web_context_set_automation_allowed(m_context, TRUE);
            g_signal_connect(m_context, "automation-started", G_CALLBACK(&GtkDesktopHost::on_automation_started), this);
        }

        m_content = webkit_user_content_manager_new();
        std::string script = bridge_script(m_key, m_options.trace_first_script ? TraceFirstScript::Yes : TraceFirstScript::No,
                                           m_options.automation ? AutomationRun::Yes : AutomationRun::No);
        // The script carries the key, so it goes only to documents under this pattern and only to
        // the top frame. Injection at document start puts the bridge in place before the page's
        // own scripts run.
        const gchar* allow[] = {"app://localhost/*", nullptr};
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(m_content, user_script);
        webkit_user_script_unref(user_script);
        // The signal's detail must equal the registered name, and the bridge script spells the
        // same name out in window.webkit.messageHandlers. Changing one of them alone stops
        // messages from arriving.
        std::string handler_name(message_handler_name);
        webkit_user_content_manager_register_script_message_handler_with_reply(m_content, handler_name.c_str(), nullptr);
        std::string signal = "script-message-with-reply-received::" + handler_name;
        g_signal_connect(m_content, signal.c_str(), G_CALLBACK(&GtkDesktopHost::on_message), this);

        // The context, the content manager and the automation flag can only be given at
        // construction, so they are passed here rather than set afterwards. Without the flag a
        // WebDriver session couldn't use this view.
        m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager",
                                              m_content, "is-controlled-by-automation",
                                              m_options.automation ? TRUE : FALSE, nullptr));
        WebKitSettings* settings = webkit_web_view_get_settings(m_view);
        webkit_settings_set_enable_developer_extras(settings, m_options.developer_tools ? TRUE : FALSE);
        if (!m_options.composited_scrolling) set_feature(settings, "AsyncOverflowScrolling", false);
        g_signal_connect(m_view, "decide-policy", G_CALLBACK(&GtkDesktopHost::on_decide_policy), this);
        g_signal_connect(m_view, "close", G_CALLBACK(&GtkDesktopHost::on_view_close), this);
        watch_file_drops(GTK_WIDGET(m_view),
                         {[this](std::string_view event, const nlohmann::json& payload) { emit(event, payload); },
                          [this](const std::vector<std::filesystem::path>& paths) {
                              if (m_options.allow_dropped_files) m_options.allow_dropped_files(paths);
                          }});

        set_default_icon();
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(m_window), m_options.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(m_window), m_options.width, m_options.height);
        GdkGeometry geometry{};
        geometry.min_width = m_options.min_width;
        geometry.min_height = m_options.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
        g_signal_connect(m_window, "destroy", G_CALLBACK(&GtkDesktopHost::on_window_destroy), this);
        // Closing the window asks first while the page holds unsaved work.
        m_close_question = std::make_shared<CloseQuestion>(m_view, GTK_WINDOW(m_window), [weak = weak_from_this()] {
            if (auto self = weak.lock(); self && self->m_window) gtk_widget_destroy(self->m_window);
        });
        g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                             auto* self = static_cast<GtkDesktopHost*>(data);
                             // TRUE stops GTK's default handling, which would destroy the window
                             // at once; the question's close callback destroys it later. FALSE
                             // lets the default go ahead when there is no page left to ask.
                             if (!self->m_view || !self->m_close_question) return FALSE;
                             self->m_close_question->ask();
                             return TRUE;
                         }),
                         this);
        gtk_widget_show_all(m_window);
        gtk_window_present(GTK_WINDOW(m_window));

        // Loaded last, when the message handler, the policy handler and the scheme are all in
        // place for the first request.
        webkit_web_view_load_uri(m_view, "app://localhost/index.html");
    }

    void run() override {
        // The loop ends through gtk_main_quit in on_window_destroy. If the window has already been
        // destroyed, that call is past, and a loop entered now would have nothing to end it.
        if (m_window) gtk_main();
    }

    void quit() override {
        // gtk_widget_destroy sends no delete-event, so quitting this way doesn't ask the page
        // about unsaved work.
        on_main_thread([weak = weak_from_this()] {
            if (auto self = weak.lock(); self && self->m_window) gtk_widget_destroy(self->m_window);
        });
    }

    void emit(std::string_view event, const nlohmann::json& payload) override {
        // An event for which page_event returns nothing is dropped here. Events with and without
        // bytes go through the same outbox.
        if (auto written = page_event(event, payload)) m_outbox->post(std::move(*written));
    }

    void emit_bytes(std::string_view event, const nlohmann::json& payload, std::string bytes) override {
        if (auto written = page_event_with_bytes(event, payload, std::move(bytes))) m_outbox->post(std::move(*written));
    }

    void bring_main_window_forward() override {
        on_main_thread([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || !self->m_window) return;
            gtk_window_deiconify(GTK_WINDOW(self->m_window));
            gtk_widget_show(self->m_window);
            gtk_window_present(GTK_WINDOW(self->m_window));
        });
    }

private:
    void set_default_icon() {
        const auto& rgba = m_options.icon_rgba;
        const int width = m_options.icon_width;
        const int height = m_options.icon_height;
        // The buffer must hold exactly four bytes a pixel, 64 by 64 needing 16,384, or the pixbuf
        // would read past its end. The cast comes first so that the product is worked out in
        // size_t and not in int.
        if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) return;
        // g_bytes_new copies the pixels, so the icon doesn't depend on the options' buffer.
        GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
        GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
        g_bytes_unref(bytes);
    }

    // The view is a child of the window and goes with it, so both pointers are cleared before
    // anything else can use them. Dropping the question also takes down a dialog that is still
    // open, and with m_listened empty no event counts as listened to any more.
    static void on_window_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<GtkDesktopHost*>(data);
        self->m_window = nullptr;
        self->m_view = nullptr;
        self->m_close_question.reset();
        self->m_listened.clear();
        gtk_main_quit();
    }

    // Reached when the page closes itself, as with window.close(). The window is destroyed
    // directly, without the delete-event that would bring up the question.
    static void on_view_close(WebKitWebView*, gpointer data) {
        auto* self = static_cast<GtkDesktopHost*>(data);
        if (self->m_window) gtk_widget_destroy(self->m_window);
    }

    // The name and version describe this application to the WebDriver side, which can match them
    // against the capabilities a test asks for.
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* self = static_cast<GtkDesktopHost*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, self->m_options.application_name.c_str());
        webkit_application_info_set_version(info, self->m_options.version[0], self->m_options.version[1],
                                            self->m_options.version[2]);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkDesktopHost::on_automation_create_view), self);
    }

    // A session asking for a view gets the one already on screen, not a new one, so tests drive
    // the real window. It qualifies because build() created it as controlled by automation.
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
        return static_cast<GtkDesktopHost*>(data)->m_view;
    }

    static void refuse_request(WebKitURISchemeRequest* request, const char* why) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkDesktopHost*>(data);
        std::string_view uri = webkit_uri_scheme_request_get_uri(request);
        if (!is_app_uri(uri)) return refuse_request(request, "unknown host");
        // Pages of other origins (agent pages in frames) must not read the
        // interface's files or reach its reserved paths.
        if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
            // A request without an Origin header goes on, since ordinary loads such as that of
            // index.html carry none; one that names another origin is refused.
            const char* origin = soup_message_headers_get_one(headers, "Origin");
            if (origin && std::string_view(origin) != app_origin) return refuse_request(request, "origin refused");
        }
        const char* path = webkit_uri_scheme_request_get_path(request);
        std::optional<SchemeFile> file;
        // The reserved path is tested before serve, so the application's files can't shadow it. A
        // wrong key or a spent id leaves file empty and ends as "not found", without serve being
        // asked.
        if (path && std::string_view(path).starts_with(byte_answer_prefix)) {
            if (auto bytes = take_byte_answer(path, self->m_key)) file = SchemeFile{std::move(*bytes), "application/octet-stream"};
        } else if (self->m_options.serve) {
            file = self->m_options.serve(path ? path : "");
        }
        if (!file) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        // The bytes move into a heap string that the GBytes borrows and deletes with its last
        // reference, which spares a copy of a large answer. The stream holds its own reference, so
        // the local one can be released before the response is sent.
        auto* bytes = new std::string(std::move(file->bytes));
        GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                                  [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
        g_bytes_unref(body);
        webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
        // An app:// document may never be shown inside a frame: frames belong
        // to agent pages, and an app:// frame would share the interface's origin.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "X-Frame-Options", "DENY");
        if (!self->m_options.content_security_policy.empty())
            soup_message_headers_append(headers, "Content-Security-Policy", self->m_options.content_security_policy.c_str());
        // The response takes over the headers object, which is why it isn't released below with
        // the response and the stream.
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }

    // TRUE means the decision was made here, FALSE leaves it to WebKit's default. New windows are
    // always ignored, responses are judged by frame and address, and navigations are stopped early
    // only for app: addresses with another host.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* self = static_cast<GtkDesktopHost*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            // Copied into a string before the decision is ignored, since the address belongs to a
            // request that the decision holds. A link with target="_blank" opens outside when
            // clicked; a window opened by script without a user gesture goes nowhere.
            std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            webkit_policy_decision_ignore(decision);
            if (webkit_navigation_action_is_user_gesture(action)) self->send_outside(uri);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            std::string_view uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
            bool main_frame = webkit_response_policy_decision_is_main_frame_main_resource(response_decision);
            if (main_frame && !is_app_uri(uri)) {
                // The top document stays the interface; other addresses open outside.
                std::string target(uri);
                webkit_policy_decision_ignore(decision);
                self->send_outside(target);
                return TRUE;
            }
            if (!main_frame && is_app_scheme(uri)) {
                // A document of the interface's origin inside a frame could
                // reach the interface's bridge; frames are for other pages.
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (is_app_scheme(uri) && !is_app_uri(uri)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        return FALSE;
    }

    void send_outside(const std::string& uri) {
        if (!(uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:"))) return;
        if (m_options.open_outside) m_options.open_outside(uri);
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* self = static_cast<GtkDesktopHost*>(data);
        // Runs before any check, so it also counts messages that are refused afterwards.
        if (self->m_options.on_message_arrival) self->m_options.on_message_arrival();
        return self->handle_message(value, reply);
    }

    gboolean handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
        // The page's promise rejects with "refused" whichever check failed. TRUE tells WebKit that
        // the reply is dealt with here.
        auto refuse = [reply] {
            webkit_script_message_reply_return_error_message(reply, "refused");
            return TRUE;
        };
        // Whatever it carries, the message came in WebKit's current script
        // context, the one late replies are made in.
        m_reply_context->seen(jsc_value_get_context(value));
        // Only the interface itself, the top document on app://localhost, may
        // call; every message carries the key its bridge was given.
        const char* top = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
        if (!top || !is_app_uri(top) || !jsc_value_is_string(value)) return refuse();
        char* raw = jsc_value_to_string(value);
        // An invoke's arguments come after its head, on a line of their own;
        // they go on as text, to be read with the application's limits.
        std::string_view text(raw);
        // JSON.stringify escapes line breaks inside strings, so the first raw one is the
        // separator: {"kind":"invoke"} and {"a":1} on two lines split into head and arguments.
        // Without a line break, substr takes the whole text as the head and the arguments become
        // {}.
        std::size_t newline = text.find('\n');
        nlohmann::json message = core::parse_bounded_json_or_discarded(text.substr(0, newline));
        std::string args_json = newline == std::string_view::npos ? "{}" : std::string(text.substr(newline + 1));
        // text points into raw, so the head must be parsed and the arguments copied before this.
        g_free(raw);
        if (!message.is_object()) return refuse();
        auto key = message.find("key");
        // The type test has to come first, because get_ref throws on a value that isn't a string.
        if (key == message.end() || !key->is_string() || key->get_ref<const std::string&>() != m_key) return refuse();
        auto kind_it = message.find("kind");
        std::string kind = kind_it != message.end() && kind_it->is_string() ? kind_it->get<std::string>() : "";

        if (kind == "invoke") {
            auto name = message.find("name");
            if (name == message.end() || !name->is_string()) return refuse();
            // The answer callback shares ownership of the pending reply. If on_invoke is unset, or
            // drops the callback without calling it, the last handle goes and the destructor sends
            // the failure.
            auto pending = std::make_shared<PendingReply>(reply, in_reply_context(), m_outbox);
            IpcAnswer answer = [pending](bool ok, std::string json) { pending->answer(ok, std::move(json)); };
            if (m_options.on_invoke) m_options.on_invoke(name->get<std::string>(), std::move(args_json), std::move(answer));
            // The command may answer long after this return; the reference PendingReply took keeps
            // the reply open until then.
            return TRUE;
        }
        if (kind == "listen" || kind == "unlisten") {
            auto event = message.find("event");
            if (event == message.end() || !event->is_string()) return refuse();
            // A set without counts is enough, as the bridge sends "listen" for an event's first
            // handler and "unlisten" once its last one has gone.
            if (kind == "listen") m_listened.insert(event->get<std::string>());
            else m_listened.erase(event->get<std::string>());
        } else if (kind == "trace") {
            // Monotonic time in nanoseconds: 12 s and 345 ns print as 12000000345. The flush
            // matters when stdout is a pipe, where the line would otherwise sit in the buffer.
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("pellora-first-script %lld\n",
                        static_cast<long long>(now.tv_sec) * 1000000000LL + static_cast<long long>(now.tv_nsec));
            std::fflush(stdout);
        } else {
            return refuse();
        }
        // The value itself means nothing, but the page's promise has to settle: stop.ready in the
        // bridge waits for it.
        JSCValue* null_value = jsc_value_new_null(jsc_value_get_context(value));
        webkit_script_message_reply_return_value(reply, null_value);
        g_object_unref(null_value);
        return TRUE;
    }

    InReplyContext in_reply_context() {
        // Held weakly, so a slow command's pending reply doesn't keep the host alive. With the
        // host gone the job still runs, with a null context, because it must release the reply it
        // holds.
        return [weak = weak_from_this()](std::function<void(JSCContext*)> job) {
            auto self = weak.lock();
            if (!self) return job(nullptr);
            self->m_reply_context->in_current(self->m_view, std::move(job));
        };
    }

    HostOptions m_options;
    // Must stay declared above m_delivery, whose initialiser reads it: members are initialised in
    // the order of declaration.
    const std::string m_key;
    const std::shared_ptr<ReplyContext> m_reply_context = std::make_shared<ReplyContext>();
    const std::shared_ptr<PageDelivery> m_delivery;
    WebKitWebContext* m_context = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    WebKitWebView* m_view = nullptr;
    GtkWidget* m_window = nullptr;
    // std::less<> lets contains() take the outbox's string_view without building a string for each
    // event.
    std::set<std::string, std::less<>> m_listened;  // main thread only
    std::shared_ptr<PageOutbox> m_outbox;
    std::shared_ptr<CloseQuestion> m_close_question;
};

}  // namespace

// Returns with the window shown and the first load started; nothing more happens on the main loop
// until run() enters it.
std::shared_ptr<DesktopHost> DesktopHost::create(HostOptions options) {
    auto host = std::make_shared<GtkDesktopHost>(std::move(options));
    host->build();
    return host;
}

// Must succeed before create() makes any widget. Without a usable display it returns false, where
// gtk_init would end the process.
bool init_gtk(int& argc, char**& argv) { return gtk_init_check(&argc, &argv); }

// A failed launch is dropped without a word to the caller; the error is taken only so that it can
// be freed.
void open_with_default_handler(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error) && error) g_error_free(error);
}

}  // namespace pellora::platform::desktop
