/*
 * Runs the sign-in listener on real loopback ports and talks to it in hand-written HTTP, so that
 * request lines, hosts and connection handling are exactly what each test wants. A request with
 * the right state must get a result page and reach the app as an event holding the full callback
 * address; others get an empty error answer. The later tests cover how a listener ends: by a stop
 * with its port, by a newer start, or by its lifetime running out. Starting one ends the previous
 * one, so these tests can't share the process with each other at the same time.
 */
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/signin/loopback_signin.hpp"
#include "platform/app_handle.hpp"
#include "testing/loopback/loopback_client.hpp"

using namespace pellora::app;
using namespace std::chrono_literals;

namespace {

// Collects what the listener reports. Calls may come from another thread than the test's, so both
// methods take the lock, and a test holds it too while it reads the fields.
class RecordingApp final : public pellora::platform::AppHandle {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard guard(lock);
        events.emplace_back(std::string(event), payload);
    }
    void bring_main_window_forward() override {
        std::lock_guard guard(lock);
        ++forwards;
    }
    std::mutex lock;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    int forwards = 0;
};

// Sends raw bytes and reads until the server closes the connection.
std::string send_raw(std::uint16_t port, const std::string& request) {
    pellora::testing::LoopbackClient client(port);
    if (!client.connected()) return "";
    client.send(request);
    return client.read_until({}, 5s);
}

