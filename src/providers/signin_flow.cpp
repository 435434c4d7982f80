/*
 * Runs a subscription sign-in in a child agent process that exchanges JSON lines with this
 * program. Starting one ends the flow already in the registry's slot, spawns the agent, sends its
 * first line, fills the slot and starts the threads that read, watch and time the child. The
 * reader thread turns the agent's lines into events for the interface, records a finished sign-in
 * and, when the output ends, cleans up and frees the slot. Input and cancel calls find the flow by
 * its id in the slot and reach the agent as numbered commands.
 */
#include "providers/signin_flow.hpp"

#include <cstdlib>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "core/bounded_json.hpp"
#include "core/clock.hpp"
#include "core/random.hpp"
#include "platform/secret_store.hpp"
#include "providers/agent_program.hpp"
#include "providers/catalog.hpp"
#include "providers/registry.hpp"

namespace pellora::providers {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Shared by the lookup and the command writer, so a flow that has left the slot and an agent whose
// input has closed give the same message.
constexpr std::string_view ended_text = "That sign-in has already ended.";

// Checks the shape only: 36 characters, hyphens at 8, 13, 18 and 23, hexadecimal digits of either
// case elsewhere. The version digit isn't looked at.
bool is_uuid_text(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        char c = text[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (hyphen_place ? c != '-' : !hex) return false;
    }
    return true;
}

// A random (version 4) UUID text.
std::string new_device_id() {
    std::string hex = core::random_hex(16);
    hex[12] = '4';
    // The first digit of the fourth group has to be 8, 9, a or b. The two low bits of the random
    // digit choose which: e is 14, 14 & 3 is 2, so it becomes a.
    hex[16] = "89ab"[std::stoi(hex.substr(16, 1), nullptr, 16) & 3];
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                       hex.substr(20));
}

// Keeps a well-formed id and makes a new one when it is missing or malformed. It goes through
// change_config, so the file is saved even when the id stays the same, and a failing save stops
// the sign-in before an agent is started.
core::CommandResult<std::string> ensure_device_id(ProviderRegistry& registry) {
    std::string device_id;
    auto changed = change_config(registry, [&](Config& config) -> core::CommandResult<void> {
        if (!config.device_id || !is_uuid_text(*config.device_id)) config.device_id = new_device_id();
        device_id = *config.device_id;
        return {};
    });
    if (!changed) return std::unexpected(changed.error());
    return device_id;
}

// Everything a flow's threads share.
struct FlowContext {
    // Each thread gets its own copy of the context, and these shared pointers keep the flow and
    // the registry alive until the last of them is done.
    std::shared_ptr<SignInFlow> flow;
    std::shared_ptr<ProviderRegistry> registry;
    SignInHooks hooks;

    void send_event(json payload) const {
        // Set after the payload is built, so fields of the same name sent by the agent are
        // overwritten with the flow's own.
        payload["flow"] = flow->id;
        payload["provider"] = flow->provider;
        hooks.emit(payload);
    }
    void report_error(std::string_view code, std::string_view message) const {
        flow->reported = true;
        send_event({{"kind", "error"}, {"code", code}, {"message", message}});
    }
};

// Nothing stored, text that doesn't parse, a value that isn't an object and any other type all
// count as no sign-in.
bool is_oauth_text(const std::optional<std::string>& stored) {
    if (!stored) return false;
    json value = core::parse_bounded_json_or_discarded(*stored);
    return value.is_object() && value.contains("type") && value["type"] == "oauth";
}

