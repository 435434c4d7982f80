/*
 * Reads a job's first line on the calling thread, then leaves later input to a background thread
 * that passes answers to the link and raises the stop flag. read_init has to come before
 * start_reading, since both take lines from the same reader.
 */
#include "ask/job_channel.hpp"

#include <thread>

namespace pellora::agent {

using nlohmann::json;

std::optional<json> JobChannel::read_init(const char* kind) {
    auto line = m_in.next();
    if (!line) return std::nullopt;
    json init = json::parse(*line, nullptr, false);
    if (!init.is_object() || init.value("t", "") != kind) return std::nullopt;
    return init;
}

void JobChannel::start_reading() {
    std::thread([this] {
        while (auto line = m_in.next()) {
            json message = json::parse(*line, nullptr, false);
            if (!message.is_object()) continue;
            std::string kind = message.value("t", "");
            if (kind == "res") m_link.take_answer(message);
            if (kind == "cmd" && message.value("op", "") == "cancel") m_stopped = true;
        }
        // Nobody reads the answers any more.
        m_stopped = true;
        // The flag is raised before the link closes, so code that meets a closed link already
        // finds the job stopped.
        m_link.close();
    }).detach();
}

void JobChannel::send(const json& line) { m_out.write_line(line.dump(-1, ' ', false, json::error_handler_t::replace)); }

json fatal_line(const std::string& code, const std::string& message) {
    return {{"t", "fatal"}, {"code", code}, {"message", message}};
}

}  // namespace pellora::agent
