/*
 * Checks the provider calls against a local backend that stands in for the real services. A test
 * scripts the backend's answers, makes a call through provider_http_request or
 * provider_image_request, then compares the result with the backend's log of received requests.
 * The log is what proves repeats, redirects, headers and bodies, since the caller sees only the
 * final outcome. Error classification, request bodies, answer parsing and origins are also tested
 * by direct calls that need no request.
 */
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "providers/http_exchange.hpp"
#include "providers/provider_http.hpp"
#include "testing/backend/harness/dev_backend.hpp"

using namespace pellora::providers;
using pellora::platform::HttpMethod;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

const std::string png_base64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";

// GoogleTest builds a new fixture object for each test, so every test that uses it starts its own
// backend with an empty log. Within one test the log grows until reset() is called.
class ProviderHttp : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use standin
    // without checking it for null.
    void SetUp() override {
        auto started = pellora::testing::DevBackend::start();
        ASSERT_TRUE(started) << started.error();
        standin = std::move(*started);
    }

    // ASSERT_TRUE returns from this helper alone: if the backend refuses a script, the test is
    // marked as failed but goes on running.
    void script(const json& scripts) { ASSERT_TRUE(standin->script(scripts)); }

    json requests() { return standin->requests().value_or(json::array()); }

    ImageWorkerInputs inputs(std::string image, std::string family_prefix, std::string model) {
        ImageWorkerInputs in;
        in.provider_name = "Stand-in";
        in.base_url = standin->url(family_prefix) + "/";  // a trailing "/" changes nothing
        in.model = std::move(model);
        in.shape = "16:9";
        in.key = "sk-test-secret";
        in.image = image;
        in.proto = image == "gemini" ? "gemini" : image == "openrouter" ? "openrouter" : "openai";
        in.prompt = "a red door";
        in.cancel = std::make_shared<std::atomic<bool>>(false);
        return in;
    }

    std::unique_ptr<pellora::testing::DevBackend> standin;
    // The cancel flag for calls that should run to their end. No test sets it; the cancellation
    // check has a flag of its own.
    std::atomic<bool> never{false};
};

ProviderEndpoint endpoint(std::optional<std::string> key = "sk-test-secret") {
    return ProviderEndpoint{"Stand-in", "", std::move(key), ApiFamily::Openai};
}

}  // namespace

// A GET changes nothing on the server, so it can be sent again after a 503. There are three
// attempts at most, with a pause after the first and after the second.
TEST_F(ProviderHttp, RepeatsAGetOnGatewayErrorsWithGrowingPauses) {
    // With times 2 the first two attempts get 503 and the third gets the backend's normal model
    // list, which makes the three logged requests.
    script({{"method", "GET"}, {"path", "/openai/v1/models"}, {"status", 503}, {"body", "busy"}, {"times", 2}});
    auto started = Clock::now();
    auto answer = provider_http_request(endpoint(), HttpMethod::Get, standin->url("/openai/v1/models"), {}, nullptr,
                                        never);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)["data"][0]["id"], "gpt-5");
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1200)) << "0.4 s, then 0.8 s";
    EXPECT_EQ(requests().size(), 3u);

    // Now all three attempts get 503. The call gives up and reports "unreachable", the same kind
    // as a failed connection, instead of passing on the 503 as the provider's answer.
    script({{"method", "GET"}, {"path", "/openai/v1/models"}, {"status", 503}, {"times", 3}});
    auto failed = provider_http_request(endpoint(), HttpMethod::Get, standin->url("/openai/v1/models"), {}, nullptr,
                                        never);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, "unreachable");
    EXPECT_EQ(failed.error().message, "Couldn’t reach Stand-in (HTTP 503). Check your connection and retry.");
}

