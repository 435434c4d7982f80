// The account routes: email and password sign-in, registration, password
// recovery, the browser (Google) sign-in page with its PKCE code exchange,
// rotating refresh tokens and sign-out. Everything lives in memory.
#include "routes_auth.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "core/random.hpp"
#include "core/text.hpp"

namespace pellora::devbackend {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

// Emails are told apart without regard to case.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Both lifetimes are added to the steady clock when a code or token is made, so a change of the
// system time neither stretches nor shortens them.
constexpr auto code_lifetime = std::chrono::minutes(5);
constexpr auto reset_lifetime = std::chrono::minutes(60);

// Sign-ins, codes and reset tokens refer to an account by its id, never by pointer or email, so
// the id must stay the same while they exist.
struct Account {
    std::string id;
    std::string email;
    std::string password;  // a stand-in that forgets everything on exit: kept as typed
    // Empty until the users control sets it. Registration and the Google page leave it alone.
    std::string name;
    std::string role = "user";
};

// One sign-in of an account (a device): its refresh tokens rotate, and every
// access token belongs to one.
struct SignIn {
    // Set right after the entry is made. Ownership checks and ending all of a person's sign-ins
    // compare this id.
    std::string user_id;
    std::string client = "desktop";  // "desktop", "cli" or a browser's
    std::optional<std::string> user_agent;
    std::optional<std::string> ip;
    // Wall-clock times, because they are shown to people as dates. Expiry elsewhere runs on the
    // steady clock.
    std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
    // Initialized from the member above, so it has to stay declared after it. It moves when
    // bearer_user accepts an access token. Renewing tokens does not touch it.
    std::chrono::system_clock::time_point last_active = started;
    std::string refresh_token;               // the one that renews now
    std::set<std::string> rotated;           // given out before; showing one again ends the sign-in
    // An ended sign-in stays in the map with this flag set. Its old refresh tokens still point to
    // it, and the refresh route looks it up with at(), which would throw if the entry were gone.
    bool ended = false;
};

// Stored under the token's own text. Holding the sign-in's id rather than the user's lets one
// device be signed out without touching the others.
struct AccessToken {
    std::string sign_in_id;
    Clock::time_point expires;
};

// Made when the Google page accepts an account and consumed by the token route. The challenge is
// kept so that route can check the verifier sent with the code.
struct PendingCode {
    std::string user_id;
    std::string challenge;
    Clock::time_point expires;
};

// Stored under the token's text. One account can have several at once, since asking again does not
// remove the earlier ones.
struct ResetToken {
    std::string user_id;
    Clock::time_point expires;
};

}  // namespace

// The state that the route handlers and Accounts share through one shared_ptr. One plain mutex
// guards it, and that mutex is not recursive: a helper that expects the lock must not take it
// again, and nothing holding it may call reset() or a method of Accounts.
struct AuthWorld {
    // Kept across resets, since reset() reads the seed users and the access lifetime from here.
    AuthOptions options;

    std::mutex lock;
    // Read when a token is issued, so a change affects later tokens and leaves the expiry of
    // earlier ones as it was.
    std::chrono::seconds access_ttl{900};
    std::optional<std::string> google_account;  // when set, the Google page signs in as it at once
    std::map<std::string, Account> accounts;    // by lower-case email
    std::map<std::string, SignIn> sign_ins;     // by sign-in id
    // Entries stay after a rotation and after the sign-in ends. Without them a replayed old token
    // would look merely unknown, and the sign-in it belongs to could not be found and ended.
    std::map<std::string, std::string> refresh_owner;  // every refresh token ever given → sign-in id
    std::map<std::string, AccessToken> access_tokens;
    std::map<std::string, PendingCode> codes;
    std::map<std::string, ResetToken> reset_tokens;
    // The recovery messages in the order they were asked for, read by the outbox control and
    // emptied by reset().
    json outbox = json::array();

    // Call these with the lock held.
    const Account& find_or_add_account(const std::string& email) {
        // A new account gets a random password that is not reported anywhere, so signing in to it
        // by password first takes a recovery or the users control. The returned reference stays
        // good while other accounts are added, because std::map does not move its elements.
        auto found = accounts.find(lower_ascii(email));
        return found != accounts.end() ? found->second : add_account(email, core::random_hex(16));
    }

    // Also updates an existing account: the password is replaced while id, name and role are kept.
    // Callers that must not overwrite one, such as registration, check for the email first.
    const Account& add_account(const std::string& email, const std::string& password) {
        std::string key = lower_ascii(email);
        auto& account = accounts[key];
        // operator[] has just made a blank entry if the email was new, and an empty id is how that
        // is told. Giving an existing account a new id would orphan its sign-ins, codes and reset
        // tokens.
        if (account.id.empty()) account.id = "usr_" + core::random_hex(8);
        account.email = key;
        account.password = password;
        return account;
    }

