#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ask/answer_reading.hpp"
#include "ask/job_channel.hpp"
#include "ask/search_forms.hpp"
#include "platform/http/http_client.hpp"

namespace pellora::agent {

// One assistant to ask: the target object of the job.
struct AskTarget {
    std::string assistant_id;
    std::string provider;
    std::string model;
    std::string auth;  // "key" or "signin"
    bool web = false;
};

struct AskQuestion {
    std::string id;
    std::string text;
};

// The job line ("init_ask") as this program reads it. `requestTimeoutMs`
// (optional) bounds the silence while one engine answers.
struct AskJobSetup {
    std::vector<AskEndpoint> custom;  // the job's "providers"
    std::vector<AskTarget> targets;
    std::vector<AskQuestion> questions;
    AskSubject subject;
    nlohmann::json brand = nlohmann::json::object();
    std::chrono::milliseconds request_timeout{180'000};
};

[[nodiscard]] AskJobSetup parse_ask_job(const nlohmann::json& init);

// Where a provider of the job is reached: a custom entry's own address, else
// the service this program knows by that id.
[[nodiscard]] std::optional<AskEndpoint> resolve_endpoint(const AskJobSetup& job, const std::string& provider);

// Why one question got no answer: a kind the shell and the page know
// (key_rejected, signed_out, no_credit, limit_reached, unreachable, timeout,
// cut_off, empty_answer, no_web_search, provider_error, no_provider,
// cancelled) and a sentence.
struct CallFailure {
    std::string kind;
    std::string message;
};

// Kinds after which the same credential won't answer the next question
// either.
[[nodiscard]] bool ends_the_assistant(const std::string& kind);

// Asks engines for one job. Every exchange is appended, without the
// credential, to the file PELLORA_ASK_CAPTURE names (one JSON object per
// line) when the shell passed one.
class EngineCaller {
public:
    EngineCaller(JobChannel& channel, std::chrono::milliseconds request_timeout);

    // The credential the shell lends for a provider of the job.
    [[nodiscard]] std::expected<nlohmann::json, CallFailure> credential(const std::string& provider);

    [[nodiscard]] std::expected<ModelAnswer, CallFailure> ask(const AskTarget& target, const AskEndpoint& endpoint,
                                                              const FormChoice& form, const nlohmann::json& credential,
                                                              const std::string& prompt, bool web,
                                                              const std::string& question_id);

private:
    void capture(nlohmann::json exchange, const std::string& secret);

    JobChannel& m_channel;
    platform::HttpClient m_http;
    std::optional<std::filesystem::path> m_capture;
    std::mutex m_capture_lock;
};

}  // namespace pellora::agent
