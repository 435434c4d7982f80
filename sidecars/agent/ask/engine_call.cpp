/*
 * Turns a job line into typed settings, finds where a provider is reached, and carries one
 * question over HTTP to a model, ending in its answer or in a failure kind with a sentence. An
 * EngineCaller is used in two steps: credential() borrows a key or sign-in through the channel,
 * then ask() builds the request, sends it, records the exchange and sorts the outcome. Both are
 * given the channel's stop flag, so a cancel can end them as "cancelled".
 */
#include "ask/engine_call.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "catalog/provider_address.hpp"

namespace pellora::agent {

using nlohmann::json;

namespace {

std::string text_of(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string without_slash(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

bool mentions(const std::string& body, std::initializer_list<const char*> words) {
    for (const char* word : words)
        if (body.find(word) != std::string::npos) return true;
    return false;
}

// The order of the tests decides the kind, since statuses overlap: a 429 whose body has
// insufficient_quota is no_credit, while a 429 without such words is limit_reached. The words are
// matched with their case.
CallFailure failure_for_status(int status, const std::string& body, const AskTarget& target, bool searched) {
    std::string head = "The service answered " + std::to_string(status) + ".";
    if (status == 401 || status == 403) {
        if (target.auth == "signin") return {"signed_out", head + " The sign-in was refused."};
        return {"key_rejected", head + " The key was refused."};
    }
    if (status == 402 || ((status == 400 || status == 429) && mentions(body, {"insufficient_quota", "credit balance", "out of credit"})))
        return {"no_credit", head + " The account is out of credit."};
    if (status == 429) return {"limit_reached", head + " The usage limit is reached."};
    // A 400 or 404 is put down to search only when this request asked for it and the body names a
    // search tool; otherwise the same status is a plain provider_error.
    if (searched && (status == 400 || status == 404) && mentions(body, {"web_search", "google_search", "search_parameters"}))
        return {"no_web_search", head + " It can’t search the web for this model."};
    return {"provider_error", head};
}

}  // namespace

// Needs init to be an object, which read_init has checked. Entries that aren't objects are dropped
// rather than failing the job. A provider also needs an id, while a target or question with
// missing texts is kept with empty strings.
AskJobSetup parse_ask_job(const json& init) {
    AskJobSetup job;
    for (const auto& entry : init.value("providers", json::array()))
        if (entry.is_object() && !text_of(entry, "id").empty())
            job.custom.push_back({text_of(entry, "id"), text_of(entry, "api"), without_slash(text_of(entry, "baseUrl"))});
    for (const auto& target : init.value("targets", json::array())) {
        if (!target.is_object()) continue;
        job.targets.push_back({text_of(target, "assistantId"), text_of(target, "provider"), text_of(target, "model"),
                               text_of(target, "auth"), target.value("web", false) == true});
    }
    for (const auto& question : init.value("questions", json::array()))
        if (question.is_object()) job.questions.push_back({text_of(question, "id"), text_of(question, "text")});
    for (const char* key : {"names", "competitors"})
        for (const auto& name : init.value(key, json::array()))
            if (name.is_string()) (std::string(key) == "names" ? job.subject.names : job.subject.competitors).push_back(name);
    job.subject.site = text_of(init, "site");
    if (init.contains("brand") && init["brand"].is_object()) job.brand = init["brand"];
    if (auto limit = init.find("requestTimeoutMs"); limit != init.end() && limit->is_number_unsigned())
        job.request_timeout = std::chrono::milliseconds(limit->get<std::uint64_t>());
    return job;
}

std::optional<AskEndpoint> resolve_endpoint(const AskJobSetup& job, const std::string& provider) {
    // The first custom entry with an address wins, even over a known service of the same id; one
    // with an empty address is passed over.
    for (const auto& custom : job.custom)
        if (custom.provider == provider && !custom.base_url.empty()) return custom;
    const KnownProvider* known = find_known_provider(provider);
    if (!known) return std::nullopt;
    return AskEndpoint{provider, known->api, known_provider_base(*known)};
}

// False for kinds that may concern one question, such as timeout or cut_off, and for cancelled
// too, so a stop has to be noticed apart from this.
bool ends_the_assistant(const std::string& kind) {
    return kind == "key_rejected" || kind == "signed_out" || kind == "no_credit" || kind == "limit_reached" ||
           kind == "no_provider" || kind == "no_web_search";
}

EngineCaller::EngineCaller(JobChannel& channel, std::chrono::milliseconds request_timeout)
    : m_channel(channel), m_http(platform::HttpClientConfig{std::chrono::milliseconds(10'000), request_timeout,
                                                            std::chrono::milliseconds(60'000)}) {
    // Only an absolute path turns capture on; with an unset, empty or relative one capture() does
    // nothing.
    if (const char* path = std::getenv("PELLORA_ASK_CAPTURE"); path && *path == '/') m_capture = path;
}

std::expected<json, CallFailure> EngineCaller::credential(const std::string& provider) {
    auto answer = m_channel.link().request("cred.read", {{"providerId", provider}}, &m_channel.stopped());
    if (!answer) {
        // A cancel and the end of the shell's input can both surface here as link errors; they are
        // reported as a stop, not as a missing key.
        if (answer.error().code == "cancelled" || answer.error().code == "closed") return std::unexpected(CallFailure{"cancelled", "Stopped."});
        return std::unexpected(CallFailure{"no_provider", "The app didn’t lend a key: " + answer.error().message});
    }
    if (!answer->is_object() || (text_of(*answer, "key").empty() && text_of(*answer, "access").empty()))
        return std::unexpected(CallFailure{"no_provider", "No key or sign-in is stored for this provider."});
    return *answer;
}

std::expected<ModelAnswer, CallFailure> EngineCaller::ask(const AskTarget& target, const AskEndpoint& endpoint,
                                                          const FormChoice& form, const json& credential,
                                                          const std::string& prompt, bool web,
                                                          const std::string& question_id) {
    ModelExchange exchange = build_exchange(form, endpoint, target.model, credential, prompt, web);
    const std::string body = exchange.body.dump();
    platform::HttpRequest request;
    request.method = platform::HttpMethod::Post;
    request.url = exchange.url;
    request.headers = exchange.headers;
    request.body = body;
    request.stop = &m_channel.stopped();
    auto response = m_http.send(request);

    const std::string secret = text_of(credential, "key").empty() ? text_of(credential, "access") : text_of(credential, "key");
    json record = {{"assistantId", target.assistant_id}, {"questionId", question_id}, {"url", exchange.url}, {"request", exchange.body}};
    if (!response) {
        record["failure"] = response.error().message;
        capture(std::move(record), secret);
        // Tested before the error text, so a request that was stopped isn't reported as
        // unreachable or timed out.
        if (m_channel.stopped().load()) return std::unexpected(CallFailure{"cancelled", "Stopped."});
        if (response.error().message.find("timed out") != std::string::npos)
            return std::unexpected(CallFailure{"timeout", "The service took too long to answer."});
        return std::unexpected(CallFailure{"unreachable", "The service couldn’t be reached: " + response.error().message});
    }
    json parsed = json::parse(response->body, nullptr, false);
    record["status"] = response->status;
    // A body that isn't JSON, such as an HTML error page, is recorded as a plain string. Recording
    // comes before the status checks, so refused requests are in the capture too.
    record["response"] = parsed.is_discarded() ? json(response->body) : parsed;
    capture(std::move(record), secret);
    if (response->status >= 400) return std::unexpected(failure_for_status(response->status, response->body, target, web && form.can_search));
    if (response->status != 200 && response->status != 201)
        return std::unexpected(CallFailure{"provider_error", "The service answered " + std::to_string(response->status) + "."});
    // Tested before the answer is read, because a cut body would otherwise show up as an
    // unreadable one.
    if (response->body_end == platform::BodyEnd::Cut) return std::unexpected(CallFailure{"provider_error", "The answer was too large."});
    auto answer = read_model_answer(form.form, parsed);
    if (!answer) return std::unexpected(CallFailure{"provider_error", "The answer couldn’t be read: " + answer.error()});
    if (answer->cut_off) return std::unexpected(CallFailure{"cut_off", "The answer was cut off before it finished."});
    if (answer->text.find_first_not_of(" \t\r\n") == std::string::npos)
        return std::unexpected(CallFailure{"empty_answer", "The service sent an empty answer."});
    return std::move(*answer);
}

// The length test on the secret also keeps an empty one out of the replacing loop, where it would
// match at every position and never end.
void EngineCaller::capture(json exchange, const std::string& secret) {
    if (!m_capture) return;
    // Invalid UTF-8 from a service is replaced, since a default dump would throw on it.
    std::string line = exchange.dump(-1, ' ', false, json::error_handler_t::replace);
    // The key never leaves in the capture, even where a service echoes it.
    if (secret.size() > 5)
        for (auto at = line.find(secret); at != std::string::npos; at = line.find(secret, at))
            line.replace(at, secret.size(), "[redacted]");
    line.push_back('\n');
    // Held over all the writes of a record, because one line may take several and threads would
    // mix theirs.
    std::lock_guard lock(m_capture_lock);
    // O_APPEND puts each write at the end of the file, O_NOFOLLOW refuses a path that ends in a
    // symbolic link, and a file created here is open to its owner alone. If opening fails, the
    // record is dropped and the question goes on.
    int fd = ::open(m_capture->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    for (std::string_view rest = line; !rest.empty();) {
        ssize_t wrote = ::write(fd, rest.data(), rest.size());
        if (wrote <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    ::close(fd);
}

}  // namespace pellora::agent