// The agent says it is done: record the sign-in when its credential is really stored.
void finish_signin(const FlowContext& context) {
    const std::string& provider = context.flow->provider;
    const std::string record_id = "signin-" + provider;
    auto changed = change_config(*context.registry, [&](Config& config) -> core::CommandResult<void> {
        // The check runs inside the change and so under writers_lock, which end_flow also holds
        // while it removes a credential; the two can't overlap. An error from the store is treated
        // like a missing credential.
        auto stored = context.registry->store->get("signin:" + provider);
        if (!stored || !is_oauth_text(*stored))
            return std::unexpected(
                core::command_error("failed", "The sign-in finished but no token reached the credential store."));
        std::uint64_t now = core::now_millis();
        auto at = std::find_if(config.providers.begin(), config.providers.end(),
                               [&](const Record& r) { return r.id == record_id; });
        if (at != config.providers.end()) {
            // The time has to grow with each new sign-in, even if the clock stands still or goes
            // back: 1000 with now at 900 becomes 1001, with now at 5000 it becomes 5000.
            at->added_at = std::max(at->added_at + 1, now);
            at->tested_at = now;
            at->status = "ok";
            at->last_error.reset();
        } else {
            Record record;
            record.id = record_id;
            record.kind = provider;
            const SignInEntry* row = find_signin_kind(provider);
            record.name = row ? std::string(row->name) : provider;
            record.added_at = now;
            record.tested_at = now;
            record.status = "ok";
            record.auth = "signin";
            config.providers.push_back(std::move(record));
        }
        // Fills the agent role only when nothing does yet, so a choice already made is kept.
        if (!config.roles.contains("agent")) config.roles["agent"] = Role{record_id, std::nullopt, std::nullopt};
        return {};
    });
    if (!changed) {
        context.report_error(changed.error().code, changed.error().message);
        return;
    }
    // exchange returns the earlier value, so providers_changed runs once even if the agent reports
    // done again. The flag also tells end_flow to leave the credential in place.
    if (!context.flow->succeeded.exchange(true)) context.hooks.providers_changed();
    context.flow->reported = true;
    context.send_event({{"kind", "done"}});
}

// Runs on a thread of its own for each request. The reply repeats the request's id, because
// replies can be written in another order than the requests came.
void answer_request(const FlowContext& context, json request) {
    std::string op = request.contains("op") && request["op"].is_string() ? request["op"].get<std::string>() : "";
    auto answer = context.hooks.answer_request(context.flow->provider, op, request);
    json line = {{"t", "res"}, {"id", request.contains("id") ? request["id"] : json(nullptr)}};
    if (answer) {
        // A lease in the answer is noted on the flow, so end_flow can release it when the agent
        // exits without giving it back.
        if (answer->is_object() && answer->contains("lease") && (*answer)["lease"].is_string()) {
            std::lock_guard lock(context.flow->leases_lock);
            context.flow->leases.push_back((*answer)["lease"].get<std::string>());
        }
        line["ok"] = true;
        line["result"] = std::move(*answer);
    } else {
        line["ok"] = false;
        line["error"] = {{"code", answer.error().code}, {"message", answer.error().message}};
    }
    (void)context.flow->child->write_line(line);  // a closed input simply ends the exchange
}

// Runs on the reader thread after the agent's output has ended. The wait for its exit has no limit
// of its own; it relies on watch_deadline, which can still reach the child because this context
// keeps the flow alive.
void end_flow(const FlowContext& context) {
    auto& flow = *context.flow;
    auto& registry = *context.registry;
    flow.child->close_stdin();
    while (!flow.child->try_wait()) std::this_thread::sleep_for(50ms);
    {
        std::lock_guard lock(flow.leases_lock);
        for (const auto& lease : flow.leases) release_credential_lease(registry.leases, lease);
    }
    // Tells whether this flow may still clean up the credential. A flow that was replaced must
    // not, since the newer one may be signing in to the same provider. While that newer flow is
    // starting the slot is empty, and only superseded shows the replacement.
    bool slot_is_ours_or_empty;
    {
        std::lock_guard lock(registry.signin_slot_lock);
        slot_is_ours_or_empty = !flow.superseded && (!registry.signin_slot || registry.signin_slot == context.flow);
    }
    if (!flow.succeeded && slot_is_ours_or_empty) {
        // Held over both the look at the records and the removal, so no change can add the record
        // in between.
        std::lock_guard writers(registry.writers_lock);
        Config config = registry.copy_config();
        bool recorded = std::any_of(config.providers.begin(), config.providers.end(),
                                    [&](const Record& r) { return r.id == "signin-" + flow.provider; });
        // A half-finished credential goes; an earlier, completed sign-in keeps its own.
        if (!recorded)
            if (auto removed = registry.store->remove("signin:" + flow.provider); !removed)
                std::fprintf(stderr, "pellora: could not remove an unfinished sign-in: %s\n", removed.error().c_str());
    }
    // The fallback for an agent that exits without a result. A reported error or a finished
    // sign-in has already set the flag, so the interface isn't told twice.
    if (!flow.reported) context.report_error("failed", "The sign-in stopped before it finished.");
    std::lock_guard lock(registry.signin_slot_lock);
    // The slot may hold a newer flow by now, which has to stay.
    if (registry.signin_slot == context.flow) registry.signin_slot.reset();
}

