// Summarising old entries when the conversation nears the model's context.
#include "core/random.hpp"
#include "host/host.hpp"
#include "host/model_context.hpp"
#include "providers/content_blocks.hpp"
#include "providers/model_stream.hpp"

namespace pellora::agent {

using nlohmann::json;

namespace {

// Past this share of the context window the older entries are summarised.
constexpr double compaction_threshold = 0.8;

// Ignores stream progress, so a summary being written isn't shown as an answer; compact_if_needed
// reads the text from what stream_model_answer returns.
class SilentSink : public StreamSink {
public:
    void started(const json&) override {}
    void changed(const json&) override {}
    void searched(const std::string&) override {}
};

}  // namespace

void Host::compact_if_needed(const ResolvedModel& model, const json& credential, const json& last_message,
                             const std::string& kept_from) {
    const json usage = last_message.value("usage", json::object());
    // Cached tokens fill the window too, so all four counts are added. A missing count adds zero.
    std::uint64_t used = usage.value("input", std::uint64_t{0}) + usage.value("cacheRead", std::uint64_t{0}) +
                         usage.value("cacheWrite", std::uint64_t{0}) + usage.value("output", std::uint64_t{0});
    // With a window of 128000 the limit is 102400: 102399 used tokens return here, 102400 go on. A
    // window of 0 turns summarising off.
    if (model.model.context_window == 0 || used < compaction_threshold * static_cast<double>(model.model.context_window)) return;
    auto entries = m_conversation.entries();
    std::vector<json> older;
    // Takes the entries before kept_from, not that entry itself. If it is the first one, nothing
    // is older and no compaction is announced.
    for (const auto& entry : entries) {
        if (entry.value("id", "") == kept_from) break;
        older.push_back(entry);
    }
    if (older.empty()) return;

    std::string id = "cp-" + core::random_hex(6);
    // Both outcomes below go on to compaction_ended with this same id, so a failed summary closes
    // what was started here too.
    m_conversation.compaction_started(id);
    ModelRequest request;
    request.model = model;
    request.credential = credential;
    request.system_prompt = "You summarise conversations between a person and the pellora agent.";
    request.messages = model_messages(older);
    request.messages.push_back(user_message(
        "Summarise the conversation so far for the agent that carries it on: the person's goals and decisions, what "
        "was made and where it is, what is still open. Be complete but brief."));
    SilentSink sink;
    // The turn's stop flag is passed along, so an abort command reaches this request as well.
    json answer = stream_model_answer(m_http, request, sink, m_stop_turn);
    std::string summary = text_of_blocks(answer.value("content", json::array()));
    // Only an answer that ended with "stop" and has text is accepted; a cut-off summary would
    // stand in for entries it doesn't cover. Otherwise only an event is recorded and no summary
    // entry is added.
    if (answer.value("stopReason", "") != "stop" || summary.empty()) {
        record_event({{"type", "compaction_paused"}, {"reason", answer.value("errorMessage", "no summary came back")}});
    } else {
        json entry = make_entry("pi.compaction");
        entry["summary"] = summary;
        entry["keptFrom"] = kept_from;
        entry["tokensBefore"] = used;
        entry["model"] = model.provider.id + "/" + model.model.id;
        (void)m_conversation.append(entry);
    }
    m_conversation.compaction_ended(id);
}

}  // namespace pellora::agent
