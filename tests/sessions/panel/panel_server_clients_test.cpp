// Clients that send slowly or hold connections open must not keep agents'
// commands, views or the session's close waiting.
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "panel/tools_fixture.hpp"
#include "testing/loopback/loopback_client.hpp"

using namespace std::chrono_literals;
using pellora::testing::http_request;
using pellora::testing::LoopbackClient;
using pellora::testing::raw_request;
using pellora::testing::ToolsWorld;

namespace {

// Connections that each hold a request head open, one byte at a time.
class SlowHeads {
public:
    // The request line goes out whole, but the blank line that ends a head never follows, so the
    // server keeps waiting on each connection.
    SlowHeads(std::uint16_t port, int count) {
        for (int i = 0; i < count; ++i) {
            m_clients.emplace_back(port);
            EXPECT_TRUE(m_clients.back().send("POST /api/panel HTTP/1.1\r\n"));
        }
        m_trickle = std::thread([this] {
            while (!m_done.load()) {
                // The bytes hold no line break, so they stretch one header line without ending it.
                // A failed send is ignored because the server may already have closed the
                // connection.
                for (auto& client : m_clients) (void)client.send("X");
                std::this_thread::sleep_for(100ms);
            }
        });
    }
    // The thread must be joined here: it still uses m_clients, and destroying a joinable
    // std::thread ends the program.
    ~SlowHeads() {
        m_done.store(true);
        m_trickle.join();
    }
    // The vector no longer grows once the thread runs, so references into it stay valid.
    std::vector<LoopbackClient>& clients() { return m_clients; }

private:
    std::vector<LoopbackClient> m_clients;
    std::atomic<bool> m_done{false};
    std::thread m_trickle;
};

TEST(PanelServerClients, SlowHeadsStopNoCommandOrView) {
    ToolsWorld w;
    pellora::testing::write_file(w.folder / "views" / "a.txt", "view");
    SlowHeads slow(w.port(), 12);
    auto answer = w.post({{"cmd", "session"}});
    EXPECT_EQ(answer.status, 200) << answer.head;
    auto base = w.session->panel_addresses().view_base;
    // Cutting at "/v/" drops the scheme, host and port, since a request line takes just the path.
    auto view = raw_request(w.port(), http_request("GET", base.substr(base.find("/v/")) + "views/a.txt", w.port()));
    EXPECT_EQ(view.status, 200);
    EXPECT_EQ(view.body, "view");
}

TEST(PanelServerClients, CloseReturnsWithSlowClientsAttached) {
    ToolsWorld w;
    SlowHeads slow(w.port(), 12);
    // And one that asked for a view file and reads nothing of it.
    std::string big(8 * 1024 * 1024, 'v');
    pellora::testing::write_file(w.folder / "work" / "big.bin", big);
    auto base = w.session->panel_addresses().view_base;
    LoopbackClient not_reading(w.port(), 4096);
    ASSERT_TRUE(not_reading.send(http_request("GET", base.substr(base.find("/v/")) + "work/big.bin", w.port())));
    // Gives the server time to begin the 8 MiB reply, so that the close meets it half sent.
    std::this_thread::sleep_for(200ms);

    auto closed = std::async(std::launch::async, [&] { w.close(); });
    ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
    for (auto& client : slow.clients()) EXPECT_TRUE(client.closed_by_server());
    // Fewer bytes than the file, even counting the head, show that the close cut the reply off.
    EXPECT_LT(not_reading.read_until({}).size(), big.size());
    EXPECT_TRUE(not_reading.closed_by_server(0ms));
}

}  // namespace
