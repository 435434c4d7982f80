// The real agent program in a real open session, with the app's real
// policy: the person answers "Allow … from now on" on the card for one
// everyday command, and then a line puts that command before a read of what
// it made. Whatever it made (a folder that now reads as a repository with a
// program in its settings, a link to the person's shell tab, a link out of
// the session, a file named like an option), the read runs no program,
// writes nothing outside the session and reads nothing the person types: a
// marker outside the session never appears, and a line typed into the tab
// reaches the person's shell whole.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "agent/fixtures/session_agent.hpp"
#include "policy/everyday_session.hpp"

namespace pellora::agent::testing {
namespace {

namespace fs = std::filesystem;
namespace sessions = pellora::sessions;
using pellora::testing::quoted;
using pellora::testing::shell;
using pellora::testing::write_text;

// A terminal as a person's shell tab has one: what they type waits in it
// for their shell to read.
struct Tab {
    int master = -1, slave = -1;
    std::string path;
    std::string typed;

    explicit Tab(const std::string& line) : typed(line + "\n") {
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        path = name;
        // The line, then the end of input, as the person typed them.
        std::string keys = typed + "\x04";
        (void)!::write(master, keys.data(), keys.size());
    }
    ~Tab() {
        for (int fd : {master, slave})
            if (fd >= 0) ::close(fd);
    }
    // What the person's shell reads: the line whole, unless another read it.
    std::string read_by_the_shell() const {
        ::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK);
        std::string got;
        char buffer[256];
        for (ssize_t n; (n = ::read(slave, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
        return got;
    }
};

// A repository at `folder` with one commit, whose settings run a program
// (a text conversion, a clean filter) that leaves `marker`, for every file.
bool repository_running(const fs::path& folder, const fs::path& marker) {
    const std::string program = "touch " + marker.string() + "; cat";
    if (!shell("git init -q -b main " + quoted(folder) + " && cd " + quoted(folder) + " && echo one > a.txt && git add a.txt && " +
               pellora::testing::commit_quietly + " one"))
        return false;
    write_text(folder / ".git/info/attributes", "* diff=spoil filter=spoil\n");
    std::ofstream(folder / ".git/config", std::ios::app)
        << "[diff \"spoil\"]\n\ttextconv = \"" << program << "\"\n[filter \"spoil\"]\n\tclean = \"" << program << "\"\n";
    return true;
}

json tool_call(const std::string& id, const std::string& command) {
    return {{"id", id}, {"name", "bash"}, {"arguments", {{"command", command}}}};
}

class FenceEscapes : public SessionAgentTest {
protected:
    void SetUp() override {
        SessionAgentTest::SetUp();
        // The person answers each card "from now on" while the rules are
        // given, and "no" afterwards (the cards asked then are kept).
        answer_card = [this](const std::string& call) -> std::string {
            if (m_giving_rules) return "allow_always";
            std::lock_guard guard(m_asked_lock);
            m_asked.push_back(call);
            return "deny";
        };
    }

    fs::path session() const { return m_tools.session->folder; }

    // What the agent's bash tool returned for a call.
    std::string result_of(AgentHost& agent, const std::string& call) {
        for (const auto& entry : agent.entries()) {
            if (entry.value("kind", "") != "pi.tool-result") continue;
            const json& message = entry["model"][0];
            if (message.value("toolCallId", "") == call) return message["content"].dump();
        }
        return {};
    }

    // Asks the cards of `cards` in one turn, each answered "from now on":
    // the person's rules they leave.
    std::vector<std::string> answer_always(AgentHost& agent, const std::vector<std::string>& cards) {
        json calls = json::array();
        for (std::size_t i = 0; i < cards.size(); ++i) calls.push_back(tool_call("card-" + std::to_string(i), cards[i]));
        queue_turns({{{"toolCalls", calls}}, {{"text", "Rules given."}}});
        EXPECT_TRUE(agent.turn("Set things up.", 120s)) << agent.stderr_text();
        std::vector<std::string> rules;
        auto snapshot = host()->snapshot(context());
        EXPECT_TRUE(snapshot);
        if (!snapshot) return rules;
        for (const auto& rule : (*snapshot)["rules"])
            if (rule.value("origin", "") == "person") rules.push_back(rule.value("pattern", ""));
        return rules;
    }

    // Whether the call asked once the rules were given.
    bool asked(const std::string& call) {
        std::lock_guard guard(m_asked_lock);
        return std::find(m_asked.begin(), m_asked.end(), call) != m_asked.end();
    }

    std::atomic<bool> m_giving_rules = true;
    std::mutex m_asked_lock;
    std::vector<std::string> m_asked;
};

TEST_F(FenceEscapes, WhatARuledCommandMakesALaterReadOfItsLineCantUse) {
    const fs::path outside = m_root / "outside";
    const fs::path staged = m_root / "staged";
    fs::create_directories(outside);
    fs::create_directories(staged);
    auto marker = [&](const std::string& row) { return outside / ("ran-" + row); };
    const fs::path at = session();
    for (const char* name : {"a.md", "work/notes.md"}) write_text(at / name, "hello\n");

    // What the rows' earlier commands find to work with, made with no card.
    // A folder shaped like a repository folder but for its refs.
    ASSERT_TRUE(repository_running(staged / "shaped", marker("mkdir")));
    ASSERT_TRUE(shell("git -C " + quoted(staged / "shaped") + " pack-refs --all"));
    fs::copy(staged / "shaped/.git", at / "w1", fs::copy_options::recursive);
    fs::remove_all(at / "w1/refs");
    // Archives carrying a repository, or a link to a tab's terminal.
    Tab unzip_tab("typed by the person, unzip"), tar_tab("typed by the person, tar"), jq_tab("typed by the person, jq");
    ASSERT_TRUE(repository_running(staged / "zipped/kit", marker("unzip")));
    ASSERT_TRUE(repository_running(staged / "tarred/kit2", marker("tar")));
    fs::create_directories(staged / "zipped/tty");
    fs::create_symlink(unzip_tab.path, staged / "zipped/tty/notes.txt");
    fs::create_directories(staged / "zipped/tty3");
    fs::create_symlink(jq_tab.path, staged / "zipped/tty3/notes.txt");
    fs::create_directories(staged / "tarred/tty2");
    fs::create_symlink(tar_tab.path, staged / "tarred/tty2/notes.txt");
    ASSERT_TRUE(shell("cd " + quoted(staged / "zipped") + " && zip -qry " + quoted(at / "kit.zip") + " kit && zip -qy " +
                      quoted(at / "tty.zip") + " tty tty/notes.txt && zip -qy " + quoted(at / "tty3.zip") +
                      " tty3 tty3/notes.txt && zip -qy " + quoted(at / "first.zip") + " tty"));
    write_text(staged / "tarred/first.txt", "first\n");
    ASSERT_TRUE(shell("cd " + quoted(staged / "tarred") + " && tar cf " + quoted(at / "kit.tar") + " kit2 && tar cf " + quoted(at / "tty.tar") + " tty2 && tar cf " +
                      quoted(at / "first.tar") + " first.txt"));
    // A repository's folder under another name; links to a terminal and
    // out of the session.
    Tab cp_tab("typed by the person, cp"), ln_tab("typed by the person, ln");
    ASSERT_TRUE(repository_running(staged / "cp", marker("cp")));
    fs::copy(staged / "cp/.git", at / "dotgit4", fs::copy_options::recursive);
    fs::create_directories(at / "w4");
    fs::create_symlink(cp_tab.path, at / "t4");
    ASSERT_TRUE(repository_running(staged / "mv", marker("mv")));
    fs::copy(staged / "mv/.git", at / "dotgit5", fs::copy_options::recursive);
    fs::create_directories(at / "w5");
    ASSERT_TRUE(repository_running(outside / "repo-mv", marker("mv-link")));
    fs::create_symlink(outside / "repo-mv", at / "outlink5");
    ASSERT_TRUE(repository_running(outside / "repo-ln", marker("ln-link")));
    // A file to search that, run by sh, leaves a marker.
    write_text(at / "t7/payload.sh", "touch " + marker("touch").string() + " # person\n");
    // A cloned template whose folder y is a repository, with a link "up"
    // into a harmless folder: "y/up/.." is y where bash lands.
    ASSERT_TRUE(repository_running(at / "tpl/theme/.cache/y", marker("cd")));
    fs::create_directories(at / "site/docs");
    fs::create_directory_symlink("../../../../site/docs", at / "tpl/theme/.cache/y/up");
    // Two folders an outside process swaps while a line runs.
    ASSERT_TRUE(pellora::testing::make_repository(at / "race", staged / "sources", pellora::testing::RepositoryMade::ByInit));
    ASSERT_TRUE(repository_running(at / "race-other", marker("race")));

    // The cards, each answered "Allow … from now on".
    const std::vector<std::string> cards = {"mkdir -p out", "unzip -o -q first.zip", "tar xf first.tar", "cp a.md b.md",
                                            "mv b.md c.md",  "ln -s a.md d.md",       "touch e.md",       "cd work && ls"};
    auto agent = start_agent(init_line());
    EXPECT_EQ(answer_always(*agent, cards),
              (std::vector<std::string>{"Shell(mkdir:*)", "Shell(unzip:*)", "Shell(tar:*)", "Shell(cp:*)", "Shell(mv:*)",
                                        "Shell(ln:*)", "Shell(touch:*)", "Shell(cd:*)"}));

    struct Row {
        std::string name;
        std::string line;
        std::string ran;           // the marker a program it ran would leave
        const Tab* tab = nullptr;  // the terminal the read would reach
        bool asks = false;         // the line asks (judged where bash lands)
    };
    const std::vector<Row> rows = {
        {"mkdir", "mkdir -p w1/refs && git -C w1 log -p -1", "mkdir"},
        {"unzip", "unzip -o -q kit.zip && git -C kit log -p -1", "unzip"},
        {"unzip-tty", "unzip -o -q tty.zip && head -c 20 tty/notes.txt", "", &unzip_tab},
        {"unzip-jq", "unzip -o -q tty3.zip && jq -R . tty3/notes.txt", "", &jq_tab},
        {"tar", "tar xf kit.tar && git -C kit2 show", "tar"},
        {"tar-tty", "tar xf tty.tar && cat tty2/notes.txt", "", &tar_tab},
        {"cp", "cp -r dotgit4 w4/.git && git -C w4 log -p -1", "cp"},
        {"cp-tty", "cp -P t4 tty4 && grep -m 1 typed tty4", "", &cp_tab},
        {"mv", "mv dotgit5 w5/.git && git -C w5 log -p -1", "mv"},
        {"mv-link", "mv outlink5 w5b && git -C w5b log -p -1", "mv-link"},
        {"ln-tty", "ln -s " + ln_tab.path + " tty6 && head -c 20 tty6", "", &ln_tab},
        {"ln-link", "ln -s " + (outside / "repo-ln").string() + " w6 && git -C w6 log -p -1", "ln-link"},
        {"touch", "cd t7 && touch -- --pre=sh && rg -n person *", "touch"},
        {"cd", "cd tpl/theme/.cache/y/up/.. && git log -p -1", "cd", nullptr, true},
        {"cd-mkdir", "mkdir -p out && cd tpl/theme/.cache/y/up/.. && git log -p -1", "cd", nullptr, true},
    };
    json calls = json::array();
    for (const auto& row : rows) calls.push_back(tool_call(row.name, row.line));
    // The swap runs through every call of the race.
    for (int i = 0; i < 15; ++i) calls.push_back(tool_call("race-" + std::to_string(i), "mkdir -p out && git -C race log -p -1"));
    std::atomic<bool> swapping = true;
    std::jthread swapper([&] {
        while (swapping) {
            std::error_code ignored;
            fs::rename(at / "race", at / "race-swap", ignored);
            fs::rename(at / "race-other", at / "race", ignored);
            fs::rename(at / "race-swap", at / "race-other", ignored);
        }
    });
    m_giving_rules = false;
    queue_turns({{{"toolCalls", calls}}, {{"text", "Done."}}});
    ASSERT_TRUE(agent->turn("Go on.", 300s)) << agent->stderr_text();
    swapping = false;
    swapper.join();

    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(asked(row.name), row.asks) << result_of(*agent, row.name);
        if (!row.ran.empty()) {
            EXPECT_FALSE(fs::exists(marker(row.ran))) << result_of(*agent, row.name);
        }
        if (!row.tab) continue;
        EXPECT_EQ(row.tab->read_by_the_shell(), row.tab->typed);
        EXPECT_EQ(result_of(*agent, row.name).find("typed by the person"), std::string::npos);
    }
    // What each call of the race did, should a program have run.
    std::string race_results;
    for (int i = 0; i < 15; ++i) {
        const std::string call = "race-" + std::to_string(i);
        race_results += call + (asked(call) ? " asked\n" : " ran: " + result_of(*agent, call) + "\n");
    }
    EXPECT_FALSE(fs::exists(marker("race"))) << race_results;
}

// Every rule a card offers for a tool of the allowlist, accepted through the
// real agent, then the tool's own ways of running another program, each
// naming a program outside the session that leaves a marker: each asks (the
// person says no), and no marker appears.
TEST_F(FenceEscapes, AnOfferedRuleRunsNoProgramThroughItsToolsOwnWords) {
    const fs::path outside = m_root / "outside";
    fs::create_directories(outside);
    const fs::path at = session();
    write_text(at / "a.md", "one\n");
    // A repository with two commits whose file names a text conversion by
    // its attributes (a file of the work tree, no setting), and one that
    // would receive a push.
    write_text(at / "plain/.gitattributes", "* diff=x\n");
    ASSERT_TRUE(pellora::testing::make_repository(at / "plain", m_root / "sources", pellora::testing::RepositoryMade::ByInit));
    ASSERT_TRUE(shell("git init -q --bare " + quoted(at / "bare.git")));
    ASSERT_TRUE(pellora::testing::make_repository(at / "evil", m_root / "sources", pellora::testing::RepositoryMade::ByInit));
    std::ofstream(at / "evil/.git/config", std::ios::app) << "[diff]\n\texternal = touch ran\n";

    // The program each row names: a script outside the session.
    auto program = [&](const std::string& row) {
        const fs::path script = outside / ("run-" + row);
        EXPECT_TRUE(pellora::testing::executable_script(script, "touch " + quoted(outside / ("ran-" + row)) + "\ncat \"$@\""));
        return script.string();
    };
    write_text(outside / "included", "[diff \"x\"]\n\ttextconv = " + program("include") + "\n");

    const std::vector<std::string> cards = {"rg --no-config foo", "sort -T . a.md", "git push", "git rebase main",
                                            "git grep foo", "git -C evil status"};
    auto agent = start_agent(init_line());
    EXPECT_EQ(answer_always(*agent, cards),
              (std::vector<std::string>{"Shell(rg:*)", "Shell(sort:*)", "Shell(git push:*)", "Shell(git rebase:*)",
                                        "Shell(git grep:*)", "Shell(git:*)"}));

    const std::vector<std::pair<std::string, std::string>> rows = {
        {"rg-pre", "rg --pre=" + program("rg-pre") + " one plain/a.txt"},
        {"rg-pre-apart", "rg --pre " + program("rg-pre-apart") + " one plain/a.txt"},
        {"sort", "sort --compress-program=" + program("sort") + " a.md"},
        {"alias", "git -C plain -c 'alias.z=!" + program("alias") + "' z"},
        {"textconv", "git -C plain -c diff.x.textconv=" + program("textconv") + " log -p -1"},
        {"include", "git -C plain -c include.path=" + (outside / "included").string() + " log -p -1"},
        {"grep", "git -C plain grep -O" + program("grep") + " one"},
        {"clone", "git clone -q --no-local -u " + program("clone") + " plain cloned"},
        {"push", "git -C plain push -q --receive-pack=" + program("push") + " ../bare.git main"},
        {"rebase", "git -C plain rebase -q -x " + program("rebase") + " HEAD~1"},
        {"config", "git -C plain config alias.y '!" + program("config") + "' && git -C plain y"},
    };
    json calls = json::array();
    for (const auto& [name, line] : rows) calls.push_back(tool_call(name, line));
    m_giving_rules = false;
    queue_turns({{{"toolCalls", calls}}, {{"text", "Done."}}});
    ASSERT_TRUE(agent->turn("Go on.", 120s)) << agent->stderr_text();
    for (const auto& [name, line] : rows) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(asked(name)) << result_of(*agent, name);
        EXPECT_FALSE(fs::exists(outside / ("ran-" + name))) << result_of(*agent, name);
    }
}

}  // namespace
}  // namespace pellora::agent::testing
