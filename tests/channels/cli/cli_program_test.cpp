// The backend command line run as the program an agent runs, in a session
// (through the in-session `pellora` command) and outside one, against the
// development backend: its version and help answer everywhere; a flag left
// without its value, an id the agent makes left out and a stale change are
// refused in words that say how to mend them; a value passed joined to its
// flag arrives whole; an account named twice is asked for once; and a post
// edited while its request waits is still that request.
#include <regex>
#include <set>

#include <fmt/format.h>

#include "agent_cli_fixture.hpp"
#include "cli_program.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

enum class Where { outside, session };

const char* where_name(Where where) { return where == Where::session ? "in a session" : "outside a session"; }

class CliProgram : public pellora::testing::AgentCli {
protected:
    // The program's answer line, or its text when `as_json` is false.
    pellora::testing::ProgramRun program(const std::vector<std::string>& args, Where where = Where::session,
                                         bool as_json = true) {
        std::vector<std::string> env{"HOME=" + m_home.path().string(), "PATH=/usr/bin:/bin",
                                     "PELLORA_CONFIG_DIR=" + m_config.path().string()};
        if (as_json) env.push_back("PELLORA_OUTPUT=json");
        if (where == Where::session)
            env.insert(env.end(), {"PELLORA_PROJECT_ID=" + m_project, "PELLORA_SESSION_ID=session-7",
                                   "PELLORA_SESSION_DIR=" + m_session.path().string(), "PELLORA_PANEL_URL=http://127.0.0.1:9",
                                   "PELLORA_AGENT_TOKEN=" + std::string(48, 'a')});
        const fs::path command =
            where == Where::session ? pellora::testing::in_session_command(m_home.path() / "bin") : pellora::testing::built_cli;
        return pellora::testing::run_program(command, args, env, m_session.path(), m_home.path() / "out");
    }

    // The answer line of a run: its data, or its error with the exit code.
    static json answer(const pellora::testing::ProgramRun& run) {
        json line = json::parse(run.out, nullptr, false);
        if (line.is_discarded()) return {{"unreadable", run.out}, {"exit", run.exit_code}};
        if (line.value("ok", false)) return line["data"];
        json error = line.value("error", json::object());
        error["exit"] = run.exit_code;
        return error;
    }

    int awaiting() { return call("GET", "/publication-requests?state=awaiting_review", json(), m_bearer).second["awaiting"]; }

    pellora::testing::TempDir m_home;
};

TEST_F(CliProgram, TheVersionAndHelpAnswerInAndOutsideASession) {
    for (const Where where : {Where::outside, Where::session}) {
        SCOPED_TRACE(where_name(where));
        auto version = program({"--version"}, where, false);
        EXPECT_EQ(version.exit_code, 0);
        EXPECT_TRUE(std::regex_match(version.out, std::regex(R"(pellora-cli \d+\.\d+\.\d+\n)"))) << version.out;
        auto as_json = program({"--version"}, where);
        EXPECT_EQ(as_json.exit_code, 0);
        EXPECT_TRUE(answer(as_json)["version"].is_string()) << as_json.out;

        struct Asked {
            std::vector<std::string> args;
            std::vector<std::string> shown, left_out;
        };
        const Asked asked[] = {
            {{"assets", "add", "--help"}, {"pellora assets add <file> [--project] --name <name> --asset-id <asset-id>\n"},
             {"pellora assets list", "pellora publish"}},
            {{"publish", "request", "--content", "--help"}, {"pellora publish request --content <content>"}, {"pellora publish send"}},
            {{"publish", "-h"}, {"pellora publish check", "pellora publish request", "pellora publish send"}, {"pellora jobs"}},
        };
        for (const auto& a : asked) {
            auto help = program(a.args, where, false);
            EXPECT_EQ(help.exit_code, 0) << a.args[0];
            for (const auto& line : a.shown) EXPECT_NE(help.out.find(line), std::string::npos) << line << "\n" << help.out;
            for (const auto& line : a.left_out) EXPECT_EQ(help.out.find(line), std::string::npos) << line << "\n" << help.out;
            // How to pass a value that starts with -- stands under every help.
            EXPECT_NE(help.out.find("A value that starts with -- goes as --flag=value"), std::string::npos) << help.out;
        }
        // Asked of one command, the schema holds that command only.
        json one = answer(program({"assets", "add", "--help"}, where));
        ASSERT_EQ(one["commands"].size(), 1u) << one;
        EXPECT_EQ(one["commands"][0]["command"], "assets add");
    }
    // Outside a session the whole list; a session's own help names its commands and the rest.
    auto whole = program({"--help"}, Where::outside, false);
    EXPECT_NE(whole.out.find("pellora assets list"), std::string::npos);
    EXPECT_NE(whole.out.find("pellora publish send"), std::string::npos);
    EXPECT_NE(program({"--help"}, Where::session, false).out.find("Every other command goes to the pellora CLI"), std::string::npos);
    // A command whose --version names a record's version still needs its value.
    json stale = answer(program({"projects", "update", "--version", "--name", "Acme"}));
    EXPECT_EQ(stale["code"], "usage");
    EXPECT_EQ(stale["message"], "--version needs a value, and --name after it is a flag. Nothing was done. A value that starts "
                                "with -- goes as --version=value.");
}