// Connection: close makes the server hang up after its answer, which ends the read in send_raw
// without waiting out its 5 seconds.
std::string get(std::uint16_t port, const std::string& method, const std::string& target, const std::string& host) {
    return send_raw(port, method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
}

// Polls with a new connection about every 10 ms and takes the first failed connect as the sign
// that the port is closed. False means that connections still succeeded up to the limit.
bool closes_within(std::uint16_t port, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (!pellora::testing::LoopbackClient(port).connected()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace

TEST(LoopbackSignIn, AnswersOnlyTheCallbackWithItsState) {
    auto app = std::make_shared<RecordingApp>();
    auto port = start_loopback_listener("Ab-9_z", app);
    ASSERT_TRUE(port);
    std::string host = "127.0.0.1:" + std::to_string(*port);
    struct Case {
        const char* method;
        std::string target;
        std::string host;
        const char* status_line;
    };
    // Only a GET for exactly /callback with the state given once passes, wherever the state stands
    // in the query. The host is checked before the path: "/nowhere" under a host without the port
    // gets 421, not 404. The name localhost is refused too, even with the right port. The state
    // must match to the letter, so another case, an added %20 or a second copy fails.
    const Case cases[] = {
        {"GET", "/callback?state=Ab-9_z&code=c1", host, "HTTP/1.1 200 OK"},
        {"GET", "/callback?code=c1&state=Ab-9_z", host, "HTTP/1.1 200 OK"},
        {"GET", "/callback?state=Ab-9_z&code=c1", "localhost:" + std::to_string(*port), "HTTP/1.1 421"},
        {"GET", "/nowhere", "127.0.0.1", "HTTP/1.1 421"},
        {"GET", "/callback?state=Ab-9_z&state=Ab-9_z", host, "HTTP/1.1 404"},
        {"GET", "/callback?state=ab-9_z", host, "HTTP/1.1 404"},
        {"GET", "/callback?state=Ab-9_z%20", host, "HTTP/1.1 404"},
        {"GET", "/callback?code=c1", host, "HTTP/1.1 404"},
        {"GET", "/callback/?state=Ab-9_z", host, "HTTP/1.1 404"},
        {"GET", "/Callback?state=Ab-9_z", host, "HTTP/1.1 404"},
        {"HEAD", "/callback?state=Ab-9_z", host, "HTTP/1.1 404"},
        {"POST", "/callback?state=Ab-9_z", host, "HTTP/1.1 404"},
    };
    for (const auto& c : cases) {
        std::string answer = get(*port, c.method, c.target, c.host);
        EXPECT_TRUE(answer.starts_with(c.status_line)) << c.method << " " << c.target << "\n" << answer;
        if (!std::string_view(c.status_line).ends_with("OK")) {
            EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos) << answer;
        }
    }
    std::lock_guard guard(app->lock);
    // Of the twelve requests only the first two were accepted, so there are two events and the
    // window came forward twice; a refused request leaves no trace in the app.
    ASSERT_EQ(app->events.size(), 2u);
    EXPECT_EQ(app->events[0].first, "auth-loopback");
    EXPECT_EQ(app->events[0].second, "http://" + host + "/callback?state=Ab-9_z&code=c1");
    EXPECT_EQ(app->forwards, 2);
    stop_loopback_listener(*port);
}

TEST(LoopbackSignIn, ResultPagesCarryTheirHeadersAndVariant) {
    // Without an app there is nobody to tell, but the browser must still get its result page.
    auto port = start_loopback_listener("s1", nullptr);
    ASSERT_TRUE(port);
    std::string host = "127.0.0.1:" + std::to_string(*port);
    std::string done = get(*port, "GET", "/callback?state=s1&code=x", host);
    for (const char* header :
         {"Content-Type: text/html; charset=utf-8\r\n", "Cache-Control: no-store\r\n", "Referrer-Policy: no-referrer\r\n",
          "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; img-src data:; frame-ancestors "
          "'none'; base-uri 'none'; form-action 'none'\r\n"})
        EXPECT_NE(done.find(header), std::string::npos) << header;
    EXPECT_NE(done.find("<h1>Sign-in received</h1>"), std::string::npos);
    // The state is right here too; the error parameter alone turns the page into its failed
    // variant.
    std::string failed = get(*port, "GET", "/callback?state=s1&error=access_denied", host);
    EXPECT_NE(failed.find("<h1>Sign-in didn’t finish</h1>"), std::string::npos);
    EXPECT_NE(failed.find("class=\"failed\""), std::string::npos);
    stop_loopback_listener(*port);
}

TEST(LoopbackSignIn, KeepAliveConnectionsAreServedInTurn) {
    auto port = start_loopback_listener("k", nullptr);
    ASSERT_TRUE(port);
    std::string host = "127.0.0.1:" + std::to_string(*port);
    // Both requests go out in one write, so the second may already be in the server's buffer when
    // the first is answered. The 404 must not end the connection or lose what follows; the second
    // request's close then ends the read.
    std::string two = send_raw(*port, "GET /x HTTP/1.1\r\nHost: " + host + "\r\n\r\nGET /callback?state=k HTTP/1.1\r\nHost: " +
                                          host + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(two.starts_with("HTTP/1.1 404"));
    EXPECT_NE(two.find("HTTP/1.1 200 OK"), std::string::npos);
    stop_loopback_listener(*port);
}

TEST(LoopbackSignIn, AnswersTheCallbackWhileAClientReadsNothing) {
    auto app = std::make_shared<RecordingApp>();
    auto port = start_loopback_listener("r", app);
    ASSERT_TRUE(port);
    std::string host = "127.0.0.1:" + std::to_string(*port);
    // Pages asked for back to back and never read back up on the server.
    pellora::testing::LoopbackClient stuck(*port, 4096);
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "GET /callback?state=r HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    ASSERT_TRUE(stuck.send(many));
    // Gives the server time to work through the requests until its unread answers block it.
    std::this_thread::sleep_for(100ms);

    EXPECT_TRUE(get(*port, "GET", "/callback?state=r&code=c", host).starts_with("HTTP/1.1 200 OK"));
    {
        std::lock_guard guard(app->lock);
        bool relayed = false;
        // The stuck client's callbacks carry no code, so only the second client's request can
        // match this address.
        for (const auto& [name, payload] : app->events) relayed |= payload == "http://" + host + "/callback?state=r&code=c";
        EXPECT_TRUE(relayed);
    }
    stop_loopback_listener(*port);
    // The stuck client is still connected, and the stop must close the port in spite of it.
    EXPECT_TRUE(closes_within(*port, 1000ms));
}

TEST(LoopbackSignIn, StatesAreCheckedBeforeAnythingIsBound) {
    EXPECT_TRUE(is_valid_loopback_state(std::string(128, 'a')));
    // 128 characters is the longest state allowed, so 129 is one too many. The others are empty or
    // hold a dot, a space or a letter outside ASCII.
    for (const std::string& state : {std::string(), std::string(129, 'a'), std::string("a.b"), std::string("a b"),
                                     std::string("é")}) {
        auto port = start_loopback_listener(state, nullptr);
        ASSERT_FALSE(port) << state;
        EXPECT_EQ(port.error(), "invalid state");
    }
}

TEST(LoopbackSignIn, ANewStartEndsThePreviousListenerAndStopsMatchThePort) {
    auto first = start_loopback_listener("one", nullptr);
    // Started without stopping the first, whose port must then close by itself.
    auto second = start_loopback_listener("two", nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(closes_within(*first, 1000ms));
    stop_loopback_listener(*first);  // not the registered one: nothing happens
    std::string host = "127.0.0.1:" + std::to_string(*second);
    EXPECT_TRUE(get(*second, "GET", "/callback?state=two", host).starts_with("HTTP/1.1 200"));
    stop_loopback_listener(*second);
    EXPECT_TRUE(closes_within(*second, 1000ms));
}

TEST(LoopbackSignIn, EndsByItselfAtTheEndOfItsLifetime) {
    // No stop follows: after 300 ms the listener has to go by itself, and the 2 seconds below
    // leave room for a slow machine.
    auto port = start_loopback_listener("life", nullptr, 300ms);
    ASSERT_TRUE(port);
    EXPECT_TRUE(closes_within(*port, 2000ms));
}
