/*
 * Gives each test its own runtime on temporary folders and short helpers that start an ask, read
 * its status and wait for its end. An account request emitted by the code under test reaches the
 * sink, whose deliver callback gets a status and body from answer and hands them back under the
 * request's reqId. Tests steer this by changing settings, save_status or the scenario before a
 * call, and read saves and payloads after it. The agent is chosen through an environment variable,
 * which the whole process shares, so teardown clears it and then waits for workers to end.
 */
#pragma once

// An open session of project p1 (website acme.example) whose person chose
// ChatGPT and Claude, with OpenAI and Anthropic keys, the scripted agent in
// place of pellora-agent for ask jobs, and an interface stand-in that
// answers the account bridge.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/memory_keychain_store.hpp"
#include "providers/registry.hpp"
#include "sessions/runtime/stored_proposals.hpp"
#include "sessions/session_runtime.hpp"
#include "visibility/account_bridge.hpp"
#include "visibility/asks/ask_start.hpp"
#include "visibility/asks/ask_status.hpp"
#include "visibility/visibility_config.hpp"
#include "visibility_fixture.hpp"

namespace pellora::testing {

// Records every event; answers visibility://account requests with `settings`
// and `save` on the emitting thread.
class AccountSink final : public platform::EventSink {
public:
    // Until both callbacks are set, requests are recorded but get no reply. emit reads them
    // without the lock, so set them before anything can emit.
    std::function<std::pair<std::uint16_t, nlohmann::json>(const nlohmann::json&)> answer;
    std::function<void(const nlohmann::json&)> deliver;

    void emit(std::string_view event, const nlohmann::json& payload) override {
        {
            // The lock covers the recording alone. Delivering under it would deadlock if handling
            // the reply emitted another event on this thread, since std::mutex is not recursive.
            std::lock_guard lock(m_lock);
            m_events.emplace_back(std::string(event), payload);
        }
        if (event == "visibility://account" && answer && deliver) deliver(payload);
    }
    std::vector<nlohmann::json> payloads(std::string_view event) const {
        // Returns copies in the order of emission, so a test can go through them while a worker is
        // still emitting.
        std::lock_guard lock(m_lock);
        std::vector<nlohmann::json> out;
        for (const auto& [name, payload] : m_events)
            if (name == event) out.push_back(payload);
        return out;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<std::string, nlohmann::json>> m_events;
};

// Two questions for the two assistants chosen in SetUp make the 4 answers the flow tests expect;
// version 3 comes back as settingsVersion in the kept ask.
inline nlohmann::json two_questions(std::uint64_t version = 3) {
    return {{"version", version},
            {"questions",
             {{{"id", "q00000001"}, {"text", "Which cloud tool is best for teams?"}},
              {{"id", "q00000002"}, {"text", "What is the cheapest cloud tool?"}}}},
            {"names", {"Acme Cloud"}},
            {"competitors", {"Rival"}}};
}

struct AskWorld : ::testing::Test {
    // Members are destroyed in reverse order, so the fixture lets go of its session and runtime
    // before the TempDir objects go.
    TempDir data, folders, programs;
    std::shared_ptr<AccountSink> sink = std::make_shared<AccountSink>();
    std::shared_ptr<sessions::SessionRuntime> rt =
        sessions::SessionRuntime::create({data.path(), sink, std::nullopt, std::nullopt});
    std::shared_ptr<sessions::OpenSession> session;
    // Read afresh at each settings request, so a change made during a test applies from the next
    // request on.
    nlohmann::json settings = two_questions();
    std::vector<nlohmann::json> saves;  // the bodies of save calls
    // With 201 visibility_save reports a created check; with 200 it reports one already saved.
    std::uint16_t save_status = 201;

