/*
 * Signs the command line in through a device code and tells whether it is signed in. auth_login
 * first refuses what it can without the network, then asks the backend for a code, has `io` show
 * it, and polls until the answer is a sign-in, a refusal, or still pending past the deadline.
 * Those calls go through post_unsigned, since there is no bearer to send yet. The finished sign-in
 * is written by keep_sign_in before success is told. auth_status starts from a sign-in a Backend
 * already holds, so renewal and the retry after a 401 happen there.
 */
#include "auth_commands.hpp"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "sessions/agent_credentials.hpp"
#include "sessions/panel/session_cli.hpp"
#include "sign_in_place.hpp"

using nlohmann::json;
using pellora::sessions::answer_member;
using pellora::sessions::answer_text;

namespace pellora::cli {
namespace {

constexpr std::string_view not_signed_in_text = "Not signed in. Run pellora auth login --device.";

struct Reply {
    std::uint16_t status = 0;
    json body;
};

// A call before there is any sign-in: no bearer.
std::expected<Reply, json> post_unsigned(platform::HttpClient& client, const std::string& url, const json& body) {
    const std::string text = body.dump();
    auto response = client.send({.method = platform::HttpMethod::Post,
                                 .url = url,
                                 .headers = {{"Content-Type", "application/json"},
                                             {"Accept", "application/json"},
                                             {"User-Agent", cli_user_agent()}},
                                 .body = text});
    if (!response)
        return std::unexpected(error_object(
            "network", fmt::format("Couldn’t reach pellora ({}). Check your connection and retry.", response.error().message)));
    // With exceptions off, text that isn't JSON parses to a discarded value, kept here as null. An
    // HTML page with status 502 thus still reaches backend_refusal, which words the error from the
    // status alone.
    json parsed = json::parse(response->body, nullptr, false);
    return Reply{response->status, parsed.is_discarded() ? json() : parsed};
}

std::expected<void, json> keep_sign_in(const std::filesystem::path& folder, const sessions::Credentials& credentials) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // create_directories leaves the mode to the umask, so the folder is narrowed to its owner
    // here, also when it existed before, and ahead of writing tokens into it.
    if (!error) ::chmod(folder.c_str(), 0700);
    // When the folder couldn't be made, the || skips the write and the same message covers both
    // failures.
    if (error || !sessions::write_agent_credentials_file(folder, credentials))
        return std::unexpected(error_object(
            "internal", fmt::format("Signed in, but the sign-in couldn’t be saved in {}.", folder.string())));
    return {};
}

}  // namespace