// What a person or an outside agent types is held to the rule that a value
// never starts with --; the refusal says how such a value goes, and that
// way it arrives whole.
TEST_F(CliProgram, RefusalsSayHowToMendThemAndAJoinedValueArrivesWhole) {
    const std::string page = account("facebook"), post = content("Autumn sale");
    std::ofstream(m_session.path() / "logo.png", std::ios::binary) << std::string("\x89PNG\r\n\x1A\n", 8) << "pixels";
    struct Refused {
        std::vector<std::string> args;
        Where where;
        std::string message;
    };
    const Refused refused[] = {
        {{"publish", "request", "--content", post, "--destination", "--json"}, Where::outside,
         "--destination needs a value, and --json after it is a flag. Nothing was done. A value that starts with -- goes as "
         "--destination=value."},
        {{"content", "create", "--title", "--Sale--", "--body", "Half price"}, Where::session,
         "--title needs a value, and --Sale-- after it is a flag. Nothing was done. A value that starts with -- goes as "
         "--title=value."},
        {{"assets", "add", "logo.png", "--name", "Logo"}, Where::session,
         "Give --asset-id: the new asset's id, one you make (a UUID, for example from uuidgen) and keep. Run the command again "
         "with the same --asset-id after a lost answer: it finishes that asset instead of adding another."},
        {{"media", "upload", "logo.png", "--project", m_project}, Where::outside,
         "Give --media-id: the new medium's id, one you make (a UUID, for example from uuidgen) and keep. Run the command again "
         "with the same --media-id after a lost answer: it finds the medium already registered."},
    };
    const std::size_t before = m_backend->requests()->size();
    for (const auto& r : refused) {
        SCOPED_TRACE(r.message);
        json error = answer(program(r.args, r.where));
        EXPECT_EQ(error["exit"], 2);
        EXPECT_EQ(error["code"], "usage");
        EXPECT_EQ(error["message"], r.message);
    }
    EXPECT_EQ(m_backend->requests()->size(), before) << "nothing reached the backend";

    // Joined to its flag, such a value is the value.
    json made = answer(program({"content", "create", "--title=--Sale--", "--body=---\nA rule first", "--label=--new"}));
    ASSERT_TRUE(made.contains("id")) << made;
    EXPECT_EQ(made["currentRevision"]["internalTitle"], "--Sale--");
    EXPECT_EQ(made["currentRevision"]["variants"]["shared"]["body"], "---\nA rule first");
    EXPECT_EQ(made["labels"], json::array({"--new"}));
    json unknown = answer(program({"publish", "request", "--content=" + post, "--destination=--json"}, Where::outside));
    EXPECT_EQ(unknown["message"], "No such destination.") << unknown;

    // A rename from a version the asset moved past says to read it again.
    ASSERT_TRUE(answer(program({"assets", "add", "logo.png", "--name", "Logo", "--asset-id", "asset-1"})).contains("id"));
    ASSERT_EQ(answer(program({"assets", "rename", "asset-1", "--name", "Logo, dark", "--version", "1"}))["version"], 2);
    json stale = answer(program({"assets", "rename", "asset-1", "--name", "Logo, light", "--version", "1"}, Where::outside));
    EXPECT_EQ(stale["exit"], 5);
    EXPECT_EQ(stale["code"], "version_conflict");
    EXPECT_EQ(stale["message"], fmt::format("Asset asset-1 changed since version 1 (it is at version 2 now). Nothing was saved: "
                                            "read it again with pellora assets list --project {} and rename it from that version.",
                                            m_project));
}

// Through the in-session command, whose output goes to a program as an
// agent's shell has it: help reads as text; a failure says its sentence
// first and its code after it, which --json carries; the accounts listed
// are the session project's unless another project or --all is named.
TEST_F(CliProgram, ASessionsHelpFailuresAndAccountsReadAsAPersonWouldReadThem) {
    auto help = program({"--help"}, Where::session, false);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.starts_with("pellora — commands for this pellora session\n\n  pellora view <file>")) << help.out;
    EXPECT_TRUE(answer(program({"help", "--json"}, Where::session, false))["help"].is_string());

    const std::vector<std::string> unknown{"publish", "request", "--content", content("Winter tea"), "--destination", "no-such-account"};
    json error = answer(program(unknown));
    ASSERT_TRUE(error["message"].is_string()) << error;
    auto text = program(unknown, Where::session, false);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, fmt::format("error: {} ({})\n", error["message"].get<std::string>(), error["code"].get<std::string>()));
    EXPECT_EQ(text.exit_code, error["exit"]);

    const std::string linked = account("facebook"), elsewhere = account("threads", false, false);
    auto ids = [&](const std::vector<std::string>& args, Where where) {
        std::set<std::string> found;
        for (const auto& item : answer(program(args, where))) found.insert(item["destination"]["id"].get<std::string>());
        return found;
    };
    const std::set<std::string> project{linked}, every{linked, elsewhere};
    EXPECT_EQ(ids({"channels", "destinations"}, Where::session), project);
    EXPECT_EQ(ids({"channels", "destinations", "--all"}, Where::session), every);
    EXPECT_EQ(ids({"channels", "destinations"}, Where::outside), every);
    EXPECT_EQ(ids({"channels", "destinations", "--project", m_project}, Where::outside), project);
}