void read_agent(FlowContext context) {
    RawLineReader reader(context.flow->child->stdout_fd(), 8192);
    while (auto line = read_json_line(reader)) {
        std::string kind = line_kind(*line);
        if (kind == "login") {
            std::string login_kind = line->contains("kind") && (*line)["kind"].is_string() ? (*line)["kind"].get<std::string>() : "";
            if (login_kind == "done") {
                // The agent's own done line isn't passed on. finish_signin sends the event itself,
                // and only after the credential was found and the record saved.
                finish_signin(context);
                continue;
            }
            json payload = *line;
            // The line type belongs to the exchange with the agent, not to the event.
            payload.erase("t");
            if (login_kind == "error") context.flow->reported = true;
            context.send_event(std::move(payload));
        } else if (kind == "fatal") {
            // An error was already shown or the sign-in is complete, so a later fatal line would
            // only contradict it.
            if (context.flow->reported) continue;
            std::string message = line->contains("message") && (*line)["message"].is_string()
                                      ? (*line)["message"].get<std::string>()
                                      : "The sign-in stopped.";
            context.report_error("failed", message);
        } else if (kind == "req") {
            // Answering may block, for example on a lease another agent holds, and the reader has
            // to keep taking login lines meanwhile.
            std::thread(answer_request, context, std::move(*line)).detach();
        }
    }
    context.flow->child->close_stdout();
    end_flow(context);
}

// Holds the flow only weakly, so this thread doesn't prolong its life and ends by itself once the
// flow is gone. Killing the child is enough at the deadline: the reader then sees the output end
// and does the cleaning up.
void watch_deadline(std::weak_ptr<SignInFlow> weak, std::chrono::steady_clock::time_point deadline) {
    while (auto flow = weak.lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            flow->child->kill();
            return;
        }
        // Let go before sleeping, or this thread would keep a finished flow alive for the length
        // of the sleep.
        flow.reset();
        // Sleeps at most 500 ms, and less near the end: with 200 ms left it sleeps about 201 ms,
        // so the next round is past the deadline.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(500ms, deadline - std::chrono::steady_clock::now() + 1ms));
    }
}

}  // namespace

std::chrono::milliseconds signin_deadline() {
#ifndef PELLORA_RELEASE_BUILD
    // Outside release builds the limit can be set in milliseconds. The whole text has to be a
    // positive number: "1500" gives 1.5 s, while "0" and "1500ms" are ignored and the 20 minutes
    // apply.
    if (const char* text = std::getenv("PELLORA_SIGNIN_DEADLINE_MS"); text && *text) {
        char* end = nullptr;
        long long value = std::strtoll(text, &end, 10);
        if (end && *end == '\0' && value > 0) return std::chrono::milliseconds(value);
    }
#endif
    return std::chrono::seconds(1200);
}

