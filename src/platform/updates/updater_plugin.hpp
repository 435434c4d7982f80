#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event_sink.hpp"
#include "platform/plugins/plugin.hpp"

namespace pellora::platform {

class HttpClient;

struct UpdaterOptions {
    std::vector<std::string> endpoints;  // tried in order; {{target}}, {{arch}}, {{current_version}} filled in
    std::string pubkey;                  // Base64 of the minisign public key text
    std::string current_version;
    std::filesystem::path executable;    // resolved at start; its folder is what an update replaces
    std::shared_ptr<EventSink> events;
    // Development builds talk to a loopback backend over plain HTTP; release
    // builds fetch manifests and packages over HTTPS only.
    bool allow_plain_http = false;

    // Without an address or a key there is nothing to check: the updater is off.
    [[nodiscard]] bool set_up() const { return !endpoints.empty() && !pubkey.empty(); }
};

// The updater plug-in ("updater"):
//   check {}                  → null, or {rid, currentVersion, version, date, body} for a newer version
//   download {rid}            → null once the package is held; progress goes out as the event
//                               "updater://download" {rid, event: "Started", data: {contentLength}}
//                               then {…"Progress", data: {chunkLength}}… then {…"Finished", data: {}}
//   install {rid}             → null once the signature verified and the install folder was swapped
//   download_and_install {rid}
// A refused signature answers a text that contains "signature"; nothing is unpacked then.
// Handles need no closing: a check keeps only the newest downloaded one and
// the newest other one besides the handle it answers.
class UpdaterPlugin final : public Plugin {
public:
    explicit UpdaterPlugin(UpdaterOptions options);
    // The settings come from the application context, which exists only after
    // the plug-ins are made: they are read at the first call.
    explicit UpdaterPlugin(std::function<UpdaterOptions()> options);
    ~UpdaterPlugin() override;

    [[nodiscard]] std::string_view name() const override { return "updater"; }
    void call(std::string_view command, const nlohmann::json& args, PluginReply reply) override;

    // What `call` runs on the blocking pool, for callers that are already off the main thread.
    [[nodiscard]] PluginAnswer run(std::string_view command, const nlohmann::json& args);

private:
    struct Handle;
    [[nodiscard]] PluginAnswer check();
    [[nodiscard]] PluginAnswer download(const std::shared_ptr<Handle>& handle);
    [[nodiscard]] PluginAnswer install(const std::shared_ptr<Handle>& handle);
    [[nodiscard]] std::shared_ptr<Handle> handle_of(const nlohmann::json& args, std::string& why);
    void keep(const std::shared_ptr<Handle>& handle);

    [[nodiscard]] const UpdaterOptions& options();

    std::function<UpdaterOptions()> m_options_source;
    std::once_flag m_options_once;
    UpdaterOptions m_options;
    std::unique_ptr<HttpClient> m_http;
    std::mutex m_install_lock;  // one install at a time
    std::mutex m_handles_lock;
    int m_next_rid = 1;
    std::map<int, std::shared_ptr<Handle>> m_handles;
};

}  // namespace pellora::platform