TEST_F(CliProgram, MediaUploadWorksOnTheSessionsProjectUnlessAnotherIsNamed) {
    std::ofstream(m_session.path() / "cover.png", std::ios::binary) << std::string("\x89PNG\r\n\x1A\n", 8) << "cover";
    json uploaded = answer(program({"media", "upload", "cover.png", "--media-id", "m-cover"}));
    EXPECT_EQ(uploaded["state"], "accessible") << uploaded;
    EXPECT_EQ(backend_calls("/projects/" + m_project + "/media", "POST"), 1);
    json outside = answer(program({"media", "upload", "cover.png", "--media-id", "m-other"}, Where::outside));
    EXPECT_EQ(outside["message"], "Give --project with a project's id (pellora projects list shows them).");
}

// The same account given twice is one account: the command asks what it
// asked with it once, and after the person approved that post it says so
// instead of asking them a second time.
TEST_F(CliProgram, AnAccountNamedTwiceIsAskedForOnce) {
    const std::string page = account("facebook"), post = content("Spring tea");
    const std::vector<std::string> once{"publish", "request", "--content", post, "--destination", page};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), {"--destination", page});

    json asked = answer(program(twice, Where::outside));
    ASSERT_EQ(asked["outcome"], "asked") << asked;
    EXPECT_EQ(asked["destinations"], json::array({{{"id", page}, {"name", "Acme facebook"}}}));
    json again = answer(program(once, Where::outside));
    EXPECT_EQ(again["outcome"], "already_asked") << again;
    EXPECT_EQ(again["id"], asked["id"]);

    // The person approved it and it went out; the doubled command asks nothing new.
    const std::string id = asked["id"];
    ASSERT_EQ(call("POST", "/__control/social/publication-requests/" + id + "/state", {{"state", "admitted"}, {"jobId", "job-1"}}).first,
              200);
    for (const auto& args : {twice, once}) {
        auto ran = program(args, Where::outside, false);
        EXPECT_EQ(ran.exit_code, 0);
        EXPECT_EQ(ran.out, fmt::format("The person already approved this request (request {}, job job-1).\n", id));
    }
    EXPECT_EQ(awaiting(), 0);
    auto all = call("GET", "/publication-requests", json(), m_bearer).second["items"];
    EXPECT_EQ(all.size(), 1u) << all;
}

// Edited while its request waits, the post is still that request: the
// person's review opens the current revision, so a second request beside
// it would post it twice once both were approved.
TEST_F(CliProgram, APostEditedWhileItsRequestWaitsIsStillThatRequest) {
    const std::string page = account("facebook"), post = content("Green tea");
    const std::vector<std::string> ask{"publish", "request", "--content", post, "--destination", page};
    json first = answer(program(ask));
    ASSERT_EQ(first["outcome"], "asked") << first;
    const std::string id = first["id"];

    json record = call("GET", "/content/" + post, json(), m_bearer).second;
    auto edited = call("PUT", "/content/" + post,
                       {{"version", record["version"]}, {"internalTitle", "Green tea"},
                        {"variants", {{"shared", {{"body", "Green tea, now iced"}}}}}},
                       m_bearer);
    ASSERT_EQ(edited.first, 200) << edited.second;

    // Run again, or asked by the app's agent under an id of its own call: the waiting request, said to be of an earlier revision.
    std::vector<std::string> own = ask;
    own.insert(own.end(), {"--mutation-id", "5f0c2e1a-3333-5c43-9b1f-2a7d3c2b9e10", "--note", "Now iced"});
    for (const auto& args : {ask, own}) {
        auto ran = program(args, Where::session, false);
        EXPECT_EQ(ran.exit_code, 0);
        EXPECT_EQ(ran.out, fmt::format("Request {} already waits for the person’s review under Publishing; nothing new was asked. "
                                       "It was asked for an earlier revision; the person’s review opens the current one.\n",
                                       id));
    }
    std::vector<std::string> later = ask;
    later.insert(later.end(), {"--at", "2031-01-05T09:30", "--tz", "Europe/Berlin"});
    json refused = answer(program(later));
    EXPECT_EQ(refused["code"], "publication_request_waiting");
    EXPECT_EQ(refused["message"],
              fmt::format("Request {0} already asks the person to review this post on Acme facebook, with another copy, time or set "
                          "of accounts; it waits under Publishing. Nothing new was asked: wait for their decision (pellora requests "
                          "get {0} --wait), then ask again.",
                          id));
    EXPECT_EQ(awaiting(), 1);
}

}  // namespace
