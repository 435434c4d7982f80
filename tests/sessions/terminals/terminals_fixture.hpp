/*
 * Builds a temporary data folder with a live session runtime for terminal tests, and polls for
 * conditions that take time to come true. The constructor sets the environment and links the fake
 * programs before it creates the runtime, then presets the agent PATH and opens a session, which
 * needs both the runtime and the event sink. Tests can open further sessions on the same runtime
 * and read back what was emitted through the shared sink.
 */
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "fixture.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::testing {

// Polls until the condition holds or the time is up; answers the last test.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // One more test after the deadline, so a condition that came true since the check above
        // still counts.
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A data folder with one open session, a fake agent command line installed
// under the catalogue's program names, and the agent PATH pointing at it.
// HOME and XDG_* go to the temporary folder; test shells keep no history.
class TerminalWorld {
public:
    // The environment variables set here belong to the whole process and stay set after the world
    // is gone; the next world overwrites them.
    explicit TerminalWorld(std::string session_id = "s0123456789ab") {
        namespace fs = std::filesystem;
        home = dir.path() / "home";
        data = dir.path() / "data";
        fake_bin = dir.path() / "fakebin";
        fs::create_directories(home);
        fs::create_directories(fake_bin);
        ::setenv("HOME", home.c_str(), 1);
        for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
            ::setenv(name, (dir.path() / name).c_str(), 1);
        ::setenv("SHELL", "/bin/bash", 1);
        ::setenv("HISTFILE", "", 1);
        const fs::path fake = fs::path(PELLORA_SOURCE_DIR) / "testing" / "bin" / "fake-agent";
        for (const char* cmd : {"claude", "codex", "gemini", "opencode", "cursor-agent"})
            fs::create_symlink(fake, fake_bin / cmd);
        rt = sessions::SessionRuntime::create({data, events, std::nullopt, std::string("http://127.0.0.1:9")});
        {
            // With a PATH already stored, no login shell has to be probed; the login PATH test
            // clears it to get a probe.
            std::lock_guard lock(rt->agent_path_lock);
            rt->agent_path = fake_bin.string() + ":/usr/bin:/bin";
        }
        session = open_session(session_id);
    }

    std::shared_ptr<sessions::OpenSession> open_session(const std::string& id) {
        namespace fs = std::filesystem;
        fs::path folder = data / "sessions" / id;
        fs::create_directories(folder / ".pellora");
        fs::create_directories(folder / "work");
        sessions::SessionMeta meta;
        meta.id = id;
        meta.owner_user_id = "u1";
        meta.project_id = "p1";
        meta.project_name = "Brand";
        meta.name = "Session";
        meta.created_at = meta.last_opened_at = meta.last_active_at = core::now_millis();
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // method must return one.
        EXPECT_TRUE(sessions::write_session_json(folder, meta));
        // canonical() needs an existing folder, hence the create calls above. It also resolves
        // links, so compare paths with the session's folder, not with data.
        auto open = std::make_shared<sessions::OpenSession>(id, fs::canonical(folder), rt, events, meta,
                                                            sessions::ProjectInfo{"p1", "Brand"},
                                                            std::vector<std::string>{}, std::map<std::string, int>{});
        std::lock_guard lock(rt->open_sessions_lock);
        rt->open_sessions[id] = open;
        return open;
    }

    std::vector<nlohmann::json> events_named(std::string_view name) const {
        std::vector<nlohmann::json> out;
        for (const auto& [event, payload] : events->events())
            if (event == name) out.push_back(payload);
        return out;
    }

    // Declared first and so destroyed last, after the session, runtime and sink pointers have been
    // released.
    TempDir dir;
    std::filesystem::path home, data, fake_bin;
    std::shared_ptr<RecordingSink> events = std::make_shared<RecordingSink>();
    std::shared_ptr<sessions::SessionRuntime> rt;
    std::shared_ptr<sessions::OpenSession> session;
};

}  // namespace pellora::testing
