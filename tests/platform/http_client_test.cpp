/*
 * Runs HttpClient against a scripted backend, and once against a bare listening socket, to fix
 * what a caller gets back. A test scripts its answers before it sends anything. The outcome is
 * either a response, whose body_end tells a complete body from one cut short by the caller's limit
 * or sink, or a failure that names the stage it happened in.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "platform/http/http_client.hpp"
#include "testing/backend/harness/dev_backend.hpp"

using namespace pellora::platform;
using pellora::testing::DevBackend;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// GoogleTest builds a new fixture for each test, so each starts a backend and a client of its own.
class HttpClientTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so tests may use the backend without
    // checking it.
    void SetUp() override {
        auto started = DevBackend::start();
        ASSERT_TRUE(started) << started.error();
        backend = std::move(*started);
    }
    void script(const json& answer) {
        auto done = backend->script(answer);
        ASSERT_TRUE(done) << done.error();
    }

    std::unique_ptr<DevBackend> backend;
    HttpClient client;
};

}  // namespace

TEST_F(HttpClientTest, GetReturnsStatusHeadersAndBody) {
    script({{"method", "GET"}, {"path", "/limits"}, {"status", 429}, {"headers", {{"Retry-After", "7"}}}, {"body", "slow down"}});
    std::string url = backend->url("/limits");
    auto got = client.send({.url = url});
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->status, 429);
    // The lookup ignores case: the header was scripted as "Retry-After".
    EXPECT_EQ(got->header("retry-after"), "7");
    EXPECT_EQ(got->body, "slow down");
    EXPECT_EQ(got->body_end, BodyEnd::Complete);
}

TEST_F(HttpClientTest, KeepsNoMoreThanTheLimit) {
    // Two answers for one path are used up in order, the x's by the first request and the y's by
    // the second.
    script(json::array({{{"method", "GET"}, {"path", "/a"}, {"body", std::string(1000, 'x')}},
                        {{"method", "GET"}, {"path", "/a"}, {"body", std::string(300000, 'y')}}}));
    std::string url = backend->url("/a");
    // A body exactly as long as the limit is complete; only more than that counts as cut.
    auto exact = client.send({.url = url, .body_limit = 1000});
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ(exact->body.size(), 1000u);
    EXPECT_EQ(exact->body_end, BodyEnd::Complete);

    // Going over the limit is no failure: the status and the first 1000 bytes are still returned.
    auto over = client.send({.url = url, .body_limit = 1000});
    ASSERT_TRUE(over) << over.error().message;
    EXPECT_EQ(over->status, 200);
    EXPECT_EQ(over->body, std::string(1000, 'y'));
    EXPECT_EQ(over->body_end, BodyEnd::Cut);
}

TEST_F(HttpClientTest, StreamedBodiesReachTheSinkAfterTheHeadAndCanBeStopped) {
    script(json::array({{{"method", "GET"}, {"path", "/big"}, {"body", std::string(300000, 'z')}},
                        {{"method", "GET"}, {"path", "/big"}, {"body", std::string(300000, 'z')}}}));
    std::string url = backend->url("/big");
    std::size_t seen = 0;
    HttpRequest all{.url = url};
    // A body may come in several chunks, so the sizes are added up; returning true asks for the
    // next.
    all.on_body = [&](const HttpResponse& head, std::string_view chunk) {
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.header("Content-Length"), "300000");
        seen += chunk.size();
        return true;
    };
    auto whole = client.send(all);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(seen, 300000u);
    EXPECT_TRUE(whole->body.empty());  // nothing kept besides what the sink took
    EXPECT_EQ(whole->body_end, BodyEnd::Complete);

    HttpRequest first_chunk{.url = url};
    // Returning false ends the transfer, which is reported as a cut body and not as an error.
    first_chunk.on_body = [](const HttpResponse&, std::string_view) { return false; };
    auto stopped = client.send(first_chunk);
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_EQ(stopped->body_end, BodyEnd::Cut);
}

TEST_F(HttpClientTest, ConnectionDroppedMidBodyIsABodyFailure) {
    // The connection ends after 100 of 5000 bytes. Unlike a cut the caller asked for, this must
    // fail, or a partial body would pass for a whole one.
    script({{"path", "/drop"}, {"body", std::string(5000, 'z')}, {"cutAfterBytes", 100}});
    std::string url = backend->url("/drop");
    auto got = client.send({.method = HttpMethod::Post, .url = url, .body = "{}"});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().stage, HttpFailureStage::Body);
    EXPECT_EQ(got.error().message, "unexpected end of file");
}

TEST_F(HttpClientTest, SeveralThreadsShareOneClient) {
    // With -1 as its count, one answer serves all 24 requests.
    script({{"path", "/echo"}, {"body", {{"ok", true}}}, {"times", -1}});
    std::string url = backend->url("/echo");
    constexpr int threads = 4, per_thread = 6;
    std::vector<std::thread> workers;
    std::atomic<int> answered{0};
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                // Each request gets a number of its own: thread 2 sends 12 to 17, and together the
                // threads send 0 to 23.
                std::string body = std::to_string(t * per_thread + i);
                auto got = client.send({.method = HttpMethod::Post, .url = url, .body = body});
                if (got && got->status == 200 && got->body == R"({"ok":true})") ++answered;
            }
        });
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(answered, threads * per_thread);

    auto log = backend->requests();
    ASSERT_TRUE(log) << log.error();
    // A set drops duplicates, so 24 entries mean that every body arrived and none was sent in
    // another's place.
    std::set<std::string> bodies;
    for (const auto& request : *log) bodies.insert(request["body"].get<std::string>());
    EXPECT_EQ(bodies.size(), static_cast<std::size_t>(threads * per_thread));
}

TEST(HttpClientWriteTimeout, UploadToAPeerThatNeverReadsEnds) {
    // Connections land in the backlog and are never read, so the socket
    // buffers fill and sending stalls.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one at bind; getsockname then reads it back
    // for the address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/upload";

    HttpClient client({.write_timeout = 300ms});
    // The 64 MiB are meant to exceed what the socket buffers of both ends take in; a small body
    // would be sent in full and never stall.
    std::string body(64 * 1024 * 1024, 'u');
    auto got = client.send({.method = HttpMethod::Post, .url = url, .body = body});
    ::close(listener);
    ASSERT_FALSE(got);
    // The kernel completes the connection without an accept, so the failure belongs to sending the
    // request and not to connecting.
    EXPECT_EQ(got.error().stage, HttpFailureStage::Request);
    EXPECT_EQ(got.error().message, "timed out sending the request");
}