// A POST that reached the server may already have taken effect, and sending it again could create
// a second image. So a timeout after sending ends the call, while a connection that was never made
// is tried again.
TEST_F(ProviderHttp, APostIsRepeatedOnlyWhenTheServerNeverSawIt) {
    script({{"method", "POST"}, {"path", "/openai/v1/images/generations"}, {"delayMs", 3000}, {"status", 200}});
    json body = {{"prompt", "x"}};
    pellora::platform::HttpClientConfig quick{std::chrono::seconds(10), std::chrono::milliseconds(300),
                                              std::chrono::seconds(30)};
    auto started = Clock::now();
    auto timed_out = provider_http_request_with(quick, endpoint(), HttpMethod::Post,
                                                standin->url("/openai/v1/images/generations"), {}, &body, never);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, "unreachable");
    // 2500 ms lies below the scripted delay of 3000 ms, so the call can't have waited for the
    // answer. The log check after it shows that the request did arrive, and arrived once.
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(2500)) << "no pause, no second attempt";
    EXPECT_EQ(requests().size(), 1u);

    // Nothing listens on a port just released: the connection fails, so the
    // POST is tried three times.
    std::string closed = "http://127.0.0.1:1/openai/v1/images/generations";
    // The clock starts again so that the lower bound covers this call alone: pauses of 400 and 800
    // ms add up to 1200 ms, even if each connection is refused at once.
    started = Clock::now();
    auto refused = provider_http_request(endpoint(), HttpMethod::Post, closed, {}, &body, never);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, "unreachable");
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1200));

    std::atomic<bool> cancelled{true};
    auto cancel = provider_http_request(endpoint(), HttpMethod::Post, standin->url("/openai/v1/images/generations"),
                                        {}, &body, cancelled);
    ASSERT_FALSE(cancel);
    EXPECT_EQ(cancel.error().kind, "cancelled");
    EXPECT_EQ(cancel.error().message, "Cancelled.");
}

TEST_F(ProviderHttp, ErrorAnswersAreClassifiedWithTheKeyMasked) {
    // One row per answer, with the failure expected from it. In these rows 401 and 429 settle the
    // kind without help from the body, while a 400 can mean a rejected key, a used-up quota, a
    // declined prompt or a plain provider error, depending on what the body says. The detail text
    // comes from error.message, from error itself when that is a string, or from a top-level
    // message or detail. A line break in it becomes a space, and the HTML page adds no detail.
    struct Case {
        int status;
        json headers;
        std::string body;
        std::string kind;
        std::string message;
        // True when a retry time is expected. Of the three Retry-After values only 30 gives one;
        // 700000 seconds, more than eight days, and a date in text form leave reset_at empty.
        bool reset;
    } cases[] = {
        {401, json::object(), "", "key_rejected",
         "Stand-in rejected the key (401). Check it was copied whole and hasn’t been revoked.", false},
        {400, json::object(), R"({"error": {"message": "x", "status": "API_KEY_INVALID"}})", "key_rejected",
         "Stand-in rejected the key (400). Check it was copied whole and hasn’t been revoked.", false},
        {400, json::object(), R"({"error": "api_key_invalid"})", "provider_error", "Stand-in answered 400: api_key_invalid",
         false},
        {403, json::object(), R"({"message": "Invalid API Key given"})", "key_rejected",
         "Stand-in rejected the key (403). Check it was copied whole and hasn’t been revoked.", false},
        {403, json::object(), R"({"detail": "Forbidden region"})", "provider_error",
         "Stand-in answered 403: Forbidden region", false},
        {429, {{"retry-after", "30"}}, R"({"error": {"message": "Slow down\nplease"}})", "limit_reached",
         "Stand-in’s limit for this key is used up (429): Slow down please", true},
        {429, {{"retry-after", "700000"}}, "", "limit_reached", "Stand-in’s limit for this key is used up (429).", false},
        {429, {{"retry-after", "Wed, 21 Oct 2026 07:28:00 GMT"}}, "", "limit_reached",
         "Stand-in’s limit for this key is used up (429).", false},
        {400, json::object(), R"({"error": {"code": "insufficient_quota", "message": "Pay up"}})", "limit_reached",
         "Stand-in’s limit for this key is used up (400): Pay up", false},
        {400, json::object(), R"({"error": {"message": "Blocked by safety system"}})", "declined",
         "Stand-in declined this prompt under its usage policies. Retrying the same prompt won’t help.", false},
        {500, json::object(), R"({"error": {"message": "key sk-test-secret is broken"}})", "provider_error",
         "Stand-in answered 500: key •••• is broken", false},
        {500, json::object(), "<html>oops</html>", "provider_error", "Stand-in answered 500.", false},
    };
    for (const auto& c : cases) {
        script({{"method", "POST"}, {"path", "/openai/v1/images/generations"}, {"status", c.status},
                {"headers", c.headers}, {"body", c.body}});
        json body = {{"prompt", "x"}};
        auto before = pellora::core::now_millis();
        auto answer = provider_http_request(endpoint(), HttpMethod::Post, standin->url("/openai/v1/images/generations"),
                                            {}, &body, never);
        ASSERT_FALSE(answer) << c.body;
        EXPECT_EQ(answer.error().kind, c.kind) << c.body;
        EXPECT_EQ(answer.error().message, c.message) << c.body;
        EXPECT_EQ(answer.error().status, c.status);
        if (c.reset) {
            ASSERT_TRUE(answer.error().reset_at);
            // reset_at is an absolute time: 30 seconds become 30 × 1000 = 30000 ms after the
            // answer. The margin of 2000 ms absorbs the time the request itself takes.
            EXPECT_NEAR(static_cast<double>(*answer.error().reset_at - before), 30000.0, 2000.0);
        } else {
            EXPECT_FALSE(answer.error().reset_at) << c.body;
        }
    }

    // A key of three characters is no secret worth hiding, and would mask ordinary words.
    Failure short_key = classify_provider_error("P", 500, std::nullopt, R"({"message": "abc went wrong"})", "abc");
    EXPECT_EQ(short_key.message, "P answered 500: abc went wrong");
}

