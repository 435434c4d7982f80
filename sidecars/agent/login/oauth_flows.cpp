/*
 * Gets OAuth tokens by one of two flows, each ending in tokens or in a GrantEnd that tells a
 * cancel from a failure. The authorization code flow opens its loopback listener first, because
 * the port is part of the redirect address, then sends the person to the browser and trades the
 * code that comes back for tokens. The device flow asks for a pair of codes, shows one and polls
 * with the other until the service decides or time runs out. Both waiting loops look at the
 * channel between turns, which is how a cancel ends them.
 */
#include "login/oauth_flows.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <map>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "platform/http/http_client.hpp"

namespace pellora::agent {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The length sodium gives counts the closing NUL, so the string is cut back to the text before it:
// 32 bytes need 44 places and leave 43 characters.
std::string base64url(const unsigned char* bytes, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::string random_token(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    randombytes_buf(buffer.data(), buffer.size());
    return base64url(buffer.data(), buffer.size());
}

// Bytes outside the unreserved set become a percent sign and two hex digits, so a space turns into
// %20. The loop variable is unsigned because std::isalnum is undefined for negative values and the
// table index must stay within 0 to 15.
std::string percent_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// A plus becomes a space, as forms write it, and %41 becomes A. A percent sign without two hex
// digits after it is kept as it stands, so stoi never gets text it would throw on.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Splits first and decodes afterwards, so an encoded & or = stays inside its value. A piece
// without = is dropped, and the last of a repeated name wins: a=1&b&a=2 gives just a=2.
std::map<std::string, std::string> query_params(std::string_view query) {
    std::map<std::string, std::string> params;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        auto eq = pair.find('=');
        if (eq != std::string_view::npos) params[percent_decode(pair.substr(0, eq))] = percent_decode(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return params;
}

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A form POST answered with JSON (or nothing readable: null).
std::expected<std::pair<std::uint16_t, json>, std::string> post_form(std::string_view url, const std::string& form) {
    platform::HttpClient client({10s, 30s, 30s});
    platform::HttpRequest request;
    request.method = platform::HttpMethod::Post;
    request.url = url;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    request.body = form;
    auto answer = client.send(request);
    if (!answer) return std::unexpected(answer.error().message);
    // The status is passed on unjudged, since the device flow has to read the body of a refusal
    // too. A body that doesn't parse gives a discarded value instead of an exception; is_object()
    // is false for it, so callers test that before they look up a key.
    return std::pair{answer->status, json::parse(answer->body, nullptr, false)};
}

// Only the access token is required; a missing refresh token stays empty. An expires_in of 3600
// becomes the current time plus 3,600,000 ms, and one that is missing or not an unsigned number
// leaves expires_ms at 0.
std::expected<OAuthTokens, GrantEnd> tokens_of(const json& answer) {
    if (!answer.is_object() || !answer.contains("access_token") || !answer["access_token"].is_string())
        return std::unexpected(GrantEnd{false, "The service didn’t hand out a token."});
    OAuthTokens tokens;
    tokens.access = answer["access_token"].get<std::string>();
    if (answer.contains("refresh_token") && answer["refresh_token"].is_string())
        tokens.refresh = answer["refresh_token"].get<std::string>();
    if (answer.contains("expires_in") && answer["expires_in"].is_number_unsigned())
        tokens.expires_ms = now_ms() + answer["expires_in"].get<std::uint64_t>() * 1000;
    return tokens;
}

// Reads the cancel flag at the moment of failure, so a request that fails after the shell
// cancelled ends the run quietly instead of with a message.
GrantEnd ended(const LoginChannel& channel, std::string message) { return {channel.cancelled(), std::move(message)}; }

// A listening socket on 127.0.0.1 at a port the system picks.
struct Listener {
    // -1 means no socket was opened, and the destructor then closes nothing.
    int fd = -1;
    std::uint16_t port = 0;
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
};

// The port is left at 0, so bind picks a free one, which getsockname reads back into the same
// struct. When a later step fails, the open descriptor is left to the Listener's destructor.
bool listen_loopback(Listener& listener) {
    listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener.fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener.fd, 8) != 0 ||
        ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return false;
    listener.port = ntohs(address.sin_port);
    return true;
}

// The request target of one connection's head, read within 5 s (at most 16 KiB).
std::string read_target(int connection) {
    std::string head;
    char buffer[2048];
    auto until = std::chrono::steady_clock::now() + 5s;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384 && std::chrono::steady_clock::now() < until) {
        pollfd ready{connection, POLLIN, 0};
        // Without this wait in turns of 200 ms, a connection that sends nothing would block in
        // recv past the deadline.
        if (::poll(&ready, 1, 200) <= 0) continue;
        ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    // From "GET /callback?code=x HTTP/1.1" this takes what stands between the two spaces,
    // "/callback?code=x". Another method, or a head that stops before the second space, gives an
    // empty target, which wait_for_code turns away.
    if (!head.starts_with("GET ")) return "";
    auto end = head.find(' ', 4);
    return end == std::string::npos ? "" : head.substr(4, end - 4);
}

// The text goes into the page as HTML without escaping, so callers pass fixed sentences.
// MSG_NOSIGNAL keeps a browser that has already gone from ending the process with SIGPIPE, and a
// page that doesn't arrive changes nothing in the sign-in.
void answer_page(int connection, int status, std::string_view text) {
    std::string body = "<!doctype html><meta charset=utf-8><title>pellora</title><p>" + std::string(text) + "</p>";
    std::string reply = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Bad Request") +
                        "\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
}

// Waits for the browser's redirect with our state; its code, or why there is none.
std::expected<std::string, GrantEnd> wait_for_code(Listener& listener, const std::string& state, LoginChannel& channel) {
    while (!channel.cancelled()) {
        pollfd ready{listener.fd, POLLIN, 0};
        // The 200 ms limit bounds how long a cancel goes unseen while nobody connects.
        if (::poll(&ready, 1, 200) <= 0) continue;
        int connection = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::string target = read_target(connection);
        // Without a question mark the path is the whole target and there are no parameters. A
        // missing state then reads as an empty string, which can't equal the 22 characters of
        // ours.
        auto question = target.find('?');
        auto params = query_params(question == std::string::npos ? "" : std::string_view(target).substr(question + 1));
        if (target.substr(0, question) != "/callback" || params["state"] != state) {
            // Not the redirect of this sign-in: the wait goes on.
            answer_page(connection, 400, "This address belongs to a pellora sign-in that isn’t waiting for it.");
            ::close(connection);
            continue;
        }
        // Looked at only once the path and state match, so a stray request can't end the sign-in
        // as declined.
        if (params.contains("error") || !params.contains("code")) {
            answer_page(connection, 400, "The sign-in was not completed. You can close this tab.");
            ::close(connection);
            return std::unexpected(GrantEnd{false, "The sign-in was declined."});
        }
        answer_page(connection, 200, "You are signed in. You can close this tab and go back to pellora.");
        ::close(connection);
        return params["code"];
    }
    return std::unexpected(GrantEnd{true, ""});
}

}  // namespace

// Pairs keep their order, and an empty value is still written, as in "scope=".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out.push_back('&');
        out += percent_encode(name) + "=" + percent_encode(value);
    }
    return out;
}

