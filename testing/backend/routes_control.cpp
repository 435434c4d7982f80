// The control interface tests use to script answers and to read what the
// backend received. Not part of the real backend's surface.
#include <algorithm>
#include <cctype>
#include <expected>

#include "routes.hpp"

namespace pellora::devbackend {

namespace {

// Header names are case-insensitive in HTTP, so "Content-Type" and "CONTENT-TYPE" both match. The
// lambda takes unsigned char because std::tolower is undefined for negative values, which a plain
// char can hold.
bool is_content_type(const std::string& name) {
    std::string lowered(name);
    std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    return lowered == "content-type";
}

// One parsed script: the method and path it is registered under, and the answer to give there.
struct Script {
    std::string method;
    std::string path;
    ScriptedAnswer answer;
};

// {method, path, status, headers, body | bodyBase64, delayMs, holdUntilReleased,
// cutAfterBytes, stallMs, times}; the failure text says which field is wrong.
std::expected<Script, std::string> read_script(const nlohmann::json& in) {
    // This check comes first because value() throws on anything that isn't an object. Fields read
    // below without a type check also throw when their type is wrong, so callers must catch
    // nlohmann exceptions as well as look at the returned error.
    if (!in.is_object()) return std::unexpected("a script is a JSON object");
    ScriptedAnswer answer;
    std::string method = in.value("method", "POST");
    if (!in.contains("path") || !in["path"].is_string()) return std::unexpected("path is required");
    std::string path = in["path"];
    answer.status = in.value("status", 200);
    if (answer.status < 100 || answer.status > 999) return std::unexpected("status must be 100 to 999");
    if (in.contains("headers")) {
        if (!in["headers"].is_object()) return std::unexpected("headers is an object of texts");
        for (const auto& [name, value] : in["headers"].items()) {
            if (!value.is_string()) return std::unexpected("headers is an object of texts");
            // The content type has its own field, so the default chosen from the body further down
            // can tell whether the script already set one.
            if (is_content_type(name))
                answer.content_type = value;
            else
                answer.headers.emplace_back(name, value);
        }
    }
    // The form of the body picks the default type, and bodyBase64 wins when both fields are given.
    std::string default_type;
    if (in.contains("bodyBase64")) {
        // A bodyBase64 that isn't a string takes the same nullopt path as text that fails to
        // decode, so both get one message.
        auto bytes = in["bodyBase64"].is_string() ? base64_decode(in["bodyBase64"].get<std::string>()) : std::nullopt;
        if (!bytes) return std::unexpected("bodyBase64 is not Base64");
        answer.body = std::move(*bytes);
        default_type = "application/octet-stream";
    } else if (in.contains("body") && in["body"].is_string()) {
        // A string body is sent as its bare text, without JSON quotes: "hi" becomes the two bytes
        // hi.
        answer.body = in["body"];
        default_type = "text/plain; charset=utf-8";
    } else if (in.contains("body")) {
        // Any other JSON value is serialized, so {"a":1} is sent as that text, and an explicit
        // null as the four letters null.
        answer.body = in["body"].dump();
        default_type = "application/json";
    }
    // An explicit header beats the default, and an empty body gets no default type at all.
    if (answer.content_type.empty() && !answer.body.empty()) answer.content_type = default_type;
    answer.delay = std::chrono::milliseconds(in.value("delayMs", 0));
    answer.hold = in.value("holdUntilReleased", "");
    answer.stall = std::chrono::milliseconds(in.value("stallMs", 0));
    // Set only when the field is present, so a cut after 0 bytes stays distinct from no cut.
    if (in.contains("cutAfterBytes")) answer.cut_after = in["cutAfterBytes"].get<std::size_t>();
    answer.times = in.value("times", 1);
    // 1 and -1 pass, while 0 and -2 are refused.
    if (answer.times == 0 || answer.times < -1) return std::unexpected("times is a positive count or -1");
    return Script{std::move(method), std::move(path), std::move(answer)};
}

}  // namespace

// Registers the control handlers. They keep a reference to the backend, so it must outlive them.
void add_control_routes(Backend& backend) {
    backend.route("POST", "/__control/script", [&backend](const httplib::Request& request, httplib::Response& response,
                                                          const Captures&) {
        auto in = nlohmann::json::parse(request.body, nullptr, false);
        // The false argument turns off parse exceptions; bad input comes back as a discarded value
        // instead.
        if (in.is_discarded()) return answer_error(response, 400, "bad_request", "The body is not JSON.");
        // A lone script is wrapped into a list of one, so both forms share the loop. An empty
        // array is accepted and reports 0 scripted.
        auto list = in.is_array() ? in : nlohmann::json::array({in});
        // Everything is read before anything is added: if the third of three scripts is wrong, the
        // first two aren't registered either.
        std::vector<Script> scripts;
        for (const auto& item : list) {
            // The empty error is only a starting value; either the try or the catch replaces it.
            std::expected<Script, std::string> script = std::unexpected("");
            try {
                script = read_script(item);
            } catch (const nlohmann::json::exception& e) {  // a field of the wrong type
                script = std::unexpected(e.what());
            }
            if (!script) return answer_error(response, 400, "bad_request", script.error());
            scripts.push_back(std::move(*script));
        }
        // Moving the answers out leaves the vector's length alone, so the count reported below
        // still holds.
        for (auto& script : scripts) backend.add_script(script.method, script.path, std::move(script.answer));
        answer_json(response, 200, {{"scripted", scripts.size()}});
    });
    backend.route("POST", "/__control/release", [&backend](const httplib::Request& request, httplib::Response& response,
                                                           const Captures&) {
        auto in = nlohmann::json::parse(request.body, nullptr, false);
        // A failed parse gives a discarded value, which isn't an object, so this one test also
        // covers invalid JSON.
        if (!in.is_object() || !in.contains("name") || !in["name"].is_string())
            return answer_error(response, 400, "bad_request", "name is required");
        backend.release(in["name"]);
        answer_json(response, 200, {{"released", in["name"]}});
    });
    backend.route("POST", "/__control/reset", [&backend](const httplib::Request&, httplib::Response& response,
                                                         const Captures&) {
        backend.reset();
        answer_json(response, 200, {{"reset", true}});
    });
    backend.route("GET", "/__control/requests", [&backend](const httplib::Request&, httplib::Response& response,
                                                           const Captures&) {
        answer_json(response, 200, backend.requests());
    });
}

}  // namespace pellora::devbackend