    void SetUp() override {
        ::setenv("PELLORA_ACCOUNT_DEADLINE_MS", "2000", 1);
        use_scenario("ask-complete");
        // Every op other than "settings" is taken for a save. The check id in the reply is fixed,
        // so the status alone tells a new check from a repeated one.
        sink->answer = [this](const nlohmann::json& request) -> std::pair<std::uint16_t, nlohmann::json> {
            if (request["op"] == "settings") return {200, settings};
            saves.push_back(request["body"]);
            return {save_status, {{"id", "0190a0b0-c0d0-7e00-8000-000000000001"}}};
        };
        // The runtime was given the sink and the sink stores this callback, so a shared_ptr
        // captured here would form a cycle that keeps the runtime alive.
        std::weak_ptr<sessions::SessionRuntime> weak = rt;
        sink->deliver = [this, weak](const nlohmann::json& request) {
            auto runtime = weak.lock();
            auto [status, body] = sink->answer(request);
            (void)visibility::deliver_account_reply(*runtime, request["reqId"].get<std::string>(), {status, body});
        };

        providers::Config config;
        // Writing out std::pair for the first element settles the list's type, which the second
        // pair of braces then follows.
        for (auto [id, kind] : {std::pair{"openai", "openai"}, {"anthropic", "anthropic"}}) {
            providers::Record record;
            record.id = id;
            record.kind = kind;
            record.name = kind;
            record.added_at = 5;
            record.key_at = 5;
            record.status = "ok";
            config.providers.push_back(record);
        }
        rt->providers = std::make_shared<providers::ProviderRegistry>(
            data.path() / "providers.json", std::make_shared<platform::MemoryKeychainStore>(), config);
        choose({"chatgpt", "claude"});
        session = open_session("s000000000001", "https://acme.example");
    }
    // Waits at most 100 times 50 ms, about 5 s, and then goes on even if an ask is still listed.
    void TearDown() override {
        ::unsetenv("PELLORA_ACCOUNT_DEADLINE_MS");
        ::unsetenv("PELLORA_AGENT_SIDECAR");
        for (auto& [id, open] : rt->open_sessions) open->closing = true;
        // Workers still running end once their session is closing.
        for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    bool running() {
        // Looks at by_project because records keeps finished asks too, for status and replay.
        std::lock_guard lock(rt->running_asks.lock);
        return !rt->running_asks.by_project.empty();
    }

    void choose(std::vector<std::string> assistants) {
        visibility::Config config;
        config.project_id = "p1";
        config.assistants = std::move(assistants);
        // ASSERT returns from this helper alone; the caller carries on with the failure recorded.
        ASSERT_TRUE(visibility::save_visibility_config(data.path(), "p1", config).has_value());
    }

    // Every session opened here belongs to p1 and user-1, which lets a second one test conflicts
    // within the same project.
    std::shared_ptr<sessions::OpenSession> open_session(const std::string& id, const std::string& website) {
        sessions::SessionMeta meta;
        meta.id = id;
        meta.project_id = "p1";
        meta.owner_user_id = "user-1";
        // canonical resolves symlinks in the temporary path, so the folder matches other resolved
        // paths when compared.
        std::filesystem::path folder = std::filesystem::canonical(folders.path()) / id;
        std::filesystem::create_directories(folder / ".pellora");
        auto open = std::make_shared<sessions::OpenSession>(meta.id, folder, rt, sink, meta,
                                                            sessions::ProjectInfo{"p1", "Acme", "", "", "", website},
                                                            std::vector<std::string>{}, std::map<std::string, int>{});
        rt->open_sessions[meta.id] = open;
        return open;
    }

    // pellora-agent playing the scenario for ask and draft jobs, itself for
    // anything else (its catalogue).
    void use_scenario(const std::string& scenario) {
        std::filesystem::path script =
            std::filesystem::path(PELLORA_SOURCE_DIR) / "sidecars/agent/script/scenarios" / (scenario + ".script");
        // A scenario in the source tree wins over one written by a test, so a name given to
        // write_scenario must not exist there.
        if (!std::filesystem::exists(script)) script = programs.path() / (scenario + ".script");
        std::filesystem::path wrapper = programs.path() / ("agent-" + scenario);
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it is run. Its first argument decides: ask and draft get the scenario, anything
        // else falls through to the last line. exec replaces the shell, so the process that was
        // started becomes the agent itself. The paths stand in single quotes and must not contain
        // one.
        std::ofstream(wrapper) << "#!/bin/sh\nagent='" << (std::filesystem::path(PELLORA_BINARY_DIR) / "src/pellora-agent").string()
                               << "'\ncase \"$1\" in ask|draft) PELLORA_AGENT_SCRIPT='" << script.string()
                               << "' exec \"$agent\" \"$@\";; esac\nexec \"$agent\" \"$@\"\n";
        ::chmod(wrapper.c_str(), 0755);
        ::setenv("PELLORA_AGENT_SIDECAR", wrapper.c_str(), 1);
    }
    void write_scenario(const std::string& name, const std::string& text) {
        write_file(programs.path() / (name + ".script"), text);
        use_scenario(name);
    }

    nlohmann::json ask(const std::string& out, const std::shared_ptr<sessions::OpenSession>& who = nullptr,
                       const std::string& agent = "a1") {
        return visibility::visibility_ask(who ? who : session, agent, nlohmann::json{{"out", out}}).body;
    }
    nlohmann::json status(const std::string& ask_id, const std::shared_ptr<sessions::OpenSession>& who = nullptr) {
        return visibility::visibility_ask_status(who ? *who : *session, nlohmann::json{{"ask", ask_id}}).body;
    }
    // The ask's status once it is no longer running (at most about 20 s).
    nlohmann::json settled(const std::string& ask_id) {
        // If time runs out, the last status is returned even when it says "running", so the
        // caller's check fails instead of hanging. An error reply has no data; the lookup then
        // creates a null state, which ends the wait at once.
        for (int i = 0; i < 400; ++i) {
            auto answer = status(ask_id);
            if (answer["data"]["state"] != "running") return answer["data"];
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return status(ask_id)["data"];
    }
    std::filesystem::path visibility_folder() { return *sessions::visibility_dir(data.path(), "p1"); }
};

}  // namespace pellora::testing