    // The map is keyed by email, so finding an id takes a scan. The pointer is good only while the
    // lock is held, since reset() may clear the accounts once it is released.
    const Account* account_by_id(const std::string& id) const {
        for (const auto& [key, account] : accounts)
            if (account.id == id) return &account;
        return nullptr;
    }

    // Stores the challenge beside a fresh random code. The code travels through the browser, and
    // is worth nothing at the token route without the verifier behind the challenge.
    std::string issue_code(const Account& account, const std::string& challenge) {
        std::string code = core::random_hex(32);
        codes[code] = {account.id, challenge, Clock::now() + code_lifetime};
        return code;
    }

    // Used both to open a sign-in and to renew one. On the first call there is no refresh token
    // yet, so nothing is retired. On the second, token A moves to the rotated set and B takes its
    // place. Access tokens issued earlier are left to run out by themselves.
    json issue_tokens(const std::string& sign_in_id) {
        auto& sign_in = sign_ins[sign_in_id];
        if (!sign_in.refresh_token.empty()) sign_in.rotated.insert(sign_in.refresh_token);
        sign_in.refresh_token = core::random_hex(32);
        // Must be recorded for each new token, as the refresh and logout routes find the sign-in
        // through this map alone.
        refresh_owner[sign_in.refresh_token] = sign_in_id;
        std::string access = core::random_hex(32);
        access_tokens[access] = {sign_in_id, Clock::now() + access_ttl};
        // expiresIn is a length in seconds, not a point in time, so the client counts from when it
        // gets the answer.
        return {{"accessToken", access}, {"refreshToken", sign_in.refresh_token}, {"expiresIn", access_ttl.count()}};
    }

    // Opens a new sign-in each time, so signing in twice as one account gives two that end
    // independently. The client stays at its default here, and open_sign_in overwrites it
    // afterwards.
    json sign_in(const Account& account) {
        std::string id = "sgn_" + core::random_hex(8);
        // operator[] creates the entry, which issue_tokens then finds under the same id and fills
        // with its first refresh token.
        sign_ins[id].user_id = account.id;
        json answer = issue_tokens(id);
        answer["user"] = {{"id", account.id}, {"email", account.email}};
        answer["session"] = {{"id", id}};
        return answer;
    }

    // Does nothing for an unknown id and can be repeated for an ended one. The flag stops renewal,
    // and erasing the access tokens makes the sign-in's requests fail at once instead of when they
    // would have expired.
    void end_sign_in(const std::string& sign_in_id) {
        auto found = sign_ins.find(sign_in_id);
        if (found == sign_ins.end()) return;
        found->second.ended = true;
        std::erase_if(access_tokens, [&](const auto& entry) { return entry.second.sign_in_id == sign_in_id; });
    }

    void end_every_sign_in(const std::string& user_id) {
        // Calling end_sign_in inside the loop is fine because it changes a flag and the access
        // tokens, but adds or removes no entry of the map being walked.
        for (auto& [id, sign_in] : sign_ins)
            if (sign_in.user_id == user_id) end_sign_in(id);
    }

    // Takes the lock itself, unlike the methods above. Everything is cleared under one lock, so no
    // request sees a token whose sign-in is already gone.
    void reset() {
        std::lock_guard guard(lock);
        // Undoes whatever the config control set.
        access_ttl = options.access_ttl;
        google_account.reset();
        accounts.clear();
        sign_ins.clear();
        refresh_owner.clear();
        access_tokens.clear();
        codes.clear();
        reset_tokens.clear();
        outbox = json::array();
        // Seeded accounts get new random ids on each reset, so an id remembered from before it no
        // longer matches.
        for (const auto& [email, password] : options.seed_users) add_account(email, password);
    }
};

// Follows the token to its sign-in and from there to the account. A missing header, an unknown
// token and an expired one all give nothing, and callers turn that into their own 401. An accepted
// token also marks the sign-in as active now.
std::optional<json> Accounts::bearer_user(const httplib::Request& request) const {
    std::string header = request.get_header_value("Authorization");
    if (!header.starts_with("Bearer ")) return std::nullopt;
    std::lock_guard guard(m_world->lock);
    // Seven is the length of "Bearer ", so what remains is the bare token.
    auto found = m_world->access_tokens.find(header.substr(7));
    // A token is already refused at the very instant it expires. It stays in the map until its
    // sign-in ends or the tokens are cleared, so being found there does not make it valid.
    if (found == m_world->access_tokens.end() || found->second.expires <= Clock::now()) return std::nullopt;
    // at() relies on sign-ins being removed only by reset(), which removes the access tokens under
    // the same lock.
    auto& sign_in = m_world->sign_ins.at(found->second.sign_in_id);
    sign_in.last_active = std::chrono::system_clock::now();
    const Account* account = m_world->account_by_id(sign_in.user_id);
    if (!account) return std::nullopt;
    return json{{"id", account->id}, {"email", account->email}};
}

