/*
 * Plays an OAuth 2.0 server in memory for two kinds of sign-in. In the browser flow /authorize
 * hands out a code that /token trades for tokens; in the device flow /device/code opens a pending
 * request, /device settles it, and /token is polled until then. The handlers share one World
 * through a shared_ptr, so it outlives the function that registers them, and each holds its lock
 * while touching the maps.
 */
#include "routes_oauth.hpp"

#include <map>
#include <memory>
#include <mutex>

#include <sodium.h>

#include "routes.hpp"

namespace pellora::oauth_standin {

using devbackend::answer_json;
using nlohmann::json;

namespace {

// What /authorize bound a code to. /token must be given the same client_id and redirect_uri, plus
// a verifier whose S256 hash equals the challenge.
struct IssuedCode {
    std::string client_id;
    std::string redirect_uri;
    std::string challenge;
};

struct World {
    std::mutex lock;
    // Numbers codes, devices and tokens alike and is not set back on reset, so values from before
    // a reset do not come round again. A first browser sign-in gets code-1 and then at-2.
    int next = 0;
    std::map<std::string, IssuedCode> codes;         // authorization codes, used once
    std::map<std::string, std::string> devices;      // device code → "pending" or "approved"
    std::map<std::string, std::string> user_codes;   // user code → device code
};

std::string s256(const std::string& verifier) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    std::string out(sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // The encoded length counts the terminating NUL: 32 digest bytes give 43 characters in a
    // 44-byte buffer. Without the trim the NUL would stay in the string and no challenge would
    // compare equal.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

json tokens(int number) {
    return {{"access_token", "at-" + std::to_string(number)},
            {"refresh_token", "rt-" + std::to_string(number)},
            {"expires_in", 3600},
            {"token_type", "Bearer"}};
}

}  // namespace

void add_oauth_routes(devbackend::Backend& backend) {
    auto world = std::make_shared<World>();
    backend.on_reset([world] {
        std::lock_guard lock(world->lock);
        world->codes.clear();
        world->devices.clear();
        world->user_codes.clear();
    });

    backend.route("GET", "/authorize", [world](const httplib::Request& request, httplib::Response& response,
                                               const devbackend::Captures&) {
        std::string redirect = request.get_param_value("redirect_uri");
        // A refused request is answered directly with 400 rather than redirected, since its
        // redirect_uri may be the very part that failed.
        if (request.get_param_value("response_type") != "code" || request.get_param_value("client_id").empty() ||
            request.get_param_value("code_challenge_method") != "S256" ||
            request.get_param_value("code_challenge").empty() || !redirect.starts_with("http://127.0.0.1:")) {
            response.status = 400;
            response.set_content("Not an authorization request of a loopback client with PKCE.", "text/plain");
            return;
        }
        std::lock_guard lock(world->lock);
        std::string code = "code-" + std::to_string(++world->next);
        world->codes[code] = {request.get_param_value("client_id"), redirect, request.get_param_value("code_challenge")};
        response.status = 302;
        // state comes from the client and may hold characters such as & that would split the
        // query, so it is encoded; the code is only letters, digits and a dash.
        response.set_header("Location", redirect + "?code=" + code + "&state=" +
                                            httplib::detail::encode_query_param(request.get_param_value("state")));
    });

    backend.route("POST", "/device/code", [world](const httplib::Request& request, httplib::Response& response,
                                                  const devbackend::Captures&) {
        std::lock_guard lock(world->lock);
        int number = ++world->next;
        std::string device = "device-" + std::to_string(number);
        // Number 1 gives device-1 and WXYZ-1001. The client polls with the first, the person types
        // the second, and user_codes leads from the second to the first.
        std::string user = "WXYZ-" + std::to_string(1000 + number);
        world->devices[device] = "pending";
        world->user_codes[user] = device;
        // The page address reuses the request's Host header, so it carries whatever port the
        // client reached the server on.
        answer_json(response, 200,
                    {{"device_code", device},
                     {"user_code", user},
                     {"verification_uri", "http://" + request.get_header_value("Host") + "/device"},
                     {"interval", 1},
                     {"expires_in", 600}});
    });

    // The page where the person enters the code; the stand-in takes it at once.
    backend.route("GET", "/device", [world](const httplib::Request& request, httplib::Response& response,
                                            const devbackend::Captures&) {
        std::lock_guard lock(world->lock);
        auto found = world->user_codes.find(request.get_param_value("user_code"));
        if (found == world->user_codes.end()) {
            response.status = 404;
            response.set_content("No such code.", "text/plain");
            return;
        }
        world->devices[found->second] = request.get_param_value("deny") == "1" ? "denied" : "approved";
        response.set_content("Code accepted.", "text/plain");
    });

    backend.route("POST", "/token", [world](const httplib::Request& request, httplib::Response& response,
                                            const devbackend::Captures&) {
        std::lock_guard lock(world->lock);
        std::string grant = request.get_param_value("grant_type");
        if (grant == "authorization_code") {
            auto found = world->codes.find(request.get_param_value("code"));
            bool good = found != world->codes.end() && found->second.client_id == request.get_param_value("client_id") &&
                        found->second.redirect_uri == request.get_param_value("redirect_uri") &&
                        found->second.challenge == s256(request.get_param_value("code_verifier"));
            // A code goes at its first use, even when the client, redirect or verifier is wrong,
            // so a retry with the right verifier gets invalid_grant. good is worked out before
            // this because erasing invalidates found.
            if (found != world->codes.end()) world->codes.erase(found);
            if (!good) return answer_json(response, 400, {{"error", "invalid_grant"}});
            return answer_json(response, 200, tokens(++world->next));
        }
        if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
            auto found = world->devices.find(request.get_param_value("device_code"));
            if (found == world->devices.end()) return answer_json(response, 400, {{"error", "invalid_grant"}});
            // A pending or denied entry stays, so polling repeats the same answer; an approved one
            // is erased as it pays out, and the next poll gets invalid_grant.
            if (found->second == "pending") return answer_json(response, 400, {{"error", "authorization_pending"}});
            if (found->second == "denied") return answer_json(response, 400, {{"error", "access_denied"}});
            world->devices.erase(found);
            return answer_json(response, 200, tokens(++world->next));
        }
        answer_json(response, 400, {{"error", "unsupported_grant_type"}});
    });
}

}  // namespace pellora::oauth_standin