// Hashes the verifier's text, not the random bytes behind it, because the text is what the token
// request later sends for comparison.
std::string pkce_challenge(std::string_view verifier) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    return base64url(digest, sizeof digest);
}

std::expected<OAuthTokens, GrantEnd> run_authorization_code(const LoginRow& row, LoginChannel& channel) {
    Listener listener;
    if (!listen_loopback(listener))
        return std::unexpected(GrantEnd{false, "Couldn’t wait for the browser on this computer."});
    // The verifier stays in this function until the token request; the browser's address carries
    // only its challenge.
    std::string verifier = random_token(32);
    std::string state = random_token(16);
    // Both requests must carry this same address, since the service compares them before it hands
    // out tokens.
    std::string redirect = "http://127.0.0.1:" + std::to_string(listener.port) + "/callback";
    // An authorize address that already has a query is continued with & instead of a second
    // question mark.
    std::string url = row.authorize_url + (row.authorize_url.find('?') == std::string::npos ? "?" : "&") +
                      form_encode({{"response_type", "code"},
                                   {"client_id", row.client_id},
                                   {"redirect_uri", redirect},
                                   {"scope", row.scope},
                                   {"state", state},
                                   {"code_challenge", pkce_challenge(verifier)},
                                   {"code_challenge_method", "S256"}});
    channel.login("open_url", {{"url", url}, {"instructions", "Sign in in your browser. pellora goes on by itself."}});
    auto code = wait_for_code(listener, state, channel);
    if (!code) return std::unexpected(code.error());
    channel.login("progress", {{"message", "Finishing the sign-in…"}});
    auto answer = post_form(row.token_url, form_encode({{"grant_type", "authorization_code"},
                                                        {"code", *code},
                                                        {"redirect_uri", redirect},
                                                        {"client_id", row.client_id},
                                                        {"code_verifier", verifier}}));
    if (!answer) return std::unexpected(ended(channel, "Couldn’t reach the sign-in service (" + answer.error() + ")."));
    // Integer division leaves the status class, so 200 to 299 pass.
    if (answer->first / 100 != 2) return std::unexpected(ended(channel, "The sign-in service refused the sign-in."));
    return tokens_of(answer->second);
}

