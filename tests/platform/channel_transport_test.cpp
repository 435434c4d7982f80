/*
 * Posts JSON through a transport to a scripted local backend and checks both ends of the exchange:
 * what the caller gets back and what the backend logged. The fixture starts a new backend for each
 * test; a test scripts an answer for a path, posts to that path, and may then read the log. A
 * result with a value means an HTTP answer came, whatever its status, while a refused token, bytes
 * that are not UTF-8 or a failed connection give an error text. Bare sockets play the peers that
 * refuse or stay silent.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/http/channel_transport.hpp"
#include "testing/backend/harness/dev_backend.hpp"

using namespace pellora::platform;
using pellora::testing::DevBackend;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A loopback socket that takes connections into its backlog and never reads
// or answers them; closed, its port refuses connections.
class SilentListener {
public:
    SilentListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 8);
        // The address was bound with port 0, which lets the kernel choose a free port, so the
        // number has to be read back before url() can name it.
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { close(); }
    // Resetting the descriptor to -1 lets the destructor run after an explicit close without
    // closing a number that may since belong to something else. The port is kept, so url() still
    // names it afterwards.
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path); }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    // A null value removes the variable. The old value is copied first, because the pointer from
    // getenv may not survive the change.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        // Undone newest first, so a name set twice ends at its first value: with A changed to B
        // and then C, the saved values are A and B, and A is put back last.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

class ChannelTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = DevBackend::start();
        ASSERT_TRUE(started) << started.error();
        backend = std::move(*started);
    }

    // A failed assertion here leaves only this helper: the failure is recorded, but the calling
    // test goes on.
    void script(const json& answer) {
        auto done = backend->script(answer);
        ASSERT_TRUE(done) << done.error();
    }
    // An unreadable log counts as a failure and then yields an empty array, so a check for an
    // empty log cannot pass the test by mistake.
    json requests() {
        auto log = backend->requests();
        EXPECT_TRUE(log) << log.error();
        return log ? *log : json::array();
    }

    // Each call wraps a new HttpClient, so a test can choose its own time-outs without touching
    // another transport.
    static std::shared_ptr<ChannelTransport> transport(HttpClientConfig config = {}) {
        return make_post_json_bearer(std::make_shared<HttpClient>(config));
    }

    std::unique_ptr<DevBackend> backend;
};

}  // namespace

TEST_F(ChannelTransportTest, EveryStatusIsAnAnswerWithItsJsonOrNull) {
    struct Case {
        const char* name;
        json scripted;  // the answer's fields for the control interface
        std::uint16_t status;
        json body;
    } cases[] = {
        {"ok", {{"status", 200}, {"body", {{"ok", true}, {"ids", {1, 2}}}}}, 200, {{"ok", true}, {"ids", {1, 2}}}},
        {"no content", {{"status", 204}}, 204, nullptr},
        {"redirect not followed",
         {{"status", 302}, {"headers", {{"Location", "/elsewhere"}}}, {"body", {{"moved", true}}}},
         302,
         {{"moved", true}}},
        {"unauthorized", {{"status", 401}, {"body", {{"error", "unauthorized"}}}}, 401, {{"error", "unauthorized"}}},
        {"server error", {{"status", 500}, {"body", {{"error", "internal"}}}}, 500, {{"error", "internal"}}},
        {"html", {{"status", 502}, {"body", "<html><body>Bad gateway</body></html>"}}, 502, nullptr},
        {"one scalar with white space around",
         {{"status", 200}, {"body", " \n 42 \r\n\t"}, {"headers", {{"Content-Type", "application/json"}}}},
         200,
         42},
        {"a value followed by more", {{"status", 200}, {"body", "{\"a\":1} {\"b\":2}"}}, 200, nullptr},
        {"empty with a status that usually has a body", {{"status", 200}, {"body", ""}}, 200, nullptr},
        {"a key repeated in a nested object",
         {{"status", 200}, {"body", R"({"grant":{"accessToken":"a","expiresAt":1,"accessToken":"b"}})"}},
         200,
         nullptr},
        {"one key in sibling objects and at two depths",
         {{"status", 200}, {"body", R"([{"a":1},{"a":{"a":2}}])"}},
         200,
         json::parse(R"([{"a":1},{"a":{"a":2}}])")},
    };
    // One channel serves all the cases, so an error status or an unparsable body must also leave
    // it usable for the next post.
    auto channel = transport();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json answer = c.scripted;
        // The path is added here so that the table holds only what differs between cases.
        answer["path"] = "/social/call";
        script(answer);
        auto got = channel->post(backend->url("/social/call"), "token-1", json::object());
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->status, c.status);
        EXPECT_EQ(got->body, c.body);
    }
    // The redirect's target was never asked for.
    for (const auto& request : requests()) EXPECT_EQ(request["path"], "/social/call");
}

TEST_F(ChannelTransportTest, SendsBearerJsonHeadersAndCompactBody) {
    script({{"path", "/social/refresh"}, {"body", {{"ok", true}}}});
    json body = {{"channel", "tiktok:1"}, {"list", {1, 2.5, "é"}}, {"nested", {{"a", nullptr}}}};
    auto got = transport()->post(backend->url("/social/refresh?x=1%202"), "abc.DEF-123", body);
    ASSERT_TRUE(got) << got.error();

    auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    const auto& sent = log[0];
    EXPECT_EQ(sent["method"], "POST");
    // The query must arrive as written: decoding %20 or escaping its percent sign again would
    // change the target.
    EXPECT_EQ(sent["target"], "/social/refresh?x=1%202");
    EXPECT_EQ(sent["headers"]["authorization"], "Bearer abc.DEF-123");
    EXPECT_EQ(sent["headers"]["accept"], "application/json");
    EXPECT_EQ(sent["headers"]["content-type"], "application/json");
    // An Expect header would announce that the client waits for an interim reply before it sends
    // the body.
    EXPECT_FALSE(sent["headers"].contains("expect"));
    // Exact text can be compared because the JSON library writes object keys in sorted order,
    // without white space, and leaves é as UTF-8 instead of an escape.
    EXPECT_EQ(sent["body"], R"({"channel":"tiktok:1","list":[1,2.5,"é"],"nested":{"a":null}})");
}

TEST_F(ChannelTransportTest, TokenWithLineBreakIsRefusedBeforeSending) {
    // The line break would end the Authorization header and turn the rest of the token into a
    // header of its own. The empty log shows that the refusal came before any request went out.
    auto got = transport()->post(backend->url("/social/call"), "abc\r\nX-Injected: 1", json::object());
    ASSERT_FALSE(got);
    EXPECT_TRUE(requests().empty());
}

TEST_F(ChannelTransportTest, BodyPastTheCapIsCutAndReadAsNull) {
    // Valid JSON of 9 MiB: only its first 8 MiB are read, so it no longer parses.
    std::string big = "[\"" + std::string(9 * 1024 * 1024, 'a') + "\"]";
    // The same size with a two-byte character across the cut: still an
    // answer, not bad data.
    std::string straddling = "[\"" + std::string(channel_answer_limit - 3, 'a') + "é" +
                             std::string(1024 * 1024, 'b') + "\"]";
    // Guards the arithmetic above: two opening bytes and limit - 3 letters fill limit - 1 bytes,
    // so the first byte of é is the last one kept and its second byte, 0xA9, is cut off.
    ASSERT_EQ(static_cast<unsigned char>(straddling[channel_answer_limit - 1]), 0xC3);
    script(json::array({{{"path", "/big"}, {"body", big}, {"headers", {{"Content-Type", "application/json"}}}},
                        {{"path", "/big"}, {"body", straddling}}}));
    auto channel = transport();
    for (int i = 0; i < 2; ++i) {
        auto got = channel->post(backend->url("/big"), "t", json::object());
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->status, 200);
        EXPECT_TRUE(got->body.is_null());
    }
}

TEST_F(ChannelTransportTest, BodyThatIsNotUtf8IsInvalidData) {
    // Base64 carries the body because a JSON string cannot hold a lone 0xFF byte. Unlike the HTML
    // case, which is valid text and becomes null, this one fails the whole call.
    script({{"path", "/bytes"}, {"bodyBase64", "eyJhIjoi/yJ9"}});  // {"a":"\xff"}
    auto got = transport()->post(backend->url("/bytes"), "t", json::object());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "invalid data");
}

TEST_F(ChannelTransportTest, ProxyVariablesAreIgnored) {
    SilentListener dead;
    std::string proxy = dead.url("");
    dead.close();  // nothing listens there any more
    ScopedEnv env;
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        env.set(name, proxy.c_str());
    // An inherited exception list could name the loopback host and bypass the proxy, and the test
    // would then pass without proving anything.
    env.set("NO_PROXY", nullptr);
    env.set("no_proxy", nullptr);

    script({{"path", "/social/call"}, {"body", {{"ok", true}}}});
    auto got = transport()->post(backend->url("/social/call"), "t", json::object());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->body, json({{"ok", true}}));
    ASSERT_EQ(requests().size(), 1u);
}

TEST_F(ChannelTransportTest, TransportFailuresAreTexts) {
    HttpClientConfig quick{.read_timeout = 300ms};

    // Refused: nothing listens on the port.
    SilentListener closed;
    std::string refused_url = closed.url("/x");
    closed.close();
    auto refused = transport(quick)->post(refused_url, "t", json::object());
    ASSERT_FALSE(refused);
    // Leaving out the first letter accepts both "Connect" and "connect".
    EXPECT_NE(refused.error().find("onnect"), std::string::npos) << refused.error();

    // Accepted but never answered: the read time-out ends the wait.
    SilentListener silent;
    // The kernel completes the handshake from the backlog without an accept, so connecting
    // succeeds and only the wait for an answer can fail.
    auto unanswered = transport(quick)->post(silent.url("/x"), "t", json::object());
    ASSERT_FALSE(unanswered);
    EXPECT_FALSE(unanswered.error().empty());

    // The head came, then the body stalled.
    script({{"path", "/stall"}, {"body", {{"a", "long enough"}}}, {"cutAfterBytes", 4}, {"stallMs", 30000}});
    // Four bytes of the body arrive and the backend then stalls for 30 seconds, far past the 300
    // ms read time-out. A status already received does not make an incomplete body an answer.
    auto stalled = transport(quick)->post(backend->url("/stall"), "t", json::object());
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error(), "timed out");
}
