#include "platform/http/channel_transport.hpp"

#include <string>
#include <vector>

#include "core/bounded_json.hpp"
#include "core/text.hpp"

namespace pellora::platform {

namespace {

// A body cut at the cap may end inside a character; that is the cut's doing,
// not bad data from the server, so such a tail is left out of the check.
std::string_view without_cut_character(std::string_view bytes) {
    std::size_t back = 0;
    while (back < 3 && back < bytes.size() &&
           (static_cast<unsigned char>(bytes[bytes.size() - 1 - back]) & 0xC0) == 0x80)
        ++back;
    if (back == bytes.size()) return bytes;
    auto lead = static_cast<unsigned char>(bytes[bytes.size() - 1 - back]);
    std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (needed > back + 1) bytes.remove_suffix(back + 1);
    return bytes;
}

// The answer's JSON, or null when it isn't JSON or an object in it repeats a
// key: which of two token values a server meant can't be known, so such an
// answer is read as no answer at all rather than as its last value.
nlohmann::json read_answer(std::string_view text) {
    auto parsed = core::parse_bounded_json_refusing_duplicates(text);
    return parsed ? std::move(*parsed) : nlohmann::json(nullptr);
}

class PostJsonBearer final : public ChannelTransport {
public:
    explicit PostJsonBearer(std::shared_ptr<HttpClient> client) : m_client(std::move(client)) {}

    std::expected<TransportAnswer, std::string> post(std::string_view url, std::string_view bearer,
                                                     const nlohmann::json& body) override {
        // Text that isn't UTF-8 is replaced rather than thrown on: the caller
        // hands any JSON value and expects an answer or a failure text.
        std::string payload = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        HttpRequest request{
            .method = HttpMethod::Post,
            .url = url,
            .headers = {{"Authorization", "Bearer " + std::string(bearer)},
                        {"Accept", "application/json"},
                        {"Content-Type", "application/json"}},
            .body = payload,
            .body_limit = channel_answer_limit,
        };
        auto response = m_client->send(request);
        if (!response) return std::unexpected(std::move(response.error().message));

        std::string_view text = response->body;
        if (response->body_end == BodyEnd::Cut) text = without_cut_character(text);
        if (!core::is_valid_utf8(text)) return std::unexpected(std::string("invalid data"));

        return TransportAnswer{response->status, read_answer(text)};
    }

private:
    std::shared_ptr<HttpClient> m_client;
};

}  // namespace

std::shared_ptr<ChannelTransport> make_post_json_bearer(std::shared_ptr<HttpClient> client) {
    return std::make_shared<PostJsonBearer>(std::move(client));
}

}  // namespace pellora::platform
