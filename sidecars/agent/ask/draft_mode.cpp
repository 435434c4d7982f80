/*
 * Runs the one-shot drafting job: reads the job line, borrows a credential, sends one prompt to
 * one model and reports the questions and competitors found in its reply. The steps run in a fixed
 * order, and the first that fails sends a single fatal line and gives exit code 1, so "draft" and
 * "done" follow only a call that brought an answer. That answer is free text, so its JSON is cut
 * out and filtered down to strings before it is sent.
 */
#include "ask/ask_mode.hpp"

#include "ask/engine_call.hpp"

namespace pellora::agent {

using nlohmann::json;

namespace {

std::string draft_prompt(const json& brand) {
    std::string prompt =
        "Draft the questions a buyer might ask an AI assistant when looking for what this brand offers, and name its "
        "competitors.\n\n";
    for (const char* key : {"name", "website", "audience", "description", "voice"})
        if (brand.contains(key) && brand[key].is_string()) prompt += std::string(key) + ": " + brand[key].get<std::string>() + "\n";
    prompt +=
        "\nWrite up to 10 questions in the buyer's own words, as they would type them, without naming the brand or its "
        "website, and up to 5 competing products or companies. Answer with JSON only, in this form: "
        "{\"questions\": [\"…\"], \"competitors\": [\"…\"]}";
    return prompt;
}

// The JSON object in a model's answer, which may come wrapped in prose or a
// code fence.
json object_in(const std::string& text) {
    // Spans the first opening brace to the last closing one, so in Sure: {"questions": []} Done.
    // both wrappers fall away. Without braces the result is null, and bad JSON gives a discarded
    // value; neither is an object, so texts_of turns both into empty lists.
    auto open = text.find('{');
    auto close = text.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open) return json();
    return json::parse(text.substr(open, close - open + 1), nullptr, false);
}

json texts_of(const json& object, const char* key) {
    json out = json::array();
    if (object.is_object() && object.contains(key) && object[key].is_array())
        for (const auto& item : object[key])
            if (item.is_string()) out.push_back(item);
    return out;
}

}  // namespace

int run_draft_mode() {
    JobChannel channel(0, 1);
    auto init = channel.read_init("init_ask");
    if (!init) {
        channel.send(fatal_line("bad_job", "The first line wasn’t a draft job."));
        return 1;
    }
    // Must run before the credential request, whose answer arrives on a line that the reader
    // thread picks up.
    channel.start_reading();
    const AskJobSetup job = parse_ask_job(*init);
    auto fail = [&](const CallFailure& failure) {
        channel.send(fatal_line(failure.kind, failure.message));
        return 1;
    };
    if (job.targets.empty()) return fail({"bad_job", "The draft job names no assistant."});
    const AskTarget& target = job.targets.front();
    auto endpoint = resolve_endpoint(job, target.provider);
    if (!endpoint) return fail({"no_provider", "pellora doesn’t know how to reach " + target.provider + "."});
    EngineCaller caller(channel, job.request_timeout);
    auto credential = caller.credential(target.provider);
    if (!credential) return fail(credential.error());
    // Drafting needs no search: the model's knowledge of the market is enough.
    auto answer = caller.ask(target, *endpoint, search_form(*endpoint), *credential, draft_prompt(job.brand), false, "draft");
    if (!answer) return fail(answer.error());
    json draft = object_in(answer->text);
    channel.send({{"t", "draft"}, {"questions", texts_of(draft, "questions")}, {"competitors", texts_of(draft, "competitors")}});
    channel.send({{"t", "done"}});
    return 0;
}

}  // namespace pellora::agent
