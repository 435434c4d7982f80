/*
 * Carries a blocking request from native code to the interface and back. The request registers a
 * slot under a random id, emits an event holding that id, and sleeps on the slot; the reply must
 * come in on another thread, which finds the slot by the id, fills it and wakes the sleeper. The
 * table of pending slots and each slot have their own lock, and the two are taken one after the
 * other, never together. A last helper turns an unsuccessful reply into a tool error.
 */
#include "visibility/account_bridge.hpp"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "core/random.hpp"
#include "sessions/session_runtime.hpp"

using nlohmann::json;

namespace pellora::visibility {
namespace {

using sessions::AccountReply;
using sessions::AccountReplySlot;

// The variable counts only if the whole text is a number: 250 gives 250 ms, while 250x or an empty
// text falls back to the given seconds.
std::chrono::milliseconds deadline_for(std::uint32_t seconds) {
#ifndef PELLORA_RELEASE_BUILD
    if (const char* text = std::getenv("PELLORA_ACCOUNT_DEADLINE_MS"); text && *text) {
        char* end = nullptr;
        unsigned long long ms = std::strtoull(text, &end, 10);
        if (end && *end == '\0') return std::chrono::milliseconds(ms);
    }
#endif
    return std::chrono::seconds(seconds);
}

// Waits for the slot's reply until the deadline; an instant the clock can't
// hold means no deadline.
std::optional<AccountReply> wait_for_reply(AccountReplySlot& slot, std::chrono::milliseconds deadline) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(slot.lock);
    const auto now = Clock::now();
    // Subtracting from the clock's maximum avoids the overflow that now + deadline could cause.
    const bool representable = deadline < std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    // The predicate covers both a reply that came before the wait began and a spurious wake-up.
    if (representable)
        slot.arrived.wait_until(lock, now + deadline, [&] { return slot.reply.has_value(); });
    else
        slot.arrived.wait(lock, [&] { return slot.reply.has_value(); });
    return slot.reply;
}

// Accepts 1 to 64 characters of a to z and underscore, such as not_found; "Not Found" fails and
// account_call_failure then uses api_error.
bool is_error_word(const json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > 64) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    return true;
}

}  // namespace

std::expected<AccountReply, sessions::ToolResult> request_account_call(sessions::SessionRuntime& rt, AccountOp op,
                                                                       std::string_view user_id,
                                                                       std::string_view project_id,
                                                                       std::optional<json> body,
                                                                       std::uint32_t deadline_seconds) {
    const std::string req_id = core::random_hex(16);
    // Shared, so a delivery that has already taken the slot from the table can still lock it after
    // this call has returned.
    auto slot = std::make_shared<AccountReplySlot>();
    {
        // In place before the event leaves, so a quick reply can't be missed.
        std::lock_guard lock(rt.account_requests.lock);
        rt.account_requests.pending.insert_or_assign(req_id, slot);
    }
    json request{{"reqId", req_id},
                 {"op", op == AccountOp::Settings ? "settings" : "save"},
                 {"userId", user_id},
                 {"projectId", project_id}};
    // A save always carries a body, an empty object if none was given; a settings request ignores
    // the argument.
    if (op == AccountOp::Save) request["body"] = body ? std::move(*body) : json::object();
    // A failed emit isn't reported: it ends at the deadline like no listener.
    rt.emit("visibility://account", request);

    std::optional<AccountReply> reply = wait_for_reply(*slot, deadline_for(deadline_seconds));
    {
        std::lock_guard lock(rt.account_requests.lock);
        auto it = rt.account_requests.pending.find(req_id);
        // After a timeout the entry may still be in the table; a delivery has already taken it
        // out.
        if (it != rt.account_requests.pending.end() && it->second == slot) rt.account_requests.pending.erase(it);
    }
    {
        // A reply still on its way after this is refused, never read.
        std::lock_guard lock(slot->lock);
        slot->receiver_gone = true;
    }
    if (!reply)
        return std::unexpected(sessions::tool_error(
            "account_unavailable",
            "pellora couldn’t reach your account: open the pellora app, signed in as the person this session "
            "belongs to, and try again.",
            503));
    return std::move(*reply);
}

bool deliver_account_reply(sessions::SessionRuntime& rt, std::string_view req_id, AccountReply reply) {
    std::shared_ptr<AccountReplySlot> slot;
    {
        std::lock_guard lock(rt.account_requests.lock);
        auto it = rt.account_requests.pending.find(std::string(req_id));
        if (it == rt.account_requests.pending.end()) return false;
        // Taking the entry out means a second reply with the same id finds nothing.
        slot = std::move(it->second);
        rt.account_requests.pending.erase(it);
    }
    std::lock_guard lock(slot->lock);
    if (slot->receiver_gone || slot->reply) return false;
    slot->reply = std::move(reply);
    slot->arrived.notify_all();
    return true;
}

sessions::ToolResult account_call_failure(std::uint16_t status, const std::optional<json>& body,
                                          std::string_view verb) {
    // Status 0 isn't an HTTP status: it means no answer came from the server, so the error carries
    // 503 instead.
    if (status == 0)
        return sessions::tool_error(
            "network", fmt::format("Couldn’t {}: pellora can’t reach its server. Try again when the computer is online.", verb),
            503);
    if (status == 401)
        return sessions::tool_error("authentication_required",
                                    fmt::format("Couldn’t {}: the person is signed out of pellora, or signed in as "
                                                "someone else. They sign in again in the app.",
                                                verb),
                                    401);
    const std::string fallback = fmt::format("Couldn’t {} (HTTP {}).", verb, status);
    if (!body || !body->is_object()) return sessions::tool_error("api_error", fallback, status);
    auto member = [&](const char* key) -> const json* {
        auto it = body->find(key);
        return it == body->end() ? nullptr : &*it;
    };
    const json* error = member("error");
    const json* message = member("message");
    const json* details = member("details");
    const json* issues = member("issues");
    // Details that are missing or null give way to issues, wrapped in an object. A body with error
    // quota_full, details null and issues [1] gives the code quota_full and the details {"issues":
    // [1]}.
    json chosen_details = nullptr;
    if (details && !details->is_null())
        chosen_details = *details;
    else if (issues)
        chosen_details = json{{"issues", *issues}};
    return sessions::tool_error(error && is_error_word(*error) ? error->get_ref<const std::string&>() : "api_error",
                                message && message->is_string() ? message->get_ref<const std::string&>() : fallback,
                                status, std::move(chosen_details));
}

}  // namespace pellora::visibility
