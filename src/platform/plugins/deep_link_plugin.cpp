/*
 * Picks the links out of program arguments and delivers them in two ways. Those of the first start
 * are kept from construction and answered on request, as often as asked; those of a later start
 * are emitted as an event and not stored.
 */
#include "platform/plugins/deep_link_plugin.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pellora::platform {

std::vector<std::string> DeepLinkPlugin::links_in(const std::vector<std::string>& args) {
    constexpr std::string_view scheme = "pellora:";
    std::vector<std::string> links;
    for (const auto& arg : args) {
        // The strict size test drops a bare "pellora:" and keeps std::equal from reading past a
        // shorter argument.
        bool is_link = arg.size() > scheme.size() &&
                       std::equal(scheme.begin(), scheme.end(), arg.begin(), [](char a, char b) {
                           // Only the argument is lowered, so the scheme must be written in lower
                           // case; "PELLORA:x" matches and is kept as typed.
                           return a == std::tolower(static_cast<unsigned char>(b));
                       });
        if (is_link) links.push_back(arg);
    }
    return links;
}

DeepLinkPlugin::DeepLinkPlugin(const std::vector<std::string>& start_args, std::shared_ptr<EventSink> events)
    : m_start_links(links_in(start_args)), m_events(std::move(events)) {}

void DeepLinkPlugin::call(std::string_view command, const nlohmann::json&, PluginReply reply) {
    if (command != "get_current")
        return reply(std::unexpected(fmt::format("Unknown deep-link command {}.", command)));
    if (m_start_links.empty()) return reply(nlohmann::ordered_json(nullptr));
    reply(nlohmann::ordered_json(m_start_links));
}

bool DeepLinkPlugin::handle_second_start(const std::vector<std::string>& args) {
    auto links = links_in(args);
    if (links.empty()) return false;
    if (m_events) m_events->emit("deep-link://new-url", nlohmann::json(links));
    // True even without an event sink: it reports that links were found, not delivered.
    return true;
}

}  // namespace pellora::platform