std::expected<OAuthTokens, GrantEnd> run_device_code(const LoginRow& row, LoginChannel& channel) {
    auto started = post_form(row.device_url, form_encode({{"client_id", row.client_id}, {"scope", row.scope}}));
    if (!started) return std::unexpected(ended(channel, "Couldn’t reach the sign-in service (" + started.error() + ")."));
    const json& codes = started->second;
    auto text = [&](const char* key) {
        return codes.is_object() && codes.contains(key) && codes[key].is_string() ? codes[key].get<std::string>() : "";
    };
    std::string device_code = text("device_code");
    // Either spelling of the page's address is taken; verification_uri wins when both are there.
    std::string page = text("verification_uri").empty() ? text("verification_url") : text("verification_uri");
    if (started->first / 100 != 2 || device_code.empty() || page.empty())
        return std::unexpected(ended(channel, "The sign-in service refused to start the sign-in."));
    // Called only after a device_code was found, so codes is known to be an object here. A
    // missing, negative or fractional number gives the fallback.
    auto seconds = [&](const char* key, std::uint64_t fallback) {
        return codes.contains(key) && codes[key].is_number_unsigned() ? codes[key].get<std::uint64_t>() : fallback;
    };
    // An interval of 0 is raised to 1 second, so the loop can't poll without a rest; a missing one
    // counts as 5.
    auto interval = std::chrono::seconds(std::max<std::uint64_t>(1, seconds("interval", 5)));
    // Measured on the steady clock, so a change of the system time neither shortens nor stretches
    // the wait.
    auto expires = std::chrono::steady_clock::now() + std::chrono::seconds(seconds("expires_in", 900));
    channel.login("open_url", {{"url", page},
                               {"code", text("user_code")},
                               {"instructions", "Enter the code on the page that opens, then come back here."}});
    // Waits before the first request too, and leaves the loop only when the run is cancelled.
    while (channel.pause(interval)) {
        if (std::chrono::steady_clock::now() >= expires)
            return std::unexpected(GrantEnd{false, "The code ran out before it was entered. Start the sign-in again."});
        auto answer = post_form(row.token_url, form_encode({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                                            {"device_code", device_code},
                                                            {"client_id", row.client_id}}));
        if (!answer) continue;  // a passing network failure: ask again at the next turn
        const json& body = answer->second;
        // The error name is read before the status, because services may send
        // "authorization_pending" with a 400, which mustn't end the polling.
        std::string error = body.is_object() && body.contains("error") && body["error"].is_string()
                                ? body["error"].get<std::string>()
                                : "";
        if (error == "authorization_pending") continue;
        if (error == "slow_down") {
            // The longer interval holds for all later turns: 5 seconds become 10, then 15 if the
            // service asks again.
            interval += 5s;
            continue;
        }
        if (error == "access_denied") return std::unexpected(GrantEnd{false, "The sign-in was declined."});
        if (error == "expired_token")
            return std::unexpected(GrantEnd{false, "The code ran out before it was entered. Start the sign-in again."});
        if (!error.empty() || answer->first / 100 != 2)
            return std::unexpected(GrantEnd{false, "The sign-in service refused the sign-in."});
        return tokens_of(body);
    }
    return std::unexpected(GrantEnd{true, ""});
}

}  // namespace pellora::agent
