#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "providers/codex_status.hpp"
#include "providers/local_detect.hpp"

using namespace pellora::providers;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// A local model server on its fixed port, answering every GET with `status`.
class LocalServer {
public:
    LocalServer(int port, int status) {
        m_server.Get(".*", [status](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content("{}", "application/json");
        });
        m_bound = m_server.bind_to_port("127.0.0.1", port);
        if (m_bound) m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // A stop before the loop runs would be missed, and the join would wait forever.
        while (m_bound && !m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~LocalServer() {
        m_server.stop();
        if (m_thread.joinable()) m_thread.join();
    }
    [[nodiscard]] bool bound() const { return m_bound; }

private:
    httplib::Server m_server;
    bool m_bound = false;
    std::thread m_thread;
};

}  // namespace

TEST(LocalDetection, FindsWhatAnswersWithSuccessOnTheTwoPorts) {
    {
        LocalServer probe_ollama(11434, 200), probe_lmstudio(1234, 200);
        if (!probe_ollama.bound() || !probe_lmstudio.bound()) GTEST_SKIP() << "port 11434 or 1234 is taken";
    }
    EXPECT_EQ(detect_local_providers(false), (json{{"found", json::array()}}));
    {
        LocalServer ollama(11434, 200), lmstudio(1234, 200);
        ASSERT_TRUE(ollama.bound() && lmstudio.bound());
        EXPECT_EQ(detect_local_providers(true), (json{{"found", {"codex", "ollama", "lmstudio"}}}));
    }
    {
        // An error status is no server of ours.
        LocalServer ollama(11434, 500), lmstudio(1234, 200);
        ASSERT_TRUE(ollama.bound() && lmstudio.bound());
        EXPECT_EQ(detect_local_providers(false), (json{{"found", {"lmstudio"}}}));
    }
}

TEST(LocalDetection, AServerThatNeverAnswersCostsTheLimitOnly) {
    httplib::Server silent;
    std::atomic<bool> over = false;
    // Answers after a minute, or once the test is over.
    silent.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        const auto until = Clock::now() + std::chrono::seconds(60);
        while (!over.load() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        response.status = 200;
    });
    int port = silent.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { silent.listen_after_bind(); });
    while (!silent.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto started = Clock::now();
    EXPECT_FALSE(probe_local_server("http://127.0.0.1:" + std::to_string(port) + "/api/tags"));
    // It gave up at its own limit instead of waiting for the answer (a busy
    // machine may take a while past the limit itself).
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
    over = true;
    silent.stop();
    serving.join();
}

TEST(CodexStatus, SignedInWithItsLimitsOrSignedOutWithoutThem) {
    const std::filesystem::path codex = std::filesystem::path(PELLORA_SOURCE_DIR) / "testing/bin/codex";
    const std::string path = "/usr/bin:/bin";
    ::unsetenv("FAKE_CODEX_MODE");
    auto status = codex_status(codex, path, "codex-cli 0.99.0");
    EXPECT_EQ(json(status),
              json::parse(R"({"found":true,"path":")" + codex.string() +
                          R"(","version":"codex-cli 0.99.0","signedIn":true,"account":"chatgpt","plan":"plus",)"
                          R"("limits":{"usedPercent":12.5,"windowMins":300,"resetsAt":1900000000000},"error":null})"));
    // Key order is the answer's own.
    EXPECT_EQ(status.begin().key(), "found");

    ::setenv("FAKE_CODEX_MODE", "signed_out", 1);
    auto signed_out = codex_status(codex, path, std::nullopt);
    ::unsetenv("FAKE_CODEX_MODE");
    EXPECT_EQ(signed_out["signedIn"], false);
    EXPECT_TRUE(signed_out["limits"].is_null());
    EXPECT_TRUE(signed_out["error"].is_null());

    auto missing = codex_status(std::nullopt, path, std::nullopt);
    EXPECT_EQ(missing["found"], false);
    EXPECT_TRUE(missing["path"].is_null());
}

TEST(CodexStatus, ResetTimesInSecondsBecomeMilliseconds) {
    auto limits = [](const json& primary) { return codex_limits({{"rateLimits", {{"primary", primary}}}}); };
    EXPECT_EQ(limits({{"resetsAt", 1700000000}})["resetsAt"], 1700000000000ull);
    EXPECT_EQ(limits({{"resetsAt", 1700000000123ull}})["resetsAt"], 1700000000123ull);
    EXPECT_EQ(limits(json::object())["usedPercent"], 0);
    EXPECT_TRUE(limits({{"windowDurationMins", -5}})["windowMins"].is_null());
    EXPECT_TRUE(codex_limits({{"rateLimits", {{"primary", 3}}}}).is_null());
}
