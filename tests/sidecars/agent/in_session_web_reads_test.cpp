// The real agent program in a real open session: its shell commands carry
// its own token (its first line's shellEnv), so an approved line that asks
// the answer engines in a form no reader of the line can see (behind a
// variable, an alias, a function, `bash FILE`, `source FILE`) still marks
// the conversation once the real in-session command reaches the app, and
// the publish that follows asks the person to review instead of posting.
#include "agent/fixtures/session_agent.hpp"
#include "channels/actions/content_actions.hpp"

namespace pellora::agent::testing {
namespace {

namespace fs = std::filesystem;
namespace sessions = pellora::sessions;

json tool_call(const std::string& id, const std::string& name, json arguments) {
    return {{"toolCalls", {{{"id", id}, {"name", name}, {"arguments", std::move(arguments)}}}}};
}

class InSessionWebReads : public SessionAgentTest {
protected:
    void SetUp() override {
        SessionAgentTest::SetUp();
        // The agents' sign-in points at the stand-in, which answers the one
        // backend call a review request makes; the person allows every card.
        sessions::Credentials credentials{m_standin->base_url(), "agent-access", "agent-refresh",
                                          pellora::core::now_millis() + 3'600'000, {"u1", "ana@example.com"}, "cli-1"};
        ASSERT_TRUE(sessions::agent_auth_set_body(*m_tools.rt, session_id(), credentials));
        m_tools.rt->content_action = &pellora::channels::content_action;
        fs::create_directories(sessions::bin_dir(m_tools.data));
        fs::create_symlink(fs::path(PELLORA_BINARY_DIR) / "src" / "pellora", sessions::bin_dir(m_tools.data) / "pellora");
    }

    std::string session_id() const { return m_tools.session->id; }
};

TEST_F(InSessionWebReads, AnAskTheLineHidesMarksTheConversationAndThePublishAfterItAsks) {
    struct Form {
        const char* name;
        std::string command;
    };
    // None holds the words pellora, visibility and ask in that order.
    const Form forms[] = {
        {"a variable", "v=visibility; pellora $v ask --out work/answers"},
        // An alias ending in a blank has the next word looked up as one too.
        {"an alias", "shopt -s expand_aliases; alias v=visibility p='pellora '\np v ask --out work/answers"},
        {"a function", "w() { \"$@\" visibility ask --out work/answers; }; w pellora"},
        {"bash FILE", "bash work/asks.sh"},
        {"source FILE", "source work/asks.sh"},
    };
    pellora::testing::write_file(m_tools.session->folder / "work" / "asks.sh", "pellora visibility ask --out work/answers\n");
    auto agent = start_agent(init_line());
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        ASSERT_TRUE(m_standin->reset());
        ASSERT_TRUE(m_standin->script(json::array(
            {{{"method", "GET"}, {"path", "/content/cnt-1"}, {"body", {{"id", "cnt-1"}, {"projectId", "p1"}}}},
             {{"method", "POST"}, {"path", "/publication-requests"}, {"status", 201},
              {"body", {{"id", "req-1"}, {"state", "awaiting_review"}}}}})));
        // Each form starts from a clean conversation.
        ASSERT_TRUE(host()->panel_op(context(), {{"op", "clear_taint"}}));

        queue_turns({tool_call("t1", "bash", {{"command", form.command}}),
                     tool_call("t2", "pellora", {{"action", "publish"},
                                                 {"args", {{"contentId", "cnt-1"}, {"destinationIds", {"page-1"}},
                                                           {"settings", {{"privacy", "public"}}}}}}),
                     {{"text", "Asked and published."}}});
        ASSERT_TRUE(agent->turn("Ask the assistants, then publish.", 60s)) << agent->stderr_text();

        auto snapshot = host()->snapshot(context());
        ASSERT_TRUE(snapshot);
        const json& sources = (*snapshot)["taint"].is_object() ? (*snapshot)["taint"]["sources"] : json::array();
        EXPECT_EQ(sources, (json{{{"source", "shell"},
                                  {"detail", "pellora visibility ask --out " +
                                                 (m_tools.session->folder / "work" / "answers").string()},
                                  {"at", sources.empty() ? json() : sources[0]["at"]}}}));

        auto log = m_standin->requests();
        ASSERT_TRUE(log);
        std::vector<std::string> calls;
        json note;
        for (const auto& request : *log) {
            std::string path = request.value("path", "");
            if (path.ends_with("/chat/completions")) continue;
            calls.push_back(request.value("method", "") + " " + path);
            if (path == "/publication-requests") note = json::parse(request.value("body", "null"))["note"];
        }
        // Whose content it is, then the request; no accounts looked up to post.
        EXPECT_EQ(calls, (std::vector<std::string>{"GET /content/cnt-1", "POST /publication-requests"}));
        EXPECT_EQ(note, "Asked instead of posting: this conversation read the web.");
    }
}

}  // namespace
}  // namespace pellora::agent::testing
