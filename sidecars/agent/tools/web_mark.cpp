#include "tools/web_mark.hpp"

namespace pellora::agent {

using nlohmann::json;

json web_mark_event(const std::string& source, const std::string& detail, const std::string& tool, const Caller& caller) {
    json event = {{"type", "taint_set"}, {"source", source}, {"detail", detail}, {"tool", tool}};
    if (caller.depth > 0) event["helper"] = caller.profile.value_or("research");
    return event;
}

std::expected<void, ProtocolError> report_web_read(ShellLink& shell, const Caller& caller, const std::string& source,
                                                   const std::string& detail, const ChatNote& note,
                                                   const std::atomic<bool>* stop) {
    auto answer = shell.request("taint.report", {{"source", source}, {"detail", detail}}, stop);
    if (!answer) return std::unexpected(answer.error());
    // Only the first web read changes what publishing does; later ones
    // would repeat the same warning in the chat.
    bool newly = answer->is_object() && answer->value("newly", false) == true;
    if (newly && note) note(web_mark_event(source, detail, source, caller));
    return {};
}

}  // namespace pellora::agent
