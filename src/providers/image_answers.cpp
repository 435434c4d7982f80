// The three HTTP image interfaces: what is sent and how the image is taken
// out of the answer.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "providers/http_exchange.hpp"
#include "providers/json_reading.hpp"
#include "providers/provider_http.hpp"

namespace pellora::providers {

using nlohmann::json;
using namespace json_reading;

namespace {

std::unexpected<Failure> no_image(std::string_view name) {
    return std::unexpected(provider_failure("provider_error", fmt::format("{} answered without an image.", name)));
}

// A refusal gets its own kind, "declined", so callers can tell it from an answer that merely lacks
// a picture.
std::unexpected<Failure> declined(std::string_view name) {
    return std::unexpected(provider_failure(
        "declined",
        fmt::format("{} declined this prompt under its usage policies. Retrying the same prompt won’t help.", name)));
}

ImageResult decode_image_data(std::string_view name, std::string_view data) {
    // Takes both forms providers send: in "data:image/png;base64,AAAA" everything through the
    // marker goes (";base64," is 8 characters) and "AAAA" is left, while bare Base64 has no marker
    // and passes whole.
    if (auto marker = data.find(";base64,"); marker != std::string_view::npos) data.remove_prefix(marker + 8);
    // decode_base64 refuses white space, so a line break at either end has to go first; one in the
    // middle still fails the image.
    auto bytes = decode_base64(trim_space(data));
    if (!bytes)
        return std::unexpected(
            provider_failure("provider_error", fmt::format("{} sent an image pellora can’t read.", name)));
    // The extension comes from the decoded bytes; a media type named in a data: prefix was dropped
    // above and has no say.
    auto kind = image_kind_from_bytes(*bytes);
    if (!kind)
        return std::unexpected(provider_failure(
            "provider_error", fmt::format("{} sent a file that isn’t a PNG, JPEG or WebP image.", name)));
    // Moving the bytes out leaves kind valid, because it views a string literal and not the bytes.
    return GeneratedImage{std::move(*bytes), std::string(*kind)};
}

ImageResult fetch_image_link(std::string_view name, const std::string& link, const std::atomic<bool>& cancel) {
    if (!link.starts_with("https://"))
        return std::unexpected(
            provider_failure("provider_error", fmt::format("{} sent an image link pellora won’t follow.", name)));
    // The flag is read here, before the download starts; http_exchange below isn't handed it.
    if (cancel.load()) return std::unexpected(provider_failure("cancelled", "Cancelled."));
    platform::HttpClient client(provider_client_limits);
    // The link may lead to another host than the provider's, and the provider's key isn't among
    // this function's inputs, so none goes along.
    auto answer = http_exchange(client, platform::HttpMethod::Get, link, {}, {}, Redirects::HttpsOnly);
    if (!answer) return std::unexpected(unreachable_failure(name, answer.error().message));
    if (answer->status < 200 || answer->status >= 300)
        return std::unexpected(unreachable_failure(name, fmt::format("HTTP {}", answer->status)));
    // A 2xx status can still come with a body error, so this has to be ruled out before the bytes
    // are looked at.
    if (answer->body_error) return std::unexpected(unreachable_failure(name, *answer->body_error));
    auto kind = image_kind_from_bytes(answer->body);
    if (!kind)
        return std::unexpected(
            provider_failure("provider_error", fmt::format("{} sent a file that isn’t an image.", name)));
    return GeneratedImage{std::move(answer->body), std::string(*kind)};
}

// Each lookup passes null on, so a missing or misshapen level anywhere simply ends as "no data".
// An image is looked for first and the refusal signs only afterwards, so an answer that holds both
// gives the image.
ImageResult gemini_image(std::string_view name, const json& answer) {
    const json* candidate = item(member(&answer, "candidates"), 0);
    if (const json* parts = member(member(candidate, "content"), "parts"); parts && parts->is_array()) {
        for (const json& part : *parts) {
            // Parts holding only text have neither spelling of the field and are passed over. The
            // first part with data settles the result, even when its data can't be decoded; later
            // parts aren't tried.
            const std::string* data = text(member(member(&part, "inlineData"), "data"));
            if (!data) data = text(member(member(&part, "inline_data"), "data"));
            if (data) return decode_image_data(name, *data);
        }
    }
    const std::string* finish = text(member(candidate, "finishReason"));
    bool refused_finish = finish && (*finish == "SAFETY" || *finish == "PROHIBITED_CONTENT" ||
                                     *finish == "IMAGE_SAFETY" || *finish == "BLOCKLIST");
    // Any text in blockReason counts as a refusal, but only the four finish reasons above do;
    // another one, such as "STOP", leads to the plain no-image failure.
    if (text(member(member(&answer, "promptFeedback"), "blockReason")) || refused_finish) return declined(name);
    return no_image(name);
}

ImageResult openrouter_image(std::string_view name, const json& answer, const std::atomic<bool>& cancel) {
    const json* choice = item(member(&answer, "choices"), 0);
    const json* image = item(member(member(choice, "message"), "images"), 0);
    // The one url field carries either the picture itself as a data: URL or a link to it; only the
    // link needs a second request, and so the cancel flag.
    if (const std::string* url = text(member(member(image, "image_url"), "url"))) {
        if (url->starts_with("data:")) return decode_image_data(name, *url);
        return fetch_image_link(name, *url, cancel);
    }
    if (const std::string* finish = text(member(choice, "finish_reason")); finish && *finish == "content_filter")
        return declined(name);
    return no_image(name);
}

// The embedded picture wins when both fields are present, which spares a download. The link
// remains for servers that answer with one although Base64 was asked for.
ImageResult openai_image(std::string_view name, const json& answer, const std::atomic<bool>& cancel) {
    const json* first = item(member(&answer, "data"), 0);
    if (const std::string* data = text(member(first, "b64_json"))) return decode_image_data(name, *data);
    if (const std::string* url = text(member(first, "url"))) return fetch_image_link(name, *url, cancel);
    return no_image(name);
}

// Only "1:1" and "16:9" are compared, so any other shape gets the portrait size: "9:16" becomes
// 1024x1792 for a dall-e-3 model and 1024x1536 for a gpt-image one. An empty result tells
// image_request_body to leave "size" out for other models.
std::string openai_size(std::string_view model, std::string_view shape) {
    if (model.starts_with("dall-e-3")) return shape == "1:1" ? "1024x1024" : shape == "16:9" ? "1792x1024" : "1024x1792";
    if (model.starts_with("gpt-image")) return shape == "1:1" ? "1024x1024" : shape == "16:9" ? "1536x1024" : "1024x1536";
    return "";
}

std::string without_trailing_slashes(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace

// nlohmann reads nested braces of string-keyed pairs as an object, so the one-element lists are
// spelled out with json::array. The interface chosen here must match the address in
// provider_image_request and the reader in image_from_answer.
json image_request_body(const ImageWorkerInputs& in) {
    if (in.image == "gemini")
        return {{"contents", json::array({{{"parts", json::array({{{"text", in.prompt}}})}}})},
                {"generationConfig",
                 {{"imageConfig", {{"aspectRatio", in.shape}}}, {"responseModalities", {"TEXT", "IMAGE"}}}}};
    if (in.image == "openrouter")
        return {{"image_config", {{"aspect_ratio", in.shape}}},
                {"messages", json::array({{{"content", in.prompt}, {"role", "user"}}})},
                {"modalities", {"image", "text"}},
                {"model", in.model}};
    json body = {{"model", in.model}, {"n", 1}, {"prompt", in.prompt}};
    // The gpt-image models don't accept response_format and answer in Base64 anyway; other models
    // are asked for it so that the answer needs no second download.
    if (!in.model.starts_with("gpt-image")) body["response_format"] = "b64_json";
    if (auto size = openai_size(in.model, in.shape); !size.empty()) body["size"] = size;
    return body;
}

// Any interface name other than "gemini" and "openrouter" is read as the OpenAI form, the same
// fallback as in image_request_body.
ImageResult image_from_answer(std::string_view name, std::string_view image_interface, const json& answer,
                              const std::atomic<bool>& cancel) {
    if (image_interface == "gemini") return gemini_image(name, answer);
    if (image_interface == "openrouter") return openrouter_image(name, answer, cancel);
    return openai_image(name, answer, cancel);
}

// Address, body and answer reader are all picked by in.image, while in.proto picks only the family
// for the key header. in.cancel is dereferenced without a test, so it must not be null.
ImageResult provider_image_request(const ImageWorkerInputs& in) {
    ProviderEndpoint endpoint{in.provider_name, in.base_url, in.key, api_family_of_proto(in.proto)};
    std::string base = without_trailing_slashes(in.base_url);
    // Gemini takes the model in the address, which is why its body has none; the other two forms
    // name it in the body.
    std::string address = in.image == "gemini"       ? fmt::format("{}/models/{}:generateContent", base, in.model)
                          : in.image == "openrouter" ? base + "/chat/completions"
                                                     : base + "/images/generations";
    json body = image_request_body(in);
    auto answer = provider_http_request(endpoint, platform::HttpMethod::Post, address,
                                        provider_auth_headers(in.key, endpoint.family), &body, *in.cancel);
    if (!answer) return std::unexpected(answer.error());
    return image_from_answer(endpoint.name, in.image, *answer, *in.cancel);
}

}  // namespace pellora::providers
