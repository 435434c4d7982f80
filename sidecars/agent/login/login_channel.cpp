/*
 * Speaks the line protocol of a sign-in. read_init takes the first line itself and has to come
 * before start_reading, which leaves the input to a thread of its own. That thread files answers
 * by id in m_answers and sets m_cancelled, and request and pause wait on m_changed for either.
 */
#include "login/login_channel.hpp"

#include <thread>

namespace pellora::agent {

using nlohmann::json;

std::optional<json> LoginChannel::read_init() {
    auto line = m_in.next();
    if (!line) return std::nullopt;
    // With exceptions turned off, a malformed line gives a discarded value, which isn't an object
    // and so fails the check below.
    json init = json::parse(*line, nullptr, false);
    if (!init.is_object() || init.value("t", "") != "init_login") return std::nullopt;
    return init;
}

// The detached thread goes on using this object, which must therefore live until the reading ends.
void LoginChannel::start_reading() { std::thread([this] { read_lines(); }).detach(); }

void LoginChannel::read_lines() {
    while (auto line = m_in.next()) {
        json message = json::parse(*line, nullptr, false);
        if (!message.is_object()) continue;
        std::string kind = message.value("t", "");
        std::lock_guard lock(m_lock);
        if (kind == "cmd" && message.value("op", "") == "login_cancel") {
            m_cancelled = true;
        } else if (kind == "res" && message.contains("id") && message["id"].is_string()) {
            std::string id = message["id"].get<std::string>();
            m_answers[id] = std::move(message);
        }
        m_changed.notify_all();
    }
    // The shell went away: nobody is left to sign in for.
    std::lock_guard lock(m_lock);
    m_cancelled = true;
    m_changed.notify_all();
}

// Replaces invalid UTF-8 in the fields, where a plain dump would throw.
void LoginChannel::send(const json& line) { m_out.write_line(line.dump(-1, ' ', false, json::error_handler_t::replace)); }

void LoginChannel::login(std::string_view kind, json fields) {
    fields["t"] = "login";
    fields["kind"] = kind;
    send(fields);
}

std::expected<json, std::string> LoginChannel::request(std::string_view op, json payload) {
    std::string id;
    {
        std::lock_guard lock(m_lock);
        id = "r-" + std::to_string(++m_next_request);
    }
    payload["t"] = "req";
    payload["id"] = id;
    payload["op"] = op;
    send(payload);
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return m_cancelled || m_answers.contains(id); });
    // An answer that has arrived wins over a cancel.
    if (!m_answers.contains(id)) return std::unexpected("cancelled");
    json answer = std::move(m_answers[id]);
    m_answers.erase(id);
    if (answer.value("ok", false)) return answer.contains("result") ? answer["result"] : json(nullptr);
    const json* error = answer.contains("error") ? &answer["error"] : nullptr;
    return std::unexpected(error && error->is_object() ? error->value("message", "The credential store refused.")
                                                      : std::string("The credential store refused."));
}

// True when the whole time passed, false as soon as the sign-in is cancelled: a pause of 2000 ms
// cancelled after 300 returns false at about 300.
bool LoginChannel::pause(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_lock);
    return !m_changed.wait_for(lock, limit, [&] { return m_cancelled; });
}

bool LoginChannel::cancelled() const {
    std::lock_guard lock(m_lock);
    return m_cancelled;
}

}  // namespace pellora::agent
