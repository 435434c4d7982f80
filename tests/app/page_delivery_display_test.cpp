#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "bridge_view.hpp"

namespace pellora::platform::desktop {
namespace {

// The page notes each event as it got it: bytes by length and hash (and the
// form they came in), text as it stands.
constexpr std::string_view page = R"(<!doctype html><script>
window.__got = [];
const fnv = (bytes) => { let h = 0x811c9dc5; for (const b of bytes) h = Math.imul(h ^ b, 0x01000193) >>> 0; return h; };
__PELLORA_IPC__.listen("pty", ({ payload }) => {
  const d = payload.data;
  const bytes = typeof d === "string" ? Uint8Array.fromBase64(d) : d;
  __got.push({ at: payload.at, form: typeof d === "string" ? "text" : "bytes", length: bytes.length, hash: fnv(bytes) });
});
__PELLORA_IPC__.listen("note", ({ payload }) => __got.push({ text: payload.text }));
</script>)";

std::uint32_t fnv(const std::string& bytes) {
    std::uint32_t hash = 0x811c9dc5;
    for (unsigned char byte : bytes) hash = (hash ^ byte) * 0x01000193;
    return hash;
}

std::string every_byte(std::size_t length) {
    std::string bytes(length, '\0');
    std::uint32_t state = 7;
    for (auto& byte : bytes) {
        state = state * 1103515245 + 12345;
        byte = static_cast<char>(state >> 16);
    }
    return bytes;
}

PageEvent pty(int at, std::string bytes) {
    return *page_event_with_bytes("pty", {{"at", at}}, std::move(bytes));
}

class PageDeliveryDisplay : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }
};

// Every batch reaches the page whole and in order, either way the app hands
// it over: bytes of every value, text that isn't ASCII, and a batch larger
// than the memory the app first shares with the web process, then one more
// after it.
TEST_P(PageDeliveryDisplay, BatchesReachThePageWholeAndInOrder) {
    const bool through_extension = GetParam();
    pellora::testing::BridgeView view(page, 2, through_extension ? PELLORA_WEB_EXTENSIONS_DIR : "");
    const std::vector<std::vector<PageEvent>> batches = {
        {pty(0, every_byte(256)), *page_event("note", {{"text", "déjà vu ✓ 😀 \"quoted\" \\ '"}}), pty(256, "")},
        {pty(256, every_byte(3 * 1024 * 1024 + 17))},
        {*page_event("note", {{"text", "after"}}), pty(3 * 1024 * 1024 + 273, every_byte(1000))},
    };
    nlohmann::json expected = nlohmann::json::array();
    const std::string form = through_extension ? "bytes" : "text";
    for (const auto& batch : batches) {
        view.hand_over(batch);
        for (const auto& event : batch) {
            auto entry = event.bytes ? nlohmann::json::parse(event.entry + "null}]")[1]
                                     : nlohmann::json::parse(event.entry)[1];
            if (event.bytes)
                expected.push_back({{"at", entry["at"]}, {"form", form}, {"length", event.bytes->size()}, {"hash", fnv(*event.bytes)}});
            else
                expected.push_back(entry);
        }
    }
    EXPECT_EQ(nlohmann::json::parse(view.page_json("window.__got")), expected);
}

INSTANTIATE_TEST_SUITE_P(BothWays, PageDeliveryDisplay, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ThroughTheExtension" : "ByDeliveryScript"; });

}  // namespace
}  // namespace pellora::platform::desktop
