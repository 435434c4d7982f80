/*
 * Runs a loopback HTTP server over real sockets and checks that clients which stall, trickle or
 * never read cannot tie it up. Each test sets the limits it cares about, starts a RunningServer
 * with them and connects LoopbackClient objects to its port. The worker threads answer through
 * answer(), and request() and answered() form the client's half of the exchange. Several checks
 * rest on real time, so the sleeps and limits have to keep their proportions.
 */
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include "platform/http/loopback_http_server.hpp"
#include "platform/http/loopback_listener.hpp"
#include "testing/loopback/loopback_client.hpp"

using namespace std::chrono_literals;
using pellora::platform::HttpAnswer;
using pellora::platform::HttpRequestHead;
using pellora::platform::HttpServerLimits;
using pellora::testing::LoopbackClient;

namespace {

namespace http = boost::beast::http;

constexpr std::size_t big_answer_size = 16 * 1024 * 1024;

// "/big" is answered with 16 MiB, anything else with "ok".
HttpAnswer answer(const HttpRequestHead& request) {
    HttpAnswer answer;
    answer.message = pellora::platform::HttpResponseMessage{http::status::ok, request.version()};
    answer.message.body() = request.target() == "/big" ? std::string(big_answer_size, 'x') : "ok";
    answer.message.keep_alive(request.keep_alive());
    // Has to follow the body assignment, because it derives Content-Length from the body's size.
    answer.message.prepare_payload();
    return answer;
}

std::string request(std::string_view target = "/") {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// Owns the server and the threads that run it. The threads capture `this`, so the object must stay
// at one address while they run.
class RunningServer {
public:
    explicit RunningServer(HttpServerLimits limits, std::size_t threads = 1) : m_server(answer, limits) {
        auto listener = pellora::platform::bind_loopback_listener();
        EXPECT_TRUE(listener);
        port = pellora::platform::bound_port(*listener).value_or(0);
        EXPECT_FALSE(m_server.listen(*listener));
        for (std::size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { m_server.run(); });
    }
    ~RunningServer() { stop(); }

    // Joins the workers between stop() and close_all(), so none of this object's threads is still
    // in run() when the connections are closed. The destructor calls this again after an explicit
    // stop; joinable() then skips the threads already joined.
    void stop() {
        m_server.stop();
        for (auto& thread : m_threads)
            if (thread.joinable()) thread.join();
        m_server.close_all();
    }

    std::uint16_t port = 0;

private:
    pellora::platform::LoopbackHttpServer m_server;
    std::vector<std::thread> m_threads;
};

// Matches the blank line together with the body, so text inside the head cannot pass for the
// answer. Suits only targets answered with "ok", not "/big".
bool answered(LoopbackClient& client, std::string_view target = "/") {
    return client.send(request(target)) && client.read_until("\r\n\r\nok").ends_with("\r\n\r\nok");
}

TEST(LoopbackHttpServer, SlowClientsHoldNoThread) {
    HttpServerLimits limits;
    limits.send_limit = 60s;
    // With a single worker, one client that blocked it would leave `good` unanswered.
    RunningServer server(limits, 1);
    // Heads that never end, and a client that asked for much and reads nothing.
    std::vector<LoopbackClient> holding;
    for (int i = 0; i < 8; ++i) {
        holding.emplace_back(server.port);
        ASSERT_TRUE(holding.back().send("GET / HTTP/1.1\r\nHo"));
    }
    holding.emplace_back(server.port, 4096);
    ASSERT_TRUE(holding.back().send(request("/big")));

    LoopbackClient good(server.port);
    EXPECT_TRUE(answered(good));
    EXPECT_TRUE(answered(good)) << "the connection is kept for the next request";
}

TEST(LoopbackHttpServer, TimeLimitsEndConnectionsThatHoldOn) {
    HttpServerLimits limits;
    limits.idle_timeout = 200ms;
    limits.head_deadline = 300ms;
    limits.send_limit = 300ms;
    RunningServer server(limits);

    LoopbackClient idle(server.port);
    EXPECT_TRUE(idle.closed_by_server());

    // One byte every 50 ms restarts no clock: the head as a whole is late.
    LoopbackClient trickling(server.port);
    const std::string head = "GET / HTTP/1.1\r\nX-Pad: " + std::string(400, 'a');
    bool cut = false;
    // Each 50 ms gap is well under the 200 ms idle timeout, while the 423 bytes would take about
    // 21 s, far past the 300 ms head deadline. The loop ends early once a send fails.
    for (std::size_t i = 0; i < head.size() && !cut; ++i) {
        cut = !trickling.send(std::string_view(head).substr(i, 1));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(cut);

    LoopbackClient not_reading(server.port, 4096);
    ASSERT_TRUE(not_reading.send(request("/big")));
    // Reads nothing for five times the send limit, since draining sooner would let the answer move
    // on.
    std::this_thread::sleep_for(1500ms);
    std::string got = not_reading.read_until({});
    // `got` may include the head as well, so a total below the body size alone proves the answer
    // was cut short.
    EXPECT_LT(got.size(), big_answer_size) << "the answer was given up";
    EXPECT_TRUE(not_reading.closed_by_server(0ms));
}

TEST(LoopbackHttpServer, AFullServerClosesTheConnectionIdleLongest) {
    HttpServerLimits limits;
    limits.max_connections = 2;
    RunningServer server(limits);
    LoopbackClient first(server.port), second(server.port);
    ASSERT_TRUE(answered(first));
    ASSERT_TRUE(answered(second));
    // Last use now runs second, first; with two places, the third client must displace `second`,
    // and `first` must still be answered.
    ASSERT_TRUE(answered(first));  // now `second` has been idle longest

    LoopbackClient third(server.port);
    EXPECT_TRUE(answered(third));
    EXPECT_TRUE(second.closed_by_server());
    EXPECT_TRUE(answered(first));
}

TEST(LoopbackHttpServer, StopsWithoutWaitingForClients) {
    HttpServerLimits limits;
    // Far longer than the 10 s wait below, so no time limit can end these connections in stop()'s
    // place.
    limits.idle_timeout = limits.head_deadline = limits.send_limit = 600s;
    auto server = std::make_unique<RunningServer>(limits, 4);
    std::vector<LoopbackClient> holding;
    for (int i = 0; i < 6; ++i) {
        holding.emplace_back(server->port);
        ASSERT_TRUE(holding.back().send("GET / HTTP/1.1\r\nHo"));
    }
    holding.emplace_back(server->port, 4096);
    ASSERT_TRUE(holding.back().send(request("/big")));
    // Sends nothing at all, which adds a silent connection to the unfinished heads and the unread
    // answer.
    holding.emplace_back(server->port);

    auto stopped = std::async(std::launch::async, [&] { server->stop(); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    for (auto& client : holding) EXPECT_TRUE(client.closed_by_server());
    EXPECT_FALSE(LoopbackClient(server->port).connected());
}

}  // namespace