// Checks the token as bearer_user does but leaves the last activity alone, so asking which sign-in
// a request belongs to does not count as use.
std::optional<std::string> Accounts::bearer_sign_in(const httplib::Request& request) const {
    std::string header = request.get_header_value("Authorization");
    if (!header.starts_with("Bearer ")) return std::nullopt;
    std::lock_guard guard(m_world->lock);
    auto found = m_world->access_tokens.find(header.substr(7));
    if (found == m_world->access_tokens.end() || found->second.expires <= Clock::now()) return std::nullopt;
    return found->second.sign_in_id;
}

std::optional<std::string> Accounts::bearer_client(const httplib::Request& request) const {
    // Has to come before the lock below, because bearer_sign_in takes the same mutex and would
    // deadlock if it were already held.
    auto sign_in = bearer_sign_in(request);
    if (!sign_in) return std::nullopt;
    std::lock_guard guard(m_world->lock);
    // The lock was free between the two steps, so a reset may have removed the sign-in. That is
    // why it is looked up with find() and checked.
    auto found = m_world->sign_ins.find(*sign_in);
    if (found == m_world->sign_ins.end()) return std::nullopt;
    return found->second.client;
}

// Answers a null JSON value for an unknown user, so callers test for null before reading tokens
// from it. Otherwise the answer has the same shape as a password sign-in's.
json Accounts::open_sign_in(const std::string& user_id, SignInOrigin origin) const {
    std::lock_guard guard(m_world->lock);
    const Account* account = m_world->account_by_id(user_id);
    if (!account) return nullptr;
    json answer = m_world->sign_in(*account);
    // The record already exists with default details. The id in the answer is the way back to it,
    // and the lock is still held, so nobody can see it before its origin is filled in.
    auto& sign_in = m_world->sign_ins.at(answer["session"]["id"].get<std::string>());
    sign_in.client = std::move(origin.client);
    sign_in.user_agent = std::move(origin.user_agent);
    sign_in.ip = std::move(origin.ip);
    return answer;
}

// Returns copies, which stay usable after the lock is released. They come in the order of the
// sign-in ids, which are random, so a caller that wants them by time has to sort them.
std::vector<SignInView> Accounts::sign_ins_of(const std::string& user_id) const {
    std::lock_guard guard(m_world->lock);
    std::vector<SignInView> views;
    for (const auto& [id, sign_in] : m_world->sign_ins)
        if (sign_in.user_id == user_id && !sign_in.ended)
            views.push_back({id, {sign_in.client, sign_in.user_agent, sign_in.ip}, sign_in.started, sign_in.last_active});
    return views;
}

// False covers an unknown id, another person's sign-in and one already ended, without telling them
// apart. Ending the same one twice therefore gives true, then false.
bool Accounts::end_sign_in_of(const std::string& user_id, const std::string& sign_in_id) const {
    std::lock_guard guard(m_world->lock);
    auto found = m_world->sign_ins.find(sign_in_id);
    if (found == m_world->sign_ins.end() || found->second.user_id != user_id || found->second.ended) return false;
    m_world->end_sign_in(sign_in_id);
    return true;
}