TEST_F(ProviderHttp, ImageRequestsByInterface) {
    // The expected body is the whole body, so an extra or missing field fails the row. For the
    // shape 16:9 dall-e-3 gets a size and grok-2-image gets none. Gemini has the model in the
    // path, the other two interfaces have it in the body.
    struct Case {
        std::string image, prefix, model, path;
        json expected_body;
    } cases[] = {
        {"openai", "/openai/v1", "dall-e-3", "/openai/v1/images/generations",
         {{"model", "dall-e-3"}, {"n", 1}, {"prompt", "a red door"}, {"response_format", "b64_json"}, {"size", "1792x1024"}}},
        {"openai", "/openai/v1", "grok-2-image", "/openai/v1/images/generations",
         {{"model", "grok-2-image"}, {"n", 1}, {"prompt", "a red door"}, {"response_format", "b64_json"}}},
        {"gemini", "/gemini/v1beta", "gemini-2.5-flash-image", "/gemini/v1beta/models/gemini-2.5-flash-image:generateContent",
         {{"contents", {{{"parts", {{{"text", "a red door"}}}}}}},
          {"generationConfig", {{"imageConfig", {{"aspectRatio", "16:9"}}}, {"responseModalities", {"TEXT", "IMAGE"}}}}}},
        {"openrouter", "/openrouter/api/v1", "google/gemini-2.5-flash-image", "/openrouter/api/v1/chat/completions",
         {{"image_config", {{"aspect_ratio", "16:9"}}},
          {"messages", {{{"content", "a red door"}, {"role", "user"}}}},
          {"modalities", {"image", "text"}},
          {"model", "google/gemini-2.5-flash-image"}}},
    };
    for (const auto& c : cases) {
        // Empties the log, so that the single request checked below is this row's own.
        ASSERT_TRUE(standin->reset());
        auto image = provider_image_request(inputs(c.image, c.prefix, c.model));
        ASSERT_TRUE(image) << c.model << ": " << image.error().message;
        EXPECT_EQ(image->extension, "png");
        json log = requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0]["path"], c.path);
        EXPECT_EQ(json::parse(log[0]["body"].get<std::string>()), c.expected_body) << c.model;
        // Gemini gets the bare key in a header of its own, the other interfaces get it as a bearer
        // token.
        auto [header, value] = c.image == "gemini" ? std::pair{"x-goog-api-key", "sk-test-secret"}
                                                   : std::pair{"authorization", "Bearer sk-test-secret"};
        EXPECT_EQ(log[0]["headers"][header], value);
    }

    // The size table of the images endpoint.
    struct Size {
        // size is empty where the body must have no size field, and b64 tells whether
        // response_format must be present. The gpt-image models get a size but no response_format,
        // grok-2-image the reverse.
        std::string model, shape;
        std::optional<std::string> size;
        bool b64;
    } sizes[] = {
        {"dall-e-3", "9:16", "1024x1792", true},   {"dall-e-3", "1:1", "1024x1024", true},
        {"dall-e-3", "16:9", "1792x1024", true},   {"gpt-image-1", "1:1", "1024x1024", false},
        {"gpt-image-1", "16:9", "1536x1024", false}, {"gpt-image-1.5", "4:3", "1024x1536", false},
        {"grok-2-image", "1:1", std::nullopt, true},
    };
    for (const auto& s : sizes) {
        auto in = inputs("openai", "/openai/v1", s.model);
        in.shape = s.shape;
        json body = image_request_body(in);
        // The contains check has to come first: on a JSON object that isn't const, [] would insert
        // a null for a missing key, and reading that as a string would throw.
        EXPECT_EQ(body.contains("size") ? std::optional(body["size"].get<std::string>()) : std::nullopt, s.size)
            << s.model << " " << s.shape;
        EXPECT_EQ(body.contains("response_format"), s.b64) << s.model;
    }
}

