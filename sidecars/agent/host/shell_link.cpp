/*
 * Sends requests to the shell and matches the answers to them by id. request blocks its thread on
 * a slot in m_waiting, so take_answer and close have to be called from another thread; both wake
 * all waiting requests, and each looks at its own slot.
 */
#include "host/shell_link.hpp"

#include <chrono>

namespace pellora::agent {

using nlohmann::json;

std::expected<json, ProtocolError> ShellLink::request(const std::string& op, json members, const std::atomic<bool>* cancel) {
    std::string id;
    {
        std::lock_guard guard(m_lock);
        if (m_closed) return std::unexpected(ProtocolError{"closed", "The app has gone."});
        id = "r-" + std::to_string(++m_counter);
        // The slot must exist before the line is written: take_answer drops an answer without a
        // slot, and the request would then wait for it in vain.
        m_waiting[id] = std::nullopt;
    }
    json line = members.is_object() ? std::move(members) : json::object();
    line["t"] = "req";
    line["id"] = id;
    line["op"] = op;
    m_out.write_line(line.dump());

    std::unique_lock guard(m_lock);
    for (;;) {
        // The answer is looked at before m_closed and cancel, so one that has already come is
        // returned even if the app has gone or the call was stopped since.
        auto& slot = m_waiting[id];
        if (slot) {
            json answer = std::move(*slot);
            m_waiting.erase(id);
            guard.unlock();
            if (answer.value("ok", false)) return answer.value("result", json());
            const json error = answer.value("error", json::object());
            return std::unexpected(ProtocolError{error.is_object() ? error.value("code", "") : "",
                                                 error.is_object() ? error.value("message", "") : ""});
        }
        if (m_closed) {
            m_waiting.erase(id);
            return std::unexpected(ProtocolError{"closed", "The app has gone."});
        }
        if (cancel && cancel->load()) {
            // Removed before the "cancel" line goes out, so an answer already on its way finds no
            // slot and is dropped.
            m_waiting.erase(id);
            guard.unlock();
            m_out.write_line(json{{"t", "cancel"}, {"id", id}}.dump());
            return std::unexpected(ProtocolError{"cancelled", "The call was stopped."});
        }
        // Setting cancel doesn't notify m_answered, so the flag is polled every 50 ms. Without a
        // flag, answers and close do the waking.
        m_answered.wait_for(guard, std::chrono::milliseconds(cancel ? 50 : 1000));
    }
}

void ShellLink::take_answer(const json& line) {
    if (!line.contains("id") || !line["id"].is_string()) return;
    std::lock_guard guard(m_lock);
    auto found = m_waiting.find(line["id"].get<std::string>());
    if (found == m_waiting.end()) return;  // withdrawn meanwhile
    found->second = line;
    m_answered.notify_all();
}

void ShellLink::close() {
    std::lock_guard guard(m_lock);
    m_closed = true;
    m_answered.notify_all();
}

void ShellLink::ack(const json& id, const json& result) {
    m_out.write_line(json{{"t", "ack"}, {"id", id}, {"ok", true}, {"result", result}}.dump());
}

void ShellLink::refuse(const json& id, const ProtocolError& error) {
    m_out.write_line(
        json{{"t", "ack"}, {"id", id}, {"ok", false}, {"error", {{"code", error.code}, {"message", error.message}}}}.dump());
}

}  // namespace pellora::agent