std::string cli_host_name() {
    char name[256] = {};
    // The length passed keeps the last of the 256 bytes zero, so the name stays terminated even
    // when gethostname cuts a long one short.
    return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

std::string cli_user_agent() {
    struct utsname host {};
    std::string machine = ::uname(&host) == 0 ? host.machine : "unknown";
    return fmt::format("pellora-cli/{} (linux {}; device)", PELLORA_VERSION, machine);
}

Outcome auth_login(const Invocation& in, const Surroundings& around, const LoginIo& io) {
    if (!in.has("device"))
        return std::unexpected(error_object("usage", "Sign in with --device, then approve the code in pellora."));
    if (in_session(around))
        return std::unexpected(error_object("usage", "pellora signs this session’s agents in itself; no sign-in is needed here."));
    // Settled before any request, so that nobody approves a code whose tokens would then have no
    // place to go.
    auto folder = sign_in_folder(around);
    if (!folder) return std::unexpected(error_object("usage", "Set HOME (or PELLORA_CONFIG_DIR) to keep the sign-in."));
    // The same base serves both calls and is stored with the tokens, so the saved sign-in names
    // the backend that issued it.
    const std::string base = api_base_for_sign_in(in.global.api_url, around);

    platform::HttpClient client(platform::HttpClientConfig{std::chrono::seconds(10), std::chrono::seconds(60),
                                                           std::chrono::seconds(60)});
    auto asked = post_unsigned(client, base + "/auth/cli/device",
                               {{"clientName", "pellora-cli"}, {"clientVersion", PELLORA_VERSION}, {"hostname", cli_host_name()}});
    if (!asked) return std::unexpected(asked.error());
    if (asked->status != 201 && asked->status != 200) return std::unexpected(backend_refusal(asked->status, asked->body));
    const std::string device_code = answer_text(asked->body, "deviceCode"), user_code = answer_text(asked->body, "userCode");
    const json& lifetime = answer_member(asked->body, "expiresIn");
    const json& interval = answer_member(asked->body, "interval");
    // `interval` isn't checked here because it has a default below. Without either code or the
    // lifetime there would be nothing to poll with, nothing to show, or no end to the wait.
    if (device_code.empty() || user_code.empty() || !lifetime.is_number_integer())
        return std::unexpected(error_object("internal", "pellora sent a sign-in code this program can’t read."));
    // The type is tested before the value is compared or read. A missing, non-integer, zero or
    // negative interval becomes 5 seconds, which also keeps the loop from polling without a pause.
    const auto every = std::chrono::seconds(interval.is_number_integer() && interval > 0 ? interval.get<int>() : 5);
    // Measured on the steady clock, so setting the computer's time during the wait doesn't move
    // the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime.get<std::int64_t>());

    // Minutes are rounded down: a lifetime of 600 seconds reads as 10, 599 as 9.
    io.say(fmt::format("To sign in, approve the code {} in pellora: Account & settings → CLI & agents → Approve a CLI "
                       "sign-in. The code works once, for {} minutes.\n",
                       user_code, lifetime.get<std::int64_t>() / 60));
    while (true) {
        io.sleep(every);
        auto polled = post_unsigned(client, base + "/auth/cli/device/token", {{"deviceCode", device_code}});
        if (!polled) return std::unexpected(polled.error());
        if (polled->status == 200) {
            const json& tokens = polled->body;
            sessions::Credentials credentials{
                .api_url = base,
                .access_token = answer_text(tokens, "accessToken"),
                .refresh_token = answer_text(tokens, "refreshToken"),
                .access_expires_at = 0,
                .user = {answer_text(answer_member(tokens, "user"), "id"), answer_text(answer_member(tokens, "user"), "email")},
                .session_id = answer_text(answer_member(tokens, "session"), "id")};
            const json& expires_in = answer_member(tokens, "expiresIn");
            // The integer test comes before the comparison, and the sign test before the unsigned
            // read below, where -1 would become an enormous lifetime. An empty email or session id
            // passes.
            if (credentials.access_token.empty() || credentials.refresh_token.empty() || credentials.user.id.empty() ||
                !expires_in.is_number_integer() || expires_in < 0)
                return std::unexpected(error_object("internal", "pellora sent a sign-in this program can’t read."));
            // The lifetime comes in seconds and is kept as a moment in milliseconds: 3600 adds
            // 3,600,000 to now.
            credentials.access_expires_at = core::now_millis() + expires_in.get<std::uint64_t>() * 1000;
            if (auto kept = keep_sign_in(*folder, credentials); !kept) return std::unexpected(kept.error());
            return Done{{{"signedIn", true}, {"user", {{"id", credentials.user.id}, {"email", credentials.user.email}}}, {"apiUrl", base}},
                        fmt::format("Signed in to {} as {}.", base, credentials.user.email)};
        }
        // A pending answer alone keeps the loop going; a denial or another error ends it with what
        // the backend said.
        if (answer_text(polled->body, "error") != "authorization_pending")
            return std::unexpected(backend_refusal(polled->status, polled->body));
        // Tested after the poll, so an approval in the last interval still counts: with a lifetime
        // of 600 seconds, a poll made just past 600 can still sign in, and expiry is told only if
        // that one is pending too.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(error_object("cli_request_expired",
                                                "The code expired before it was approved. Run pellora auth login --device again."));
    }
}

Outcome auth_status(const Invocation&, Backend& backend, const Surroundings&) {
    // A reference into the backend, not a copy: get may renew the sign-in, and what is read from
    // here afterwards is the renewed one.
    const auto& credentials = backend.credentials();
    auto me = backend.get("/auth/me");
    if (!me) {
        const json& status = answer_member(me.error(), "status");
        // The code is what Backend gives when it couldn't renew the sign-in; the 401 is a refusal
        // that outlasted its one retry. Both are an answer to the question asked, so they end as
        // Done with signedIn false, while other errors stay errors.
        bool refused = answer_text(me.error(), "code") == "authentication_required" || status == 401;
        if (!refused) return std::unexpected(me.error());
        return Done{{{"signedIn", false}, {"apiUrl", credentials.api_url}},
                    "The sign-in on file no longer works. Run pellora auth login --device."};
    }
    std::string email = answer_text(*me, "email");
    // The id comes from the sign-in on file, the email from the backend's answer just now.
    return Done{{{"signedIn", true}, {"user", {{"id", credentials.user.id}, {"email", email}}}, {"apiUrl", credentials.api_url}},
                fmt::format("Signed in to {} as {}.", credentials.api_url, email)};
}

Outcome auth_status_signed_out() { return Done{{{"signedIn", false}, {"apiUrl", nullptr}}, std::string(not_signed_in_text)}; }

}  // namespace pellora::cli
