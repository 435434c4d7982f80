/*
 * Sends one POST and sorts its outcome into a StreamEnd. While the answer arrives, the body
 * callback passes a good answer's chunks to the caller and gathers an error's; once send()
 * returns, the first matching check decides the kind.
 */
#include "providers/stream_post.hpp"

namespace pellora::agent {

namespace {
constexpr std::size_t error_body_limit = 64 * 1024;
}

std::string StreamEnd::error_message() const {
    switch (kind) {
    case Kind::HttpError: return std::to_string(status) + ": " + text;
    case Kind::Failed: return "Connection error: " + text;
    default: return {};
    }
}

StreamEnd post_streaming(const platform::HttpClient& client, const std::string& url,
                         std::vector<platform::HttpHeader> headers, const std::string& body,
                         const std::atomic<bool>& stop, const std::function<void(std::string_view)>& on_chunk) {
    headers.push_back({"Content-Type", "application/json"});
    headers.push_back({"Accept", "text/event-stream"});
    std::string error_body;
    platform::HttpRequest request;
    request.method = platform::HttpMethod::Post;
    request.url = url;
    request.headers = std::move(headers);
    request.body = body;
    request.stop = &stop;
    request.on_body = [&](const platform::HttpResponse& head, std::string_view chunk) {
        if (head.status >= 400) {
            // The inner min keeps the subtraction from wrapping. With 65,000 bytes held, 536 more
            // fit; after that, chunks are read but dropped.
            error_body.append(chunk.substr(0, error_body_limit - std::min(error_body.size(), error_body_limit)));
            return true;
        }
        on_chunk(chunk);
        return !stop.load();
    };
    auto answer = client.send(request);
    // Comes first because a stop makes the callback return false, and the early end must not count
    // as a failure.
    if (stop.load()) return {StreamEnd::Kind::Stopped, 0, {}};
    if (!answer) return {StreamEnd::Kind::Failed, 0, answer.error().message};
    if (answer->status >= 400) return {StreamEnd::Kind::HttpError, answer->status, error_body};
    if (answer->body_end == platform::BodyEnd::Cut) return {StreamEnd::Kind::Failed, answer->status, "the answer was cut off"};
    return {StreamEnd::Kind::Complete, answer->status, {}};
}

}  // namespace pellora::agent
