/*
 * Builds the status record of the Codex command line and opens a terminal for signing in.
 * codex_status starts a short-lived app server, asks for the account and, when there is one, for
 * the usage limits, which codex_limits reduces to a small record. The child is stopped before the
 * record is returned. A failed start or account request is told in the record's error member.
 */
#include "providers/codex_status.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "providers/codex_app_server.hpp"
#include "providers/json_reading.hpp"

extern char** environ;

namespace pellora::providers {

using nlohmann::json;
using nlohmann::ordered_json;
namespace jr = json_reading;

ordered_json codex_limits(const json& answer) {
    const json* primary = jr::member(jr::member(&answer, "rateLimits"), "primary");
    if (!primary || !primary->is_object()) return nullptr;
    ordered_json limits;
    // A missing or non-numeric percentage counts as 0. A finite one is copied as the JSON value it
    // was, so 42 stays an integer and 42.5 a fraction.
    const json* used = jr::member(primary, "usedPercent");
    if (!used || !used->is_number())
        limits["usedPercent"] = 0;
    else if (double value = used->get<double>(); std::isfinite(value))
        limits["usedPercent"] = *used;
    else
        limits["usedPercent"] = nullptr;
    const json* window = jr::member(primary, "windowDurationMins");
    // Whole minutes from 0 up are kept: 300 passes, while -1 and 300.5 become null.
    bool whole = window && (window->is_number_unsigned() || (window->is_number_integer() && window->get<std::int64_t>() >= 0));
    limits["windowMins"] = whole ? *window : json(nullptr);
    const json* resets = jr::member(primary, "resetsAt");
    if (resets && resets->is_number()) {
        double value = resets->get<double>();
        // Codex has said this both in seconds and in milliseconds.
        limits["resetsAt"] = static_cast<std::uint64_t>(value > 1e12 ? value : value * 1000);
    } else {
        limits["resetsAt"] = nullptr;
    }
    return limits;
}

ordered_json codex_status(const std::optional<std::filesystem::path>& program, const std::string& path_text,
                          const std::optional<std::string>& version) {
    // All keys are set up front, so each early return gives a complete record, and later
    // assignments keep the key order.
    ordered_json status = {{"found", false}, {"path", nullptr}, {"version", nullptr}, {"signedIn", false},
                           {"account", nullptr}, {"plan", nullptr}, {"limits", nullptr}, {"error", nullptr}};
    if (!program) return status;
    status["found"] = true;
    status["path"] = program->string();
    if (version) status["version"] = *version;
    auto client = start_codex_app_server(*program, path_text, std::filesystem::temp_directory_path());
    if (!client) {
        status["error"] = client.error().message;
        return status;
    }
    auto account = codex_rpc(*client, "account/read", json{{"refreshToken", false}}, std::chrono::seconds(20));
    if (!account) {
        status["error"] = account.error().message;
    } else if (const json* found = jr::member(&*account, "account"); found && found->is_object()) {
        status["signedIn"] = true;
        if (const std::string* type = jr::text(jr::member(found, "type"))) status["account"] = *type;
        if (const std::string* plan = jr::text(jr::member(found, "planType"))) status["plan"] = *plan;
        // Failing to get the limits leaves them null without touching error, as the sign-in is
        // already known.
        if (auto limits = codex_rpc(*client, "account/rateLimits/read", json::object(), std::chrono::seconds(20)))
            status["limits"] = codex_limits(*limits);
    }
    stop_codex_app_server(*client);
    return status;
}

std::optional<std::string> open_terminal_window() {
    pid_t pid = 0;
    char program[] = "x-terminal-emulator";
    char* argv[] = {program, nullptr};
    // posix_spawnp returns the error number itself, so strerror gets that value and not errno.
    if (int failed = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ); failed != 0)
        return std::string(std::strerror(failed));
    // Nobody waits for the terminal; this thread only keeps it from staying a zombie.
    std::thread([pid] {
        int ignored = 0;
        waitpid(pid, &ignored, 0);
    }).detach();
    return std::nullopt;
}

}  // namespace pellora::providers
