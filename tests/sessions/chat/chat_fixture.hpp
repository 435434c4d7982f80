#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/memory_keychain_store.hpp"
#include "providers/registry.hpp"
#include "sessions/chat/chat_state.hpp"
#include "sessions/session_runtime.hpp"
#include "terminals/terminals_fixture.hpp"

namespace pellora::testing {

// The scripted pellora-agent behind a wrapper, as the app would start it:
// the app clears the agent's environment, so the wrapper sets the script and
// the log itself. The n-th start plays script.<n> when there is one, else
// `script`; the environment each start got is kept in env.<n>. The catalogue
// probe gets an empty catalogue without running the program.
class ScriptedAgent {
public:
    explicit ScriptedAgent(const std::filesystem::path& folder) : dir(folder / "agent") {
        std::filesystem::create_directories(dir);
        const std::string program = std::string(PELLORA_BINARY_DIR) + "/src/pellora-agent";
        write_file(wrapper(), "#!/bin/sh\n"
                              "[ \"$1\" = catalog ] && { echo '{\"t\":\"catalog\",\"providers\":[]}'; exit 0; }\n"
                              "d='" + dir.string() + "'\n"
                              "n=$(( $(cat \"$d/count\" 2>/dev/null || echo 0) + 1 )); echo $n > \"$d/count\"\n"
                              "env > \"$d/env.$n\"\n"
                              "s=\"$d/script.$n\"; [ -f \"$s\" ] || s=\"$d/script\"\n"
                              "PELLORA_AGENT_SCRIPT=\"$s\" PELLORA_AGENT_LOG=\"$d/log\" exec '" + program + "' \"$@\"\n");
        ::chmod(wrapper().c_str(), 0755);
        ::setenv("PELLORA_AGENT_SIDECAR", wrapper().c_str(), 1);
    }
    ~ScriptedAgent() { ::unsetenv("PELLORA_AGENT_SIDECAR"); }

    std::filesystem::path wrapper() const { return dir / "wrapper"; }
    // The script of every start, or of the n-th one.
    void script(const std::string& text, int start = 0) const {
        write_file(start ? dir / ("script." + std::to_string(start)) : dir / "script", text);
    }
    // The lines the agent received, parsed, of every start in order.
    std::vector<nlohmann::json> received() const {
        std::vector<nlohmann::json> lines;
        std::istringstream in(read_file(dir / "log"));
        for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line, nullptr, false));
        return lines;
    }
    std::vector<nlohmann::json> received(std::string_view kind, std::string_view op = {}) const {
        std::vector<nlohmann::json> out;
        for (auto& line : received())
            if (line.is_object() && line.value("t", "") == kind && (op.empty() || line.value("op", "") == op))
                out.push_back(line);
        return out;
    }
    int starts() const {
        std::string count = read_file(dir / "count");
        return count.empty() ? 0 : std::stoi(count);
    }
    std::string env_of(int start) const { return read_file(dir / ("env." + std::to_string(start))); }

    const std::filesystem::path dir;
};

// An open session with one built-in agent "a0000b1" and an OpenAI key set up,
// so the agent has a model to run.
class ChatWorld {
public:
    ChatWorld() : terminals(), agent(terminals.dir.path()) {
        auto store = platform::make_memory_keychain_store();
        providers::Config config;
        providers::Record record;
        record.id = "k1";
        record.kind = "openai";
        record.name = "My OpenAI";
        record.models = {"gpt-5"};
        record.added_at = 1;
        record.status = "ok";
        config.providers.push_back(record);
        rt()->providers = std::make_shared<providers::ProviderRegistry>(terminals.data / "providers.json", store, config);
        add_agent(agent_id);
    }

    std::shared_ptr<sessions::SessionRuntime> rt() { return terminals.rt; }
    std::shared_ptr<sessions::OpenSession> session() { return terminals.session; }

    void add_agent(const std::string& id) {
        std::lock_guard lock(session()->meta_lock);
        sessions::AgentMeta meta;
        meta.id = id;
        meta.kind = "pellora";
        meta.name = "pellora agent";
        session()->meta.agents.push_back(meta);
    }

    std::shared_ptr<sessions::ChatState> chat() {
        auto found = sessions::find_chat_agent(session(), agent_id);
        EXPECT_TRUE(found);
        return *found;
    }

    std::string state() {
        auto c = chat();
        std::lock_guard lock(c->lock);
        return std::string(sessions::agent_state_name(*c));
    }

    bool token_known(const std::string& token) {
        std::lock_guard lock(session()->agent_tokens_lock);
        return session()->agent_tokens.contains(token);
    }

    TerminalWorld terminals;
    ScriptedAgent agent;
    const std::string agent_id = "a0000b1";
};

}  // namespace pellora::testing