// Hands ready-made answers straight to image_from_answer. In the first Gemini row the text part
// before the image is skipped. A stated reason such as SAFETY or content_filter means declined,
// while an answer that merely lacks an image is a provider error.
TEST_F(ProviderHttp, ImagesAreTakenOutOfEachAnswerShape) {
    const std::string gif = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
    // Cuts the text at the first "=", so that the data link in the OpenRouter row checks base64
    // without padding.
    std::string unpadded = png_base64.substr(0, png_base64.find('='));
    struct Case {
        std::string image;
        json answer;
        std::optional<std::string> kind;  // none: an image
        std::string message;
    } cases[] = {
        {"gemini",
         {{"candidates", {{{"content", {{"parts", {{{"text", "first"}}, {{"inline_data", {{"data", png_base64}}}}}}}}}}}},
         std::nullopt, ""},
        {"gemini", {{"candidates", {{{"finishReason", "SAFETY"}}}}}, "declined",
         "Stand-in declined this prompt under its usage policies. Retrying the same prompt won’t help."},
        {"gemini", {{"promptFeedback", {{"blockReason", "OTHER"}}}}, "declined",
         "Stand-in declined this prompt under its usage policies. Retrying the same prompt won’t help."},
        {"gemini", {{"candidates", {{{"content", {{"parts", {{{"text", "no"}}}}}}}}}}, "provider_error",
         "Stand-in answered without an image."},
        {"openrouter",
         {{"choices", {{{"message", {{"images", {{{"image_url", {{"url", "data:image/png;base64," + unpadded}}}}}}}}}}}},
         std::nullopt, ""},
        {"openrouter",
         {{"choices", {{{"message", {{"images", {{{"image_url", {{"url", "http://127.0.0.1/x.png"}}}}}}}}}}}},
         "provider_error", "Stand-in sent an image link pellora won’t follow."},
        {"openrouter", {{"choices", {{{"finish_reason", "content_filter"}, {"message", json::object()}}}}}, "declined",
         "Stand-in declined this prompt under its usage policies. Retrying the same prompt won’t help."},
        {"openai", {{"data", {{{"b64_json", gif}}}}}, "provider_error",
         "Stand-in sent a file that isn’t a PNG, JPEG or WebP image."},
        {"openai", {{"data", {{{"b64_json", "not base64!"}}}}}, "provider_error",
         "Stand-in sent an image pellora can’t read."},
        {"openai", {{"data", {{{"url", "ftp://x"}}}}}, "provider_error",
         "Stand-in sent an image link pellora won’t follow."},
        {"openai", {{"data", json::array()}}, "provider_error", "Stand-in answered without an image."},
        {"openai", json::array(), "provider_error", "Stand-in answered without an image."},
    };
    for (const auto& c : cases) {
        auto image = image_from_answer("Stand-in", c.image, c.answer, never);
        if (!c.kind) {
            ASSERT_TRUE(image) << c.answer.dump() << ": " << image.error().message;
            EXPECT_EQ(image->extension, "png");
            continue;
        }
        ASSERT_FALSE(image) << c.answer.dump();
        EXPECT_EQ(image.error().kind, *c.kind);
        EXPECT_EQ(image.error().message, c.message);
        // image_from_answer isn't given an HTTP status, so its failures carry none.
        EXPECT_FALSE(image.error().status);
    }
}

