#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/event_sink.hpp"
#include "platform/plugins/plugin.hpp"

namespace pellora::platform {

// The deep-link plug-in ("deep-link") for links of the scheme pellora:, which
// the desktop hands to the program as arguments (see packaging/linux).
//   get_current → the links the application was started with, or null
// Links given to a second start reach the page as the event
// "deep-link://new-url" with the list of links.
class DeepLinkPlugin final : public Plugin {
public:
    DeepLinkPlugin(const std::vector<std::string>& start_args, std::shared_ptr<EventSink> events);

    [[nodiscard]] std::string_view name() const override { return "deep-link"; }
    void call(std::string_view command, const nlohmann::json& args, PluginReply reply) override;

    // Emits the links among a second start's arguments; true when there were any.
    bool handle_second_start(const std::vector<std::string>& args);

    // The arguments that are pellora: links, in their order.
    static std::vector<std::string> links_in(const std::vector<std::string>& args);

private:
    std::vector<std::string> m_start_links;
    std::shared_ptr<EventSink> m_events;
};

}  // namespace pellora::platform
