// What a command line's sign-in (client "cli": one the person approved by
// its code, or the one the app opens for a session's agents) can't do on the
// person's account, whatever program holds it: the approval panel tells the
// person so before they approve a code. Its own decisions stay the
// person's: opening accounts to agents, connecting and disconnecting them,
// approving other command lines, and reviewing, deciding and consenting to
// posts. Publishing only to accounts opened to agents, never to TikTok or
// YouTube, is the publishing route's own check.
#include <regex>
#include <string>
#include <vector>

#include "routes.hpp"

namespace pellora::devbackend {

using nlohmann::json;

namespace {

struct Limit {
    std::string method;
    std::regex path;
    // Whether a body of this call is the person's to send; every body when unset.
    bool (*only)(const json& body) = nullptr;
    const char* what;  // what the sign-in can't do, in the panel's words
};

json body_of(const httplib::Request& request) {
    json body = json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
    return body.is_object() ? body : json::object();
}

// The interface's publish: the person's settings and consent, or the approval of an agent's request.
bool persons_publish(const json& body) { return body.contains("targets") || body.contains("consent") || body.contains("requestId"); }

// The person's decisions on a post: sending again after an unclear outcome,
// resuming it, or saying it was published after checking by hand.
bool persons_action(const json& body) {
    const json action = body.value("action", json());
    return action == "send_again" || action == "resume" || action == "mark_published";
}

const std::vector<Limit>& limits() {
    static const std::vector<Limit> all = {
        {"PUT", std::regex("/social/destinations/[^/]+/agent-publishing"), nullptr, "open accounts to agents"},
        {"POST", std::regex("/social/attempts(/.*)?"), nullptr, "connect or disconnect social accounts"},
        {"POST", std::regex("/social/connections/[^/]+/(disconnect|remove|revocation-resolved)"), nullptr,
         "connect or disconnect social accounts"},
        {"GET", std::regex("/auth/cli/requests/[^/]+"), nullptr, "approve other CLIs"},
        {"POST", std::regex("/auth/cli/requests/[^/]+/(approve|deny)"), nullptr, "approve other CLIs"},
        {"POST", std::regex("/auth/cli/sessions"), nullptr, "approve other CLIs"},
        {"POST", std::regex("/publication-requests/[^/]+/decline"), nullptr, "review or give consent for the person"},
        {"POST", std::regex("/projects/[^/]+/publications"), &persons_publish, "review or give consent for the person"},
        {"POST", std::regex("/publications/[^/]+/reschedule"), nullptr, "review or give consent for the person"},
        {"POST", std::regex("/publications/[^/]+/targets/[^/]+/actions"), &persons_action,
         "review or give consent for the person"},
    };
    return all;
}

}  // namespace

void add_command_line_limits(Backend& backend, const Accounts& accounts) {
    backend.guard([accounts](const httplib::Request& request, httplib::Response& response) {
        for (const auto& limit : limits()) {
            if (limit.method != request.method || !std::regex_match(request.path, limit.path)) continue;
            if (limit.only && !limit.only(body_of(request))) continue;
            if (accounts.bearer_client(request) != "cli") return false;
            answer_error(response, 403, "person_only",
                         std::string("A command line’s sign-in can’t ") + limit.what + ": the person does that in pellora.");
            return true;
        }
        return false;
    });
}

}  // namespace pellora::devbackend