namespace {

// The same shape the sign-in screens accept: local@domain.ending, no blanks.
bool email_shaped(std::string_view email) {
    // The limit counts bytes, not characters.
    if (email.empty() || email.size() > 320) return false;
    // Refuses control characters and blanks anywhere in the address. As the bytes are unsigned,
    // those of non-ASCII letters lie above 0x7F and pass.
    if (std::ranges::any_of(email, [](unsigned char c) { return c <= ' ' || c == 0x7F; })) return false;
    auto at = email.find('@');
    // There must be exactly one @ and something before it.
    if (at == 0 || at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) return false;
    auto domain = email.substr(at + 1);
    auto dot = domain.rfind('.');
    return dot != std::string_view::npos && dot > 0 && dot + 1 < domain.size();
}

std::size_t code_points(std::string_view text) {
    // In UTF-8 each byte after a character's first has the form 10xxxxxx, so counting the other
    // bytes counts characters. "é" is C3 A9: C3 counts and A9 does not, giving 1.
    return static_cast<std::size_t>(std::ranges::count_if(text, [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

// Text of nothing but blanks gives an empty string. The early return is needed, as the positions
// below would otherwise be npos.
std::string trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

void answer_invalid(httplib::Response& response, const std::string& field, const std::string& message) {
    // The path is an array with the field's name as its one step, so a client can tie the message
    // to an input.
    answer_json(response, 400,
                {{"error", "invalid_input"},
                 {"message", message},
                 {"details", {{"issues", json::array({{{"path", json::array({field})}, {"message", message}}})}}}});
}

// The JSON object body, or nothing after answering 400.
std::optional<json> object_body(const httplib::Request& request, httplib::Response& response) {
    // With exceptions turned off, broken JSON gives a discarded value instead of throwing. That is
    // not an object either, so bad syntax and a bare array or number end in the same 400.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_object()) return body;
    answer_error(response, 400, "invalid_input", "The body must be a JSON object.");
    return std::nullopt;
}

// A text field of the body, or nothing after answering 400.
std::optional<std::string> text_field(const json& body, const std::string& name, httplib::Response& response) {
    // A field that is missing, not a text or empty is refused alike. Blanks alone do pass here,
    // and passwords and tokens are taken exactly as sent, without trimming.
    auto found = body.find(name);
    if (found == body.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
        answer_invalid(response, name, "Enter " + name + ".");
        return std::nullopt;
    }
    return found->get<std::string>();
}

// Returns the address trimmed but in the case it was typed. Lookups must therefore still go
// through lower_ascii, which the routes do.
std::optional<std::string> email_field(const json& body, httplib::Response& response) {
    auto email = text_field(body, "email", response);
    if (!email) return std::nullopt;
    std::string value = trimmed(*email);
    if (!email_shaped(value)) {
        answer_invalid(response, "email", "Enter a valid email address.");
        return std::nullopt;
    }
    return value;
}

using Fields = std::map<std::string, std::string, std::less<>>;

// A POST route whose JSON object body carries these non-empty texts ("email"
// trimmed and checked for its shape); anything else is answered 400 first.
void post_route(Backend& backend, const std::string& path, std::vector<std::string> names,
                std::function<void(const Fields&, const json&, httplib::Response&)> handle) {
    // The names and the handler are moved into the stored route, because it runs long after
    // post_route has returned.
    backend.route("POST", path, [names = std::move(names), handle = std::move(handle)](
                                    const httplib::Request& request, httplib::Response& response, const Captures&) {
        auto body = object_body(request, response);
        if (!body) return;
        Fields fields;
        // Stops at the first field that fails, since each check writes the response itself. With
        // both email and password missing, the answer names just the email.
        for (const auto& name : names) {
            auto value = name == "email" ? email_field(*body, response) : text_field(*body, name, response);
            if (!value) return;
            fields.emplace(name, std::move(*value));
        }
        // The whole body goes along so that a handler can read optional fields, whose types it has
        // to check itself.
        handle(fields, *body, response);
    });
}

bool strong_enough(std::string_view password) {
    // The limits count characters, so eight "é" are long enough although they take 16 bytes. Text
    // that is not valid UTF-8 is refused at any length.
    auto count = code_points(password);
    return count >= 8 && count <= 128 && core::is_valid_utf8(password);
}

// Turns ordinary base64 into the URL form without padding. A 32-byte SHA-256 digest gives 44
// characters ending in one "=", so 43 remain, the length the sign-in page demands of a challenge.
std::string base64url(const unsigned char* bytes, std::size_t size) {
    std::string text = base64_encode(std::string_view(reinterpret_cast<const char*>(bytes), size));
    std::ranges::replace(text, '+', '-');
    std::ranges::replace(text, '/', '_');
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// Hashes the verifier and compares the result with the challenge from the start of the attempt. A
// verifier outside the allowed length or alphabet is refused before any hashing.
bool pkce_matches(std::string_view verifier, std::string_view challenge) {
    // RFC 7636: 43 to 128 unreserved characters.
    if (verifier.size() < 43 || verifier.size() > 128) return false;
    bool unreserved = std::ranges::all_of(verifier, [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    });
    if (!unreserved) return false;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    std::string expected = base64url(digest, sizeof digest);
    // sodium_memcmp reads the given number of bytes from both sides, so the shorter length keeps
    // it inside both texts. The sizes are compared as well, or a challenge that is just a prefix
    // of the expected text would match. The comparison takes the same time wherever the bytes
    // differ.
    return sodium_memcmp(expected.data(), challenge.data(), std::min(expected.size(), challenge.size())) == 0 &&
           expected.size() == challenge.size();
}

// Encodes byte by byte, so a multi-byte UTF-8 character becomes several escapes and a blank
// becomes %20.
std::string url_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits pick the first digit and the low four the second: "/" is 0x2F,
            // giving %2F.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Goes over the text once and writes to a new string, so the "&" of an inserted entity is not
// escaped again. Both kinds of quotes are covered because values also go into attributes.
std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// What the browser sign-in page is asked for: where to send the browser
// back to, and the attempt's challenge and state.
struct GoogleRequest {
    std::string challenge;
    std::string state;
    std::string loopback_port;  // empty: back through the pellora:// link

    // The outcome is appended as given, so callers pass a finished name=value pair. The codes put
    // there are hexadecimal and need no encoding. The state comes from the client and does: "a b"
    // goes back as a%20b.
    [[nodiscard]] std::string return_address(std::string_view outcome) const {
        std::string base = loopback_port.empty() ? "pellora://auth/callback"
                                                 : "http://127.0.0.1:" + loopback_port + "/callback";
        return base + "?state=" + url_encode(state) + "&" + std::string(outcome);
    }
};

bool base64url_text(std::string_view text) {
    // True for empty text too, so the caller has to check the length itself.
    return std::ranges::all_of(text, [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

// Shared by the page's link and its form, which is why it takes parameters instead of a request.
// The first rule that fails sets `why`, which is left untouched on success. The port's length is
// checked before std::stoi, so a long run of digits cannot make it throw.
std::optional<GoogleRequest> read_google_request(const httplib::Params& params, std::string& why) {
    auto value = [&](const char* name) {
        // A missing parameter reads as empty text, so the rules below treat absent and empty
        // alike.
        auto found = params.find(name);
        return found == params.end() ? std::string() : found->second;
    };
    // The values fill the members in the order they are declared, so reordering the struct would
    // silently mix them up.
    GoogleRequest in{value("code_challenge"), value("state"), value("loopback_port")};
    // May be left out, in which case the challenge is still taken as S256.
    std::string method = value("code_challenge_method");
    if (in.challenge.size() != 43 || !base64url_text(in.challenge))
        why = "code_challenge must be the 43-character S256 challenge.";
    else if (!method.empty() && method != "S256")
        why = "Only the S256 challenge method is supported.";
    else if (in.state.empty() || in.state.size() > 512)
        why = "state must be 1 to 512 characters.";
    else if (!in.loopback_port.empty() &&
             (in.loopback_port.size() > 5 || !std::ranges::all_of(in.loopback_port, ::isdigit) ||
              std::stoi(in.loopback_port) < 1 || std::stoi(in.loopback_port) > 65535))
        why = "loopback_port must be a port number.";
    else
        return in;
    return std::nullopt;
}

// The body goes into the page as it is, so callers must pass anything from a request through
// html_escape first.
void answer_page(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                         "<title>Sign in with Google (development)</title><style>"
                         "body{font:15px system-ui,sans-serif;max-width:380px;margin:12vh auto;padding:0 16px}"
                         "input,button{font:inherit;padding:6px 10px;margin:4px 0}input{width:100%;box-sizing:border-box}"
                         "</style></head><body>" +
                             body + "</body></html>",
                         "text/html; charset=utf-8");
}

void redirect(httplib::Response& response, int status, const std::string& location) {
    response.status = status;
    response.set_header("Location", location);
    // The location can carry a sign-in code that works once, so the redirect must not be kept and
    // replayed from a cache.
    response.set_header("Cache-Control", "no-store");
}

}  // namespace

// Registers the routes on one shared world and returns the Accounts through which other routes
// check who is asking. Each handler holds its own shared_ptr to the world, so the state lives as
// long as any of them does.
Accounts add_auth_routes(Backend& backend, AuthOptions options) {
    if (sodium_init() < 0) std::fprintf(stderr, "pellora-dev-backend: libsodium did not start\n");
    auto world = std::make_shared<AuthWorld>();
    world->options = std::move(options);
    // Does the first seeding as well. The options have to be set before it, since that is where
    // the seed users and the access lifetime come from.
    world->reset();
    backend.on_reset([world] { world->reset(); });

    post_route(backend, "/auth/native/password", {"email", "password"},
               [world](const Fields& in, const json&, httplib::Response& response) {
        const std::string& email = in.at("email");
        const std::string& password = in.at("password");
        std::lock_guard guard(world->lock);
        // The map's keys are lower case, so the typed address has to be lowered for the lookup to
        // find it.
        auto found = world->accounts.find(lower_ascii(email));
        // An unknown email and a wrong password look the same from outside.
        if (found == world->accounts.end() || found->second.password != password)
            return answer_error(response, 401, "invalid_credentials", "Email or password is incorrect.");
        answer_json(response, 200, world->sign_in(found->second));
    });

    post_route(backend, "/auth/native/register", {"email", "password"},
               [world](const Fields& in, const json&, httplib::Response& response) {
        const std::string& email = in.at("email");
        const std::string& password = in.at("password");
        // Checked before the lock is taken, as it needs nothing from the shared state.
        if (!strong_enough(password))
            return answer_error(response, 400, "weak_password", "Use 8 to 128 characters.");
        std::lock_guard guard(world->lock);
        // Needed because add_account would otherwise replace the password of the existing account.
        // The lock is held from this check through the adding, so two registrations of one email
        // cannot both pass.
        if (world->accounts.contains(lower_ascii(email)))
            return answer_error(response, 409, "email_in_use", "An account already uses this email.");
        const auto& account = world->add_account(email, password);
        // Registration gives no tokens. The client signs in with a request of its own afterwards.
        answer_json(response, 201, {{"user", {{"id", account.id}, {"email", account.email}}}});
    });

    post_route(backend, "/auth/native/forgot-password", {"email"},
               [world](const Fields& in, const json&, httplib::Response& response) {
        const std::string& email = in.at("email");
        std::lock_guard guard(world->lock);
        // The answer never tells whether the account exists.
        if (auto found = world->accounts.find(lower_ascii(email)); found != world->accounts.end()) {
            std::string token = core::random_hex(32);
            world->reset_tokens[token] = {found->second.id, Clock::now() + reset_lifetime};
            std::string link = "pellora://auth/reset-password?token=" + token;
            world->outbox.push_back({{"email", found->second.email}, {"token", token}, {"link", link}});
            // Stands in for the recovery email.
            std::fprintf(stderr, "pellora-dev-backend: recovery link for %s: %s\n", found->second.email.c_str(),
                         link.c_str());
        }
        // Reached with or without an account, so both cases give the same status and body.
        answer_json(response, 200, {{"ok", true}});
    });

    post_route(backend, "/auth/native/reset-password", {"token", "newPassword"},
               [world](const Fields& in, const json&, httplib::Response& response) {
        const std::string& token = in.at("token");
        const std::string& password = in.at("newPassword");
        std::lock_guard guard(world->lock);
        // The token is checked before the password, and a weak password returns without spending
        // it, so the person can try again with the same link.
        auto found = world->reset_tokens.find(token);
        if (found == world->reset_tokens.end() || found->second.expires <= Clock::now())
            return answer_error(response, 400, "invalid_or_expired_token", "This link is invalid or expired.");
        if (!strong_enough(password))
            return answer_error(response, 400, "weak_password", "Use 8 to 128 characters.");
        // Copied out because the token's own entry is among those erased below, and the id is
        // still being compared while they go.
        std::string user_id = found->second.user_id;
        // Accounts are stored by email and the token knows just the id, so this looks through them
        // all.
        for (auto& [key, account] : world->accounts)
            if (account.id == user_id) account.password = password;
        // A new password ends every sign-in and every other recovery link.
        world->end_every_sign_in(user_id);
        std::erase_if(world->reset_tokens, [&](const auto& entry) { return entry.second.user_id == user_id; });
        answer_json(response, 200, {{"ok", true}});
    });

    // Shows the account page, or skips it when a test has set an account: then it redirects at
    // once with a code, as if the person had chosen that account.
    auto google_page = [world](const httplib::Request& request, httplib::Response& response, const Captures&) {
        std::string why;
        auto in = read_google_request(request.params, why);
        if (!in) return answer_page(response, 400, "<h1>This sign-in link is not valid</h1><p>" + html_escape(why) + "</p>");
        // A unique_lock rather than a guard, so it can be released before the page is built. The
        // redirect in the branch below still runs under it, because it uses a reference into the
        // account map.
        std::unique_lock guard(world->lock);
        if (world->google_account) {
            const auto& account = world->find_or_add_account(*world->google_account);
            return redirect(response, 302, in->return_address("code=" + world->issue_code(account, in->challenge)));
        }
        // The map is ordered by email, so this suggests the alphabetically first account. It is
        // copied so that it can be used after the unlock.
        std::string suggested = world->accounts.empty() ? "" : world->accounts.begin()->second.email;
        guard.unlock();
        // Carries the attempt through the form, which posts the same values back to be checked
        // again. They came from the request's address, so they are escaped before going into an
        // attribute.
        auto hidden = [](const char* name, const std::string& value) {
            return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + html_escape(value) + "\">";
        };
        answer_page(response, 200,
                    "<h1>Sign in with Google</h1><p>Development backend: choose the account to sign in as. "
                    "An email without an account gets one.</p>"
                    "<form method=\"post\" action=\"/auth/native/google\">" +
                        hidden("code_challenge", in->challenge) + hidden("state", in->state) +
                        hidden("loopback_port", in->loopback_port) +
                        "<label>Email<input name=\"email\" type=\"email\" value=\"" + html_escape(suggested) +
                        "\"></label><button name=\"action\" value=\"continue\">Continue</button> "
                        "<button name=\"action\" value=\"cancel\" formnovalidate>Cancel</button></form>");
    };
    backend.route("GET", "/auth/native/google", google_page);

    // The page's form: continue as an account (made when missing) or cancel.
    backend.route("POST", "/auth/native/google", [world](const httplib::Request& request,
                                                         httplib::Response& response, const Captures&) {
        httplib::Params form;
        // The form's fields have the same encoding as a query string, so the body can be read by
        // the same parser and go through the same checks as the link.
        httplib::detail::parse_query_text(request.body, form);
        std::string why;
        auto in = read_google_request(form, why);
        if (!in) return answer_page(response, 400, "<h1>This sign-in link is not valid</h1><p>" + html_escape(why) + "</p>");
        // Handled before the email is looked at, so cancelling works with an empty or half-typed
        // address. The Cancel button skips the browser's own validation for the same reason.
        auto action = form.find("action");
        if (action != form.end() && action->second == "cancel")
            return redirect(response, 303, in->return_address("error=access_denied"));
        auto email = form.find("email");
        std::string address = email == form.end() ? "" : trimmed(email->second);
        if (!email_shaped(address))
            return answer_page(response, 400, "<h1>Enter a valid email address</h1><p>Go back and try again.</p>");
        std::lock_guard guard(world->lock);
        const Account& account = world->find_or_add_account(address);
        // 303 makes the browser fetch the next address with GET instead of posting the form again.
        redirect(response, 303, in->return_address("code=" + world->issue_code(account, in->challenge)));
    });

    post_route(backend, "/auth/native/token", {"code", "code_verifier"},
               [world](const Fields& in, const json&, httplib::Response& response) {
        const std::string& code = in.at("code");
        const std::string& verifier = in.at("code_verifier");
        std::lock_guard guard(world->lock);
        auto found = world->codes.find(code);
        if (found == world->codes.end())
            return answer_error(response, 401, "invalid_grant", "This sign-in code is unknown or already used.");
        // A code is spent by any attempt, right or wrong.
        PendingCode pending = found->second;
        // Erased before the expiry and the verifier are checked, so no failure below can leave the
        // code usable for another guess. The copy above is needed because erasing invalidates the
        // iterator.
        world->codes.erase(found);
        if (pending.expires <= Clock::now())
            return answer_error(response, 401, "invalid_grant", "This sign-in code has expired.");
        if (!pkce_matches(verifier, pending.challenge))
            return answer_error(response, 401, "invalid_grant", "The code verifier does not match the challenge.");
        // Can be missing when the accounts changed after the code was issued, so it is looked up
        // again instead of being kept with the code.
        const Account* account = world->account_by_id(pending.user_id);
        if (!account) return answer_error(response, 401, "invalid_grant", "The account no longer exists.");
        answer_json(response, 200, world->sign_in(*account));
    });

    // Exchanges the current refresh token for a new pair. Suppose A was exchanged for B: showing B
    // gives C, while showing A again ends the sign-in, and B stops working too.
    post_route(backend, "/auth/native/refresh", {"refreshToken"},
               [world](const Fields& in, const json&, httplib::Response& response) {
        const std::string& token = in.at("refreshToken");
        std::lock_guard guard(world->lock);
        auto owner = world->refresh_owner.find(token);
        if (owner == world->refresh_owner.end())
            return answer_error(response, 401, "invalid_refresh_token", "Sign in again to continue.");
        // at() holds because sign-ins are removed only by reset(), which clears the refresh tokens
        // with them.
        auto& sign_in = world->sign_ins.at(owner->second);
        if (sign_in.ended)
            return answer_error(response, 401, "invalid_refresh_token", "Sign in again to continue.");
        if (sign_in.refresh_token != token) {
            // A rotated token shown again: someone else may hold a copy, so
            // the whole sign-in ends.
            world->end_sign_in(owner->second);
            return answer_error(response, 401, "invalid_refresh_token", "Sign in again to continue.");
        }
        // The token just shown is retired by this call, so the client must store the new one
        // before it renews again.
        answer_json(response, 200, world->issue_tokens(owner->second));
    });

    post_route(backend, "/auth/native/logout", {"refreshToken"},
               [world](const Fields& in, const json&, httplib::Response& response) {
        const std::string& token = in.at("refreshToken");
        std::lock_guard guard(world->lock);
        // A rotated token ends its sign-in as well as the current one does. An unknown token is
        // not an error, so signing out twice gets the same 204.
        if (auto owner = world->refresh_owner.find(token); owner != world->refresh_owner.end())
            world->end_sign_in(owner->second);
        response.status = 204;
    });

    Accounts accounts(world);
    backend.route("GET", "/auth/me", [accounts, world](const httplib::Request& request, httplib::Response& response,
                                                const Captures&) {
        // Takes and releases the lock on its own, so it must be called before the guard below. The
        // account is then looked up again for its name and role, which bearer_user does not
        // return.
        auto user = accounts.bearer_user(request);
        if (!user) return answer_error(response, 401, "unauthorized", "Sign in to continue.");
        std::lock_guard guard(world->lock);
        const Account* account = world->account_by_id((*user)["id"]);
        answer_json(response, 200,
                    {{"user", *user}, {"name", account->name}, {"email", account->email}, {"role", account->role}});
    });

    // Controls for tests.
    post_route(backend, "/__control/auth/users", {"email"},
               [world](const Fields& in, const json& body, httplib::Response& response) {
        const std::string& email = in.at("email");
        std::string password = body.value("password", "");
        // A test that gives no password gets a random one, and the answer returns it so that the
        // test can sign in.
        if (password.empty()) password = core::random_hex(8);
        std::lock_guard guard(world->lock);
        // The stored account is not const itself, only the reference that add_account hands out,
        // so writing through the cast is allowed. For an existing email this sets a new password.
        auto& account = const_cast<Account&>(world->add_account(email, password));
        // Falls back to the present value, so a field left out of the body keeps what it had.
        account.name = body.value("name", account.name);
        account.role = body.value("role", account.role);
        answer_json(response, 200, {{"user", {{"id", account.id}, {"email", account.email}}}, {"password", password}});
    });
    // No field is required, so the empty list lets any JSON object through. An empty object
    // changes nothing and simply reads the settings.
    post_route(backend, "/__control/auth/config", {},
               [world](const Fields&, const json& body, httplib::Response& response) {
        std::lock_guard guard(world->lock);
        if (auto ttl = body.find("accessTtlSeconds"); ttl != body.end()) {
            // Refuses fractions and texts as well as zero and negatives: 1.5 is a number but not
            // an integer one.
            if (!ttl->is_number_integer() || ttl->get<long long>() < 1)
                return answer_error(response, 400, "bad_request", "accessTtlSeconds is a whole number of seconds, at least 1.");
            world->access_ttl = std::chrono::seconds(ttl->get<long long>());
        }
        // Null turns the automatic sign-in off, while leaving the field out keeps the current
        // choice, so the two must be told apart.
        if (auto google = body.find("googleAccount"); google != body.end()) {
            if (google->is_null())
                world->google_account.reset();
            else if (google->is_string() && email_shaped(google->get_ref<const std::string&>()))
                world->google_account = google->get<std::string>();
            else
                return answer_error(response, 400, "bad_request", "googleAccount is an email or null.");
        }
        answer_json(response, 200,
                    {{"accessTtlSeconds", world->access_ttl.count()},
                     {"googleAccount", world->google_account ? json(*world->google_account) : json()}});
    });
    backend.route("POST", "/__control/auth/expire-access", [world](const httplib::Request&,
                                                                   httplib::Response& response, const Captures&) {
        std::lock_guard guard(world->lock);
        // Counted before clearing. Tokens that had already run out but were still stored are
        // included.
        auto count = world->access_tokens.size();
        // Sign-ins and refresh tokens are untouched, so the next request gets a 401 and a refresh
        // then succeeds, which lets a test walk through renewal without waiting.
        world->access_tokens.clear();
        answer_json(response, 200, {{"expired", count}});
    });
    backend.route("GET", "/__control/auth/outbox", [world](const httplib::Request&, httplib::Response& response,
                                                           const Captures&) {
        std::lock_guard guard(world->lock);
        // Reading does not empty it, so a test that asks twice sees the earlier messages again.
        answer_json(response, 200, world->outbox);
    });

    return accounts;
}

}  // namespace pellora::devbackend
