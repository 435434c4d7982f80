#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/random.hpp"
#include "panel/tools_fixture.hpp"
#include "platform/secret_store.hpp"
#include "providers/registry.hpp"
#include "scripted_server.hpp"
#include "terminals/terminals_fixture.hpp"

namespace pellora::testing {

inline std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (unsigned char c : bytes) {
        bits = bits << 8 | c;
        count += 8;
        while (count >= 6) out += alphabet[(bits >> (count -= 6)) & 63];
    }
    if (count > 0) out += alphabet[(bits << (6 - count)) & 63];
    while (out.size() % 4) out += '=';
    return out;
}

inline const std::string png_bytes = std::string("\x89PNG\r\n\x1a\n", 8) + "a small picture";
inline const std::string jpeg_bytes = std::string("\xFF\xD8\xFF\xE0", 4) + "a jpeg";
inline const std::string webp_bytes = std::string("RIFF\x10\0\0\0WEBP", 12) + "VP8 data";

// An answer of an images endpoint that carries these image bytes.
inline ScriptedServer::Answer image_answer(const std::string& bytes, std::chrono::milliseconds delay = {}) {
    return {200, {{"data", {{{"b64_json", base64(bytes)}}}}}, delay};
}

// An OpenAI-style provider filling the image role, its key in the real
// secret store under a service of the test's own, its address the stand-in's.
inline std::shared_ptr<providers::ProviderRegistry> image_registry(const std::filesystem::path& data_dir,
                                                                   const std::string& base_url,
                                                                   bool with_key = true) {
    auto store = platform::make_keychain_store("test.pellora.images." + core::random_hex(4));
    if (with_key) {
        EXPECT_TRUE(store->set("p-openai", "sk-test-key-1234"));
    }
    providers::Config config;
    providers::Record record;
    record.id = "p-openai";
    record.kind = "openai";
    record.name = "OpenAI";
    record.base_url = base_url;
    record.status = "untested";
    config.providers.push_back(record);
    config.roles["image"] = providers::Role{"p-openai", std::string("gpt-image-1"), std::nullopt};
    return std::make_shared<providers::ProviderRegistry>(data_dir / "providers.json", store, config);
}

// Polls the session's record until the view's job has ended and its thread
// has let go of the cancel table; answers the view then.
inline sessions::ViewMeta ended_view(sessions::OpenSession& session, const std::string& view_id,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    sessions::ViewMeta found;
    EXPECT_TRUE(wait_until(
        [&] {
            {
                std::lock_guard lock(session.running_view_jobs_lock);
                if (session.running_view_jobs.contains(view_id)) return false;
            }
            std::lock_guard lock(session.meta_lock);
            for (const auto& view : session.meta.views)
                if (view.id == view_id && view.job && view.job->state != "running") {
                    found = view;
                    return true;
                }
            return false;
        },
        limit))
        << "the job of " << view_id << " did not end";
    return found;
}

}  // namespace pellora::testing
