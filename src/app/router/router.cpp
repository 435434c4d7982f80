/*
 * Runs one command row for a call and answers it. The row decides the thread: the caller's own, or
 * a blocking-pool task holding its own copies of the call and state. Either way the same steps
 * follow: fetch the state, decode the arguments, run the body, write the result. The first step
 * that fails answers with a rejection and ends the run.
 */
#include "app/router/router.hpp"

#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/router/command_table.hpp"
#include "app/startup/managed_state.hpp"
#include "platform/tasks.hpp"

namespace pellora::app {
namespace {

// Only meaningful for Rt and Ch; None would also give "ch".
std::string_view state_name(StateKey key) { return key == StateKey::Rt ? "rt" : "ch"; }

void answer_result(const Answer& answer, BodyResult result) {
    if (!result) return answer(false, std::move(result.error().json));
    std::string text;
    try {
        // Writing the value can throw, for example on invalid UTF-8, and this runs outside the
        // body's own try block.
        text = answer_text(*result);
    } catch (const nlohmann::json::exception& error) {
        return answer(false, reject_text(error.what()).json);
    }
    answer(true, std::move(text));
}

// Looks up the state, decodes the arguments in the row's order, runs the
// body and answers. Whatever the body throws becomes an "internal" error.
void run_command(const CommandRow& row, const Call& call, const ManagedState& state) {
    CommandInput input;
    input.app = state.app();
    if (row.state == StateKey::Rt) input.rt = state.rt();
    if (row.state == StateKey::Ch) input.ch = state.ch();
    if ((row.state == StateKey::Rt && !input.rt) || (row.state == StateKey::Ch && !input.ch)) {
        return call.answer(false, reject_text(fmt::format("state `{}` for command `{}` was never registered",
                                                          state_name(row.state), row.name))
                                      .json);
    }
    input.args.reserve(row.args.size());
    for (const ArgSpec& spec : row.args) {
        std::expected<nlohmann::json, std::string> decoded;
        // Tested per argument, so a bytes call to a row without arguments still runs.
        if (call.payload == Payload::Bytes) {
            decoded = std::unexpected(fmt::format(
                "command {} expected a value for key {} but the IPC call used a bytes payload", row.name, spec.key));
        } else {
            // Stays null for a missing key, while an explicit JSON null arrives as a pointer to a
            // null value.
            const nlohmann::json* value = nullptr;
            if (call.args && call.args->is_object()) {
                auto it = call.args->find(spec.key);
                if (it != call.args->end()) value = &*it;
            }
            decoded = decode_arg(row.name, spec, value);
        }
        // Stops at the first bad argument, so the body sees either the full list, at the row's
        // indexes, or nothing.
        if (!decoded) return call.answer(false, invalid_args(spec.key, row.name, decoded.error()).json);
        input.args.push_back(std::move(*decoded));
    }
    BodyResult result;
    try {
        result = row.body(input);
    } catch (const std::exception& error) {
        result = std::unexpected(reject(core::command_error("internal", error.what())));
    } catch (...) {
        result = std::unexpected(reject(core::command_error("internal", "the command failed")));
    }
    answer_result(call.answer, std::move(result));
}

}  // namespace

bool invoke_router(const Call& call, std::shared_ptr<const ManagedState> state) {
    const CommandRow* row = find_command(call.name);
    if (!row) return false;
    if (row->runs_on != RunsOn::BlockingPool) {
        run_command(*row, call, *state);
        return true;
    }
    // The call is copied because the caller's reference may be gone when the task runs. If no task
    // starts, the answer is given here and the result is still true, since false would make the
    // dispatcher answer again with "not found".
    if (!platform::try_run_blocking([row, call, state = std::move(state)] { run_command(*row, call, *state); }))
        call.answer(false, reject(core::command_error("internal", "No thread could be started to run this command.")).json);
    return true;
}

}  // namespace pellora::app
