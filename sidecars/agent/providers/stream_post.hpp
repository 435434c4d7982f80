#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_client.hpp"

namespace pellora::agent {

// How a streamed POST ended.
struct StreamEnd {
    enum class Kind { Complete, HttpError, Failed, Stopped } kind = Kind::Complete;
    int status = 0;
    std::string text;  // the error body (HttpError) or what went wrong (Failed)

    // The assistant message's "errorMessage": "{status}: {body}" for an HTTP
    // error (so the shell can tell the status), "Connection error: …" when
    // the provider couldn't be reached or the stream broke off.
    [[nodiscard]] std::string error_message() const;
};

// POSTs a JSON body and hands the answer's bytes to `on_chunk` as they
// arrive (an error answer's body is kept instead). `stop` ends it early.
[[nodiscard]] StreamEnd post_streaming(const platform::HttpClient& client, const std::string& url,
                                       std::vector<platform::HttpHeader> headers, const std::string& body,
                                       const std::atomic<bool>& stop,
                                       const std::function<void(std::string_view)>& on_chunk);

}  // namespace pellora::agent
