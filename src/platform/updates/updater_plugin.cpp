/*
 * Answers the page's updater commands: it looks for a newer version, downloads its package and
 * installs it. A check that finds something stores the offer in a Handle and returns its rid, and
 * the later commands name that rid. The package stays in memory between download and install, and
 * its signature is verified at install, before anything is unpacked. Each handle's lock serialises
 * the work on it, m_handles_lock guards the table of handles, and m_install_lock keeps two handles
 * from replacing the folder together. Options are fetched once, before the first command runs.
 */
#include "platform/updates/updater_plugin.hpp"

#include <atomic>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "platform/http/http_client.hpp"
#include "platform/tasks.hpp"
#include "platform/updates/minisign.hpp"
#include "platform/updates/update_manifest.hpp"
#include "platform/updates/update_package.hpp"

namespace pellora::platform {

using nlohmann::json;

namespace {

// Counts the redirects followed, so one fetch makes at most six requests.
constexpr int max_redirects = 5;
constexpr std::size_t max_manifest_bytes = 1024 * 1024;
constexpr std::size_t max_package_bytes = std::size_t{1} << 30;
constexpr std::size_t progress_step_without_total = 256 * 1024;
constexpr const char* download_event = "updater://download";

bool is_redirect(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A Location header made absolute against the address it answered.
std::string resolve_location(const std::string& from, const std::string& location) {
    if (location.starts_with("https://") || location.starts_with("http://")) return location;
    auto scheme_end = from.find("://");
    auto path_start = from.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
    std::string origin = from.substr(0, path_start);
    if (location.starts_with('/')) return origin + location;
    auto last_slash = from.rfind('/');
    return (last_slash > scheme_end + 2 ? from.substr(0, last_slash + 1) : origin + "/") + location;
}

// A header that is not a number, or is too large for one, counts as no length. The value serves
// progress reports alone; the size limit counts the bytes received.
std::optional<std::size_t> content_length(const HttpResponse& head) {
    auto value = head.header("Content-Length");
    if (!value) return std::nullopt;
    try {
        return static_cast<std::size_t>(std::stoull(*value));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// One offered update and the state of its package. `package` and `downloaded` change together
// under `lock`. The two flags are atomic because keep() reads them while holding only the table's
// lock, so it need not wait for a long download.
struct UpdaterPlugin::Handle {
    int rid = 0;
    UpdateOffer offer;
    std::mutex lock;                  // held through a download or an install
    std::optional<std::string> package;  // the downloaded bytes
    std::atomic<bool> downloaded{false};
    std::atomic<bool> busy{false};
};

// Fixed options are wrapped in a source that returns them, so both constructors share one path.
UpdaterPlugin::UpdaterPlugin(UpdaterOptions options)
    : UpdaterPlugin([options = std::move(options)] { return options; }) {}

UpdaterPlugin::UpdaterPlugin(std::function<UpdaterOptions()> options)
    : m_options_source(std::move(options)), m_http(std::make_unique<HttpClient>()) {}

// The source runs at the first command, and later changes to what it would return are not seen.
// The other methods read m_options directly, which is why run() calls this before anything else.
const UpdaterOptions& UpdaterPlugin::options() {
    std::call_once(m_options_once, [this] { m_options = m_options_source(); });
    return m_options;
}

UpdaterPlugin::~UpdaterPlugin() = default;

void UpdaterPlugin::call(std::string_view command, const json& args, PluginReply reply) {
    // The work holds its own copies of the command and arguments, so the caller's need not outlive
    // this call. It keeps a bare `this`, so the plugin must outlive the work.
    run_blocking([this, command = std::string(command), args, reply = std::move(reply)] { reply(run(command, args)); });
}

PluginAnswer UpdaterPlugin::run(std::string_view command, const json& args) {
    (void)options();
    if (command == "check") return check();
    if (command != "download" && command != "install" && command != "download_and_install")
        return std::unexpected(fmt::format("Unknown updater command {}.", command));
    std::string why;
    auto handle = handle_of(args, why);
    if (!handle) return std::unexpected(why);
    // A second command for the same update waits here. If the first one was a download that
    // succeeded, a second download then finds the package and returns at once.
    std::lock_guard guard(handle->lock);
    handle->busy = true;
    // Clears `busy` on every way out. It is declared after the guard and so destroyed before it,
    // while the lock is still held; otherwise it could clear the flag of the next command.
    struct NotBusy {
        Handle& handle;
        ~NotBusy() { handle.busy = false; }
    } not_busy{*handle};
    if (command == "install") return install(handle);
    auto downloaded = download(handle);
    // A failed download ends download_and_install with the download's error.
    if (!downloaded || command == "download") return downloaded;
    return install(handle);
}

// Sets `why` whenever it returns null. The shared pointer keeps the update alive for the caller
// even if keep() drops it from the table meanwhile.
std::shared_ptr<UpdaterPlugin::Handle> UpdaterPlugin::handle_of(const json& args, std::string& why) {
    auto rid = args.is_object() ? args.find("rid") : args.end();
    if (!args.is_object() || rid == args.end() || !rid->is_number_integer()) {
        why = "The update to act on is missing (rid).";
        return nullptr;
    }
    std::lock_guard guard(m_handles_lock);
    auto found = m_handles.find(rid->get<int>());
    if (found == m_handles.end()) {
        why = "This update is no longer available; check for updates again.";
        return nullptr;
    }
    return found->second;
}

// Makes room before adding, so repeated checks do not pile up packages in memory. What stays is
// the latest downloaded update, the latest other one and those in use. With 1 downloaded and 2 and
// 3 idle, 2 is dropped and the new handle joins 1 and 3.
void UpdaterPlugin::keep(const std::shared_ptr<Handle>& handle) {
    std::lock_guard guard(m_handles_lock);
    int newest_downloaded = 0, newest_other = 0;
    // The last rid visited of each kind wins, so this relies on the table being walked in
    // ascending order.
    for (const auto& [rid, held] : m_handles) (held->downloaded ? newest_downloaded : newest_other) = rid;
    std::erase_if(m_handles, [&](const auto& entry) {
        return entry.first != newest_downloaded && entry.first != newest_other && !entry.second->busy;
    });
    handle->rid = m_next_rid++;
    m_handles[handle->rid] = handle;
}

// Endpoints are tried in order, and a failure moves on to the next. The first usable answer
// settles the matter, even when it says there is nothing newer: the result is then null, not an
// error.
PluginAnswer UpdaterPlugin::check() {
    auto current = parse_semver(m_options.current_version);
    if (!current) return std::unexpected("This build has no version to compare updates with.");
    if (!m_options.set_up()) return std::unexpected("Updates are not set up in this build.");
    // Each failure replaces the one before, so the final message gives the last recorded reason.
    std::string last_failure = "no update address";
    for (const auto& endpoint : m_options.endpoints) {
        std::string url = update_endpoint_url(endpoint, m_options.current_version);
        if (!url.starts_with("https://") && !(m_options.allow_plain_http && url.starts_with("http://"))) {
            last_failure = "the update address must use https";
            continue;
        }
        std::optional<HttpResponse> answer;
        // Each redirect rewrites `url` and goes round again. `answer` stays empty when sending
        // fails or the redirects run out.
        for (int hop = 0; hop <= max_redirects; ++hop) {
            auto sent = m_http->send({.url = url, .headers = {{"Accept", "application/json"}},
                                      .body_limit = max_manifest_bytes});
            if (!sent) {
                last_failure = sent.error().message;
                break;
            }
            if (!is_redirect(sent->status)) {
                answer = std::move(*sent);
                break;
            }
            url = resolve_location(url, sent->header("Location").value_or(""));
        }
        if (!answer) continue;
        // 204 is the server's way of saying that no update exists, so no other endpoint is asked.
        if (answer->status == 204) return json(nullptr);
        if (answer->status != 200 || answer->body_end != BodyEnd::Complete) {
            last_failure = fmt::format("the server answered {}", answer->status);
            continue;
        }
        // Text that does not parse yields a discarded value, which is no JSON object, so
        // read_update_manifest refuses it.
        json manifest = core::parse_bounded_json_or_discarded(answer->body);
        auto offer = read_update_manifest(manifest);
        if (!offer) {
            last_failure = offer.error();
            continue;
        }
        // The dereference relies on read_update_manifest having validated the version. An equal
        // version is not offered, while 1.2.0 is offered to a build at 1.2.0-rc.1.
        if (!(*parse_semver(offer->version) > *current)) return json(nullptr);
        if (!offer->url.starts_with("https://") && !m_options.allow_plain_http)
            return std::unexpected("The update package must be fetched over https.");
        auto handle = std::make_shared<Handle>();
        handle->offer = std::move(*offer);
        // This assigns the rid, so it has to come before the answer is built.
        keep(handle);
        nlohmann::ordered_json found;
        found["rid"] = handle->rid;
        found["currentVersion"] = m_options.current_version;
        found["version"] = handle->offer.version;
        found["date"] = handle->offer.date ? json(*handle->offer.date) : json(nullptr);
        found["body"] = handle->offer.notes ? json(*handle->offer.notes) : json(nullptr);
        return found;
    }
    return std::unexpected(fmt::format("Could not fetch a valid update manifest: {}.", last_failure));
}

// Fetches the package into memory and reports progress as events carrying the rid. The page sees
// Started, then Progress, then Finished; a failed download ends without Finished. The bytes are
// unverified until install() checks them.
PluginAnswer UpdaterPlugin::download(const std::shared_ptr<Handle>& handle) {
    if (handle->downloaded) return nlohmann::ordered_json(nullptr);
    auto emit = [&](std::string_view event, json data) {
        if (m_options.events)
            m_options.events->emit(download_event, json{{"rid", handle->rid}, {"event", event}, {"data", std::move(data)}});
    };
    std::string url = handle->offer.url;
    for (int hop = 0; hop <= max_redirects; ++hop) {
        // Declared inside the loop so that each redirect starts with an empty package and fresh
        // counters.
        std::string bytes;
        std::optional<std::size_t> total;
        std::size_t unreported = 0;
        bool started = false, too_large = false;
        HttpRequest request{.url = url};
        request.on_body = [&](const HttpResponse& head, std::string_view chunk) {
            if (head.status != 200) return true;  // kept out of the package; the status decides below
            if (!started) {
                started = true;
                total = content_length(head);
                emit("Started", json{{"contentLength", total ? json(*total) : json(nullptr)}});
            }
            // Checked before appending, so the stored bytes never exceed the limit whatever length
            // the server announced.
            if (bytes.size() + chunk.size() > max_package_bytes) {
                too_large = true;
                return false;
            }
            bytes.append(chunk);
            unreported += chunk.size();
            // Reports are gathered to about one per per cent, so the page is not flooded.
            std::size_t step = total && *total >= 100 ? *total / 100 : progress_step_without_total;
            // For 50,000,000 bytes the step is 500,000. Below 100 bytes the division would give 0
            // and report every chunk, so the fixed step applies, as it does for an unknown length.
            // The whole gathered amount is sent, so the reported lengths add up to the bytes
            // received.
            if (unreported >= step) {
                emit("Progress", json{{"chunkLength", unreported}});
                unreported = 0;
            }
            return true;
        };
        auto sent = m_http->send(request);
        if (!sent) return std::unexpected(fmt::format("The update could not be downloaded: {}.", sent.error().message));
        if (is_redirect(sent->status)) {
            url = resolve_location(url, sent->header("Location").value_or(""));
            continue;
        }
        if (too_large) return std::unexpected("The update could not be downloaded: the package is too large.");
        // A body that broke off is refused here although its status was 200.
        if (sent->status != 200 || sent->body_end != BodyEnd::Complete)
            return std::unexpected(fmt::format("The update could not be downloaded: the server answered {}.", sent->status));
        // An empty body may never have reached on_body, so Started is sent now to keep the order
        // of events.
        if (!started) emit("Started", json{{"contentLength", 0}});
        // Reports what was left below the last step.
        if (unreported > 0) emit("Progress", json{{"chunkLength", unreported}});
        emit("Finished", json::object());
        handle->package = std::move(bytes);
        handle->downloaded = true;
        return nlohmann::ordered_json(nullptr);
    }
    return std::unexpected("The update could not be downloaded: too many redirects.");
}

PluginAnswer UpdaterPlugin::install(const std::shared_ptr<Handle>& handle) {
    // Also the answer to a repeated install, since a successful one clears both.
    if (!handle->downloaded || !handle->package) return std::unexpected("The update has not been downloaded yet.");
    auto key = parse_minisign_public_key(m_options.pubkey);
    if (!key) return std::unexpected(key.error());
    // Nothing is unpacked before the package is known to be the maker's.
    if (auto verified = verify_minisign(*key, handle->offer.signature, *handle->package); !verified) {
        handle->package.reset();  // a later try downloads it again
        handle->downloaded = false;
        return std::unexpected(verified.error());
    }
    // The handle's lock does not stop another handle from replacing the same folder, so the swap
    // takes a lock of its own.
    std::lock_guard one_at_a_time(m_install_lock);
    // The folder that holds the executable is the one replaced: for /opt/app/run that is /opt/app,
    // and the package must contain "run".
    auto installed = install_update_package(*handle->package, m_options.executable.parent_path(),
                                            m_options.executable.filename().string());
    // The verified package is kept after a failed install, so a retry needs no new download.
    if (!installed) return std::unexpected(installed.error());
    handle->package.reset();
    handle->downloaded = false;
    return nlohmann::ordered_json(nullptr);
}

}  // namespace pellora::platform