TEST_F(ProviderHttp, KeysFollowRedirectsOnlyWithinTheOrigin) {
    auto other = pellora::testing::DevBackend::start();
    ASSERT_TRUE(other) << other.error();
    script(json::array({
        {{"path", "/openai/v1/images/generations"}, {"status", 307}, {"headers", {{"Location", "/openai/v2/images/generations"}}}},
        {{"path", "/openai/v2/images/generations"}, {"status", 308},
         {"headers", {{"Location", (*other)->url("/openai/v1/images/generations")}}}},
    }));
    // One call makes three requests: v1 on the first backend, v2 on the same backend through a
    // relative Location, then v1 on the other backend, which has no script and returns an image.
    auto image = provider_image_request(inputs("openai", "/openai/v1", "gpt-image-1"));
    ASSERT_TRUE(image) << image.error().message;

    json here = requests();
    ASSERT_EQ(here.size(), 2u);
    EXPECT_EQ(here[1]["headers"]["authorization"], "Bearer sk-test-secret") << "same origin: the key goes along";
    json there = (*other)->requests().value();
    ASSERT_EQ(there.size(), 1u);
    EXPECT_FALSE(there[0]["headers"].contains("authorization")) << "another port is another origin";
    EXPECT_EQ(there[0]["method"], "POST") << "307/308 keep the method and body";
    EXPECT_EQ(json::parse(there[0]["body"].get<std::string>())["prompt"], "a red door");

    // Clears the two requests logged so far, so that the count at the end covers the loop alone.
    ASSERT_TRUE(standin->reset());
    // With times -1 the redirect to itself doesn't run out, so the client's own limit has to end
    // the loop.
    script({{"method", "GET"}, {"path", "/loop"}, {"status", 302}, {"headers", {{"Location", "/loop"}}}, {"times", -1}});
    auto looped = provider_http_request(endpoint(), HttpMethod::Get, standin->url("/loop"), {}, nullptr, never);
    ASSERT_FALSE(looped);
    // Once five redirects have been followed, the next 302 is reported as the provider's answer,
    // not as a connection failure.
    EXPECT_EQ(looped.error().message, "Stand-in answered 302.");
    EXPECT_EQ(requests().size(), 6u) << "the first request and five redirects";
}

TEST(Origins, AreComparedWithDefaultPortsAndCaseNormalised) {
    EXPECT_EQ(normalized_origin("HTTPS://API.Example.com/v1"), "https://api.example.com:443");
    EXPECT_EQ(normalized_origin("http://127.0.0.1/x"), "http://127.0.0.1:80");
    EXPECT_EQ(normalized_origin("http://[::1]:8080/x"), "http://[::1]:8080");
    EXPECT_EQ(normalized_origin("https://user:pw@host/"), "") << "user info is no plain origin";
    EXPECT_EQ(normalized_origin("ftp://host/"), "");
}