// Returns as soon as the threads run; progress and the result arrive later as events. The program
// and the provider are checked before the running flow is touched, so a refused request leaves
// that one going.
core::CommandResult<json> providers_signin_start(const std::shared_ptr<ProviderRegistry>& registry,
                                                 std::string_view provider, SignInHooks hooks) {
    auto program = find_agent_sidecar();
    if (!program)
        return std::unexpected(
            core::command_error("no_sidecar", "Signing in needs the pellora agent, which isn’t part of this build."));
    EnvPairs env = agent_env_allowlist();
    if (!find_signin_kind(provider))
        return std::unexpected(core::command_error("usage", "pellora can’t sign in to this provider."));
    {
        std::lock_guard lock(registry->signin_slot_lock);
        // Taken out and marked superseded under one lock, so its end_flow can't see the empty slot
        // without the mark. If a later step here fails, the old flow stays cancelled and the slot
        // empty.
        if (auto running = std::move(registry->signin_slot)) {
            running->superseded = true;
            cancel_signin(running);
        }
    }
    auto device_id = ensure_device_id(*registry);
    if (!device_id) return std::unexpected(device_id.error());

    AgentSpawn spawn{*program, {"login"}, env, std::nullopt, true, true};
    for (const auto& [name, value] : env)
        if (name == "HOME") spawn.cwd = value;
    auto child = AgentChild::spawn(spawn);
    if (!child)
        return std::unexpected(core::command_error("no_sidecar", fmt::format("Couldn’t start the sign-in ({}).", child.error())));
    // Without the agent's output nothing could be read from it, so the child is killed and waited
    // for, which leaves no zombie process.
    if ((*child)->stdout_fd() < 0) {
        (*child)->kill();
        (void)(*child)->wait();
        return std::unexpected(core::command_error("internal", "no stdout"));
    }
    auto flow = std::make_shared<SignInFlow>();
    flow->id = "f-" + core::random_hex(6);
    flow->provider = std::string(provider);
    flow->child = std::move(*child);
    // Sent before the flow is in the slot and before any thread starts, so no command or reply can
    // come ahead of it.
    json init = {{"t", "init_login"}, {"v", 1}, {"provider", flow->provider}, {"deviceId", *device_id}};
    if (!flow->child->write_line(init)) {
        flow->child->kill();
        (void)flow->child->wait();
        return std::unexpected(core::command_error(
            "no_sidecar", fmt::format("Couldn’t start the sign-in ({}).", "its input closed")));
    }
    {
        std::lock_guard lock(registry->signin_slot_lock);
        // Filled before the reader starts. Otherwise an agent that exits at once could run
        // end_flow first, and its ended flow would then stay in the slot.
        registry->signin_slot = flow;
    }
    // Read on its own thread because a full error pipe would block the agent.
    if (flow->child->stderr_fd() >= 0)
        std::thread([flow] {
            echo_agent_errors(flow->child->stderr_fd(), "login");
            flow->child->close_stderr();
        }).detach();
    std::thread(watch_deadline, std::weak_ptr(flow), std::chrono::steady_clock::now() + signin_deadline()).detach();
    std::thread(read_agent, FlowContext{flow, registry, std::move(hooks)}).detach();
    return json{{"flow", flow->id}};
}

// Returns a shared pointer, so the flow stays valid for the caller even if the slot is emptied
// right after.
core::CommandResult<std::shared_ptr<SignInFlow>> find_signin_flow(ProviderRegistry& registry, std::string_view flow_id) {
    std::lock_guard lock(registry.signin_slot_lock);
    if (registry.signin_slot && registry.signin_slot->id == flow_id) return registry.signin_slot;
    return std::unexpected(core::command_error("not_found", ended_text));
}

core::CommandResult<void> send_signin_command(SignInFlow& flow, std::string_view op, const json& params) {
    std::uint64_t number = ++flow.next_command;
    json line = {{"t", "cmd"}, {"id", fmt::format("c-{}", number)}, {"op", op}};
    // The parameters become top-level fields beside t, id and op, so they must not use those
    // names. A null value, as login_cancel passes, adds nothing.
    if (params.is_object())
        for (const auto& [key, value] : params.items()) line[key] = value;
    if (!flow.child->write_line(line)) return std::unexpected(core::command_error("not_running", ended_text));
    return {};
}

// Asks first and forces later: the agent gets about 3 s to exit after login_cancel and is then
// killed, or at once if the command can't be written. The waiting is done on a thread that holds
// the flow, so the caller isn't blocked.
void cancel_signin(const std::shared_ptr<SignInFlow>& flow) {
    if (!send_signin_command(*flow, "login_cancel", json())) {
        flow->child->kill();
        return;
    }
    std::thread([flow] {
        for (auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;) {
            if (flow->child->try_wait()) return;
            std::this_thread::sleep_for(50ms);
        }
        flow->child->kill();
    }).detach();
}

core::CommandResult<json> providers_signin_input(ProviderRegistry& registry, std::string_view flow_id,
                                                 std::string_view prompt, std::string_view value) {
    auto flow = find_signin_flow(registry, flow_id);
    if (!flow) return std::unexpected(flow.error());
    // Success means only that the line was written; what the agent makes of the value comes back
    // as an event.
    if (auto sent = send_signin_command(**flow, "login_input", json{{"promptId", prompt}, {"value", value}}); !sent)
        return std::unexpected(sent.error());
    return json(nullptr);
}

core::CommandResult<json> providers_signin_cancel(ProviderRegistry& registry, std::string_view flow_id) {
    auto flow = find_signin_flow(registry, flow_id);
    if (!flow) return std::unexpected(flow.error());
    // The flow stays in the slot until its reader has seen the agent end, so its id can still be
    // found for a short time after this returns.
    cancel_signin(*flow);
    return json(nullptr);
}

}  // namespace pellora::providers
