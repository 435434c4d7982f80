// The agents' side of channels through the real pieces: the panel's
// channels.credentials, and the built-in agent's backend actions running the
// in-session `pellora` link, which hands on to pellora-cli, against the
// development backend.
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <fmt/format.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include "channel_fixture.hpp"
#include "channels/actions/backend_cli.hpp"
#include "channels/actions/content_actions.hpp"
#include "channels/channel_call.hpp"
#include "channels/channel_store.hpp"
#include "link_swapper.hpp"
#include "panel/tools_fixture.hpp"
#include "sessions/agent_credentials.hpp"
#include "sessions/panel/action_tokens.hpp"
#include "sessions/panel/tool_actions.hpp"
#include "sessions/policy/policy_host.hpp"
#include "sessions/terminals/agent_env.hpp"

namespace fs = std::filesystem;
namespace channels = pellora::channels;
namespace core = pellora::core;
namespace pt = pellora::testing;
namespace sessions = pellora::sessions;
using nlohmann::json;
using pt::connection;
using pt::shared_backend;

namespace {

// A policy that says the conversation read the web, and otherwise answers
// as a session without a policy of its own.
class TaintedPolicy final : public sessions::PolicyHost {
public:
    // Decisions go to the plain host unchanged, so a test that swaps this policy in changes
    // nothing but the taint that snapshot reports.
    sessions::PolicyVerdict decide(const sessions::PolicyContext& c, const sessions::Decide& r) override {
        return m_plain.decide(c, r);
    }
    json wait(const sessions::PolicyContext& c, std::string_view id) override { return m_plain.wait(c, id); }
    void withdraw_approval(const sessions::PolicyContext& c, std::string_view id) override { m_plain.withdraw_approval(c, id); }
    core::CommandResult<json> panel_op(const sessions::PolicyContext& c, const json& op) override {
        return m_plain.panel_op(c, op);
    }
    // The one answer that isn't forwarded. The actions turn the source web_fetch into the words
    // "this conversation read the web", which the tests look for in notes and refusals.
    std::optional<json> snapshot(const sessions::PolicyContext&) override {
        return json{{"taint", {{"source", "web_fetch"}}}};
    }
    std::optional<std::string> gate_panel_command(const sessions::OpenSession& s, std::string_view agent,
                                                  const json& request) override {
        return m_plain.gate_panel_command(s, agent, request);
    }
    bool report_taint(const sessions::PolicyContext& c, const json& report) override { return m_plain.report_taint(c, report); }
    void note_agent_ended(const sessions::PolicyContext& c) override { m_plain.note_agent_ended(c); }
    void report_shell_read(const sessions::OpenSession& s, std::string_view agent, std::string detail) override {
        m_plain.report_shell_read(s, agent, std::move(detail));
    }

private:
    sessions::FallbackPolicyHost m_plain;
};

// The agent id that AgentWorld registers and that call uses unless told otherwise. It also goes
// into mutation ids and publication requests.
const std::string builtin = "b1";

// An open session of a signed-in person whose agents have a sign-in of their
// own, the app's channel tokens in memory and the real command line at the
// data folder's `pellora` link.
struct AgentWorld {
    pt::ToolsWorld tools;
    pt::BackendPerson person;
    pt::ChannelWorld channel_world{shared_backend().base_url()};

    explicit AgentWorld(const std::string& email) : person(pt::sign_in_person(email)) {
        auto& session = *tools.session;
        {
            // The signed-in person becomes the owner and the built-in agent joins the session's
            // list. Both are part of the metadata, which is changed under its lock.
            std::lock_guard lock(session.meta_lock);
            session.meta.owner_user_id = person.user_id;
            session.meta.agents.push_back({.id = builtin, .kind = "pellora", .name = "pellora"});
        }
        const json& cli = person.cli_sign_in;
        // The backend gives a lifetime in seconds and the credentials hold a moment in
        // milliseconds: an expiresIn of 3600 adds 3,600,000 to the present time.
        sessions::Credentials credentials{shared_backend().base_url(), cli["accessToken"], cli["refreshToken"],
                                          core::now_millis() + cli["expiresIn"].get<std::uint64_t>() * 1000,
                                          {cli["user"]["id"], cli["user"]["email"]}, cli["session"]["id"]};
        EXPECT_TRUE(sessions::agent_auth_set_body(*tools.rt, session.id, credentials));
        tools.rt->channels = channel_world.state;
        // The runtime reaches the content actions through this pointer, so it has to be set before
        // the first call.
        tools.rt->content_action = &channels::content_action;
        fs::create_directories(sessions::bin_dir(tools.data));
        // The link leads to the binary of this build, so the actions run the real program. The
        // last test takes the link away.
        fs::create_symlink(fs::path(PELLORA_BINARY_DIR) / "src" / "pellora", sessions::bin_dir(tools.data) / "pellora");
    }

    // The token is made from the id, "TOKEN-OF-fb" for fb, so an answer shows which connection it
    // came from. A failed assertion leaves only this method, not the test.
    void put(const std::string& id, const std::string& provider) {
        ASSERT_TRUE(channels::save_connection(*channel_world.state, person.user_id, id,
                                              connection(provider, "TOKEN-OF-" + id, "R", std::nullopt)));
    }

    // Runs the action in this process as the given agent, without the panel's HTTP server;
    // credentials_with is the way through the server.
    json call(const json& request, std::string_view agent = builtin) {
        return sessions::run_tool_action(tools.session, agent, request);
    }

    // The panel as an agent reaches it, with this token.
    json credentials_with(const std::string& token, json body) {
        // The command is set last, so a body can't replace it. The HTTP status is added to the
        // parsed answer, which lets a test check both in one value.
        body["cmd"] = "channels.credentials";
        auto answer = pt::raw_request(
            tools.port(), pt::http_request("POST", "/api/panel", tools.port(),
                                                {{"Authorization", "Bearer " + token}}, body.dump()));
        json parsed = json::parse(answer.body, nullptr, false);
        parsed["httpStatus"] = answer.status;
        return parsed;
    }
};

// The requests of that method whose path starts so, from the `from`-th on.
std::vector<json> requests_to(const std::string& method, const std::string& path_start, std::size_t from = 0) {
    // Paths match by their start, so "/projects/p1/content" also finds longer paths below it.
    // `from` is a position in the whole log, not among the matches: take the log's size before a
    // call and pass it here to see only what that call sent.
    std::vector<json> found;
    const auto log = shared_backend().requests();
    for (std::size_t i = from; i < log->size(); ++i)
        if (const json& request = (*log)[i];
            request["method"] == method && request["path"].get<std::string>().starts_with(path_start))
            found.push_back(request);
    return found;
}

// A request without a body reads as JSON null, and a body that isn't JSON gives a discarded value
// in place of an exception.
json body_of(const json& request) { return json::parse(request.value("body", "null"), nullptr, false); }

// A content item of the person's in that project, as the backend keeps it.
std::string content_in(const pt::BackendPerson& person, const std::string& project) {
    // Sent with the person's own bearer token, so the item is theirs. An answer without an id
    // gives an empty string. The request lands in the log too, so make content before noting the
    // log's size.
    json made = pt::post_json(shared_backend().url("/projects/" + project + "/content"),
                              {{"internalTitle", "Launch in " + project}, {"variants", {{"shared", {{"body", "Hi"}}}}}},
                              person.bearer);
    return made.value("id", "");
}

// The stream is a temporary and closes at the end of the statement, so the bytes are written
// before the next line runs. The view carries its length, which keeps zero bytes.
void write_bytes(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class AgentActionsTest : public ::testing::Test {
protected:
    // The backend is shared by all tests, and many count requests from the start of its log, so it
    // has to start empty. A failure here skips the test body.
    void SetUp() override { ASSERT_TRUE(shared_backend().reset()); }
};

json make_connection(const std::string& user_id, const std::string& id, const std::string& provider,
                     json destinations) {
    // Goes through the backend's control path, with no sign-in. The answer carries the attemptId
    // that the publish test needs for its handoff.
    return pt::post_json(shared_backend().url("/__control/social/connections"),
                              {{"userId", user_id}, {"id", id}, {"provider", provider}, {"destinations", destinations}});
}

}  // namespace

// Three tokens meet the same endpoint: the terminal agent's gets channel tokens, the one in the
// built-in agent's processes is refused, and one issued for a single action works until it is
// revoked.
TEST_F(AgentActionsTest, ChannelCredentialsGoToTerminalAgentsAndToOneActionOfTheBuiltInAgent) {
    AgentWorld w("panel@pellora.test");
    w.put("fb", "facebook");
    w.put("yt", "youtube");
    w.put("tt", "tiktok");

    // All three connections are stored, yet only the Facebook token is handed out. The other two
    // are listed as missing and also as refused, so the caller can tell a refusal from a
    // connection that isn't there.
    json answer = w.credentials_with(w.tools.token, {{"connections", {"fb", "yt", "tt"}}});
    ASSERT_EQ(answer["httpStatus"], 200) << answer;
    EXPECT_EQ(answer["data"], json::parse(R"({"credentials":{"connections":{"fb":{"accessToken":"TOKEN-OF-fb","expiresAt":null}},
        "destinations":{}},"missing":{"connections":["yt","tt"],"destinations":[]},"refused":{"connections":["yt","tt"]}})"));

    // A negative life, a fraction and a string where a list belongs are each a bad request; none
    // is rounded or ignored.
    for (json bad : {json{{"minLifeMs", -1}}, json{{"minLifeMs", 1.5}}, json{{"connections", "abc"}}})
        EXPECT_EQ(w.credentials_with(w.tools.token, bad)["httpStatus"], 400) << bad;

    // The built-in agent's own token (its shell commands carry it) gets nothing.
    const std::string process_token = "builtin-process-token-0123456789abcdef0123456789";
    {
        // The map leads from a token to its agent, so the panel knows this token as the built-in
        // agent's. That is why the answer is 403, while a revoked token below gets 401.
        std::lock_guard lock(w.tools.session->agent_tokens_lock);
        w.tools.session->agent_tokens[process_token] = builtin;
    }
    answer = w.credentials_with(process_token, {{"connections", {"fb"}}});
    EXPECT_EQ(answer["httpStatus"], 403);
    EXPECT_EQ(answer["error"]["code"], "not_allowed");
    EXPECT_EQ(answer["error"]["message"], "Publish with the pellora tool’s publish action, so the person’s review rules apply.");

    const std::string action_token = sessions::issue_action_token(*w.tools.session, builtin);
    answer = w.credentials_with(action_token, {{"connections", {"fb"}}});
    EXPECT_EQ(answer["httpStatus"], 200);
    EXPECT_EQ(answer["data"]["credentials"]["connections"]["fb"]["accessToken"], "TOKEN-OF-fb");
    // After this the token is unknown, so the same caller that just got 200 gets 401.
    sessions::revoke_action_token(*w.tools.session, action_token);
    EXPECT_EQ(w.credentials_with(action_token, {})["httpStatus"], 401);

    // A sign-in to the same backend on another port is another server.
    auto other = w.person.cli_sign_in;
    // Cuts at the last colon and puts port 1 there, so host:8080 becomes host:1. The first colon
    // would be the one after the scheme.
    std::string base = shared_backend().base_url();
    sessions::Credentials elsewhere{base.substr(0, base.rfind(':')) + ":1", other["accessToken"], other["refreshToken"],
                                    core::now_millis() + 600'000, {other["user"]["id"], ""}, other["session"]["id"]};
    // Replaces the session's agent sign-in. The terminal token is the one that worked above, so
    // the refusal comes from the changed server alone.
    ASSERT_TRUE(sessions::agent_auth_set_body(*w.tools.rt, w.tools.session->id, elsewhere));
    answer = w.credentials_with(w.tools.token, {{"connections", {"fb"}}});
    EXPECT_EQ(answer["httpStatus"], 403);
    EXPECT_EQ(answer["error"]["code"], "channel_origin_mismatch");

}

// One save makes a registration and an upload for each file and then one draft. Each step carries
// an id worked out from the call, which lets a repeat find what the first run made.
TEST_F(AgentActionsTest, SaveUploadsEachFileOnceThenCreatesTheDraftAndRepeatsNothing) {
    AgentWorld w("save@pellora.test");
    const fs::path folder = w.tools.session->folder;
    write_bytes(folder / "work" / "cover.png", std::string("\x89PNG\r\n\x1A\n", 8) + "pixels");
    // The length is given because the text starts with zero bytes; read as a C string it would be
    // empty.
    write_bytes(folder / "work" / "clip.mp4", std::string("\0\0\0\x18", 4) + "ftypisom....");
    // The spaces round the title and type must be trimmed, while the body's leading dash must not
    // be taken for a flag. One file is named relative to the session folder and one by its full
    // path.
    json request = {{"action", "save"},
                    {"callId", "call-7"},
                    {"args", {{"title", "  Spring launch "}, {"body", "-starts with a dash"}, {"type", " post "},
                              {"labels", {"spring", "launch"}}, {"media", {"work/cover.png", folder / "work" / "clip.mp4"}}}}};
    json reply = w.call(request);
    ASSERT_EQ(reply["status"], 200) << reply;
    const std::string content_id = reply["body"]["data"]["content"]["id"];
    EXPECT_EQ(reply["body"]["data"]["saved"], (json{{"contentId", content_id}, {"title", "Spring launch"}}));

    const std::string session_id = w.tools.session->id;
    auto registrations = requests_to("POST", "/projects/p1/media");
    ASSERT_EQ(registrations.size(), 2u);
    // The id is built from session, agent, call and step: the first file of call-7 has the step
    // "save/media/0", and the draft below has "save". The same call gives the same ids again.
    EXPECT_EQ(body_of(registrations[0])["id"], channels::mutation_id(session_id, builtin, "call-7", "save/media/0"));
    EXPECT_EQ(body_of(registrations[1])["mimeType"], "video/mp4");
    // One upload for each of the two registrations.
    EXPECT_EQ(requests_to("PUT", "/media/").size(), 2u);
    auto created = requests_to("POST", "/projects/p1/content");
    ASSERT_EQ(created.size(), 1u);
    json sent = body_of(created[0]);
    EXPECT_EQ(sent["internalTitle"], "Spring launch");
    EXPECT_EQ(sent["variants"]["shared"]["body"], "-starts with a dash");
    EXPECT_EQ(sent["labels"], (json{"spring", "launch"}));
    EXPECT_EQ(sent["mutationId"], channels::mutation_id(session_id, builtin, "call-7", "save"));

    // The same call again makes nothing new.
    reply = w.call(request);
    ASSERT_EQ(reply["status"], 200) << reply;
    EXPECT_EQ(reply["body"]["data"]["content"]["id"], content_id);
    // The limit of 10 leaves room for a second item, so finding one shows that the repeat made no
    // duplicate.
    json listed = w.call({{"action", "content_list"}, {"args", {{"limit", 10}}}});
    EXPECT_EQ(listed["body"]["data"]["items"].size(), 1u) << listed;
    // No token of the agents' sign-in reaches the agent.
    EXPECT_EQ(reply.dump().find(w.person.cli_sign_in["accessToken"].get<std::string>()), std::string::npos);
}

TEST_F(AgentActionsTest, MediaOutsideTheSessionRunNothing) {
    AgentWorld w("outside@pellora.test");
    pt::TempDir elsewhere;
    // A real PNG signature, so the refusal can only be about where the file lies and not about its
    // type.
    write_bytes(elsewhere.path() / "secret.png", std::string("\x89PNG\r\n\x1A\n", 8));
    fs::create_symlink(elsewhere.path() / "secret.png", w.tools.session->folder / "work" / "link.png");
    // A full path outside, a link inside that leads outside, a path that climbs out, and a folder
    // inside the session, which is no file to upload.
    for (const std::string& path : {(elsewhere.path() / "secret.png").string(), std::string("work/link.png"),
                                    std::string("../../../etc/passwd"), std::string("work")}) {
        json reply = w.call({{"action", "save"}, {"args", {{"title", "x"}, {"media", {path}}}}});
        EXPECT_EQ(reply["status"], 400) << path;
        // The message and the details give the path as the agent wrote it, not where a link leads.
        EXPECT_EQ(reply["body"]["error"]["message"], path + ": save files from this session’s folder.");
        EXPECT_EQ(reply["body"]["error"]["details"], (json{{"file", path}}));
    }
    // No project is named, so a registration in any of them would be found.
    EXPECT_TRUE(requests_to("POST", "/projects/").empty());
    EXPECT_TRUE(requests_to("PUT", "/media/").empty());
}

// The file is checked by its name before the command line runs, and read by
// the command line after: a second process swapping a link in for it at any
// moment never gets a file from elsewhere uploaded.
TEST_F(AgentActionsTest, ALinkSwappedInForAMediaFileNeverUploadsWhatItLeadsTo) {
    AgentWorld w("swap@pellora.test");
    pt::TempDir elsewhere;
    const std::string secret = std::string("\x89PNG\r\n\x1A\n", 8) + "the person's own picture";
    write_bytes(elsewhere.path() / "secret.png", secret);
    write_bytes(elsewhere.path() / "cover.png", std::string("\x89PNG\r\n\x1A\n", 8) + "the agent's cover");
    const fs::path cover = w.tools.session->folder / "work" / "cover.png";
    // Puts a file at the name the swapper is about to work on.
    write_bytes(cover, "");
    pt::LinkSwapper swapper(cover, elsewhere.path() / "cover.png", elsewhere.path() / "secret.png");
    // Without a running swapper the loop below would pass and prove nothing.
    ASSERT_TRUE(swapper.running());
    // Several tries give the swap a chance to land between the check and the read. Each has its
    // own call id, so each is a new save and not a repeat of the one before.
    for (int i = 0; i < 8; ++i) {
        json reply = w.call({{"action", "save"}, {"callId", "call-" + std::to_string(i)},
                             {"args", {{"title", "Cover"}, {"media", {"work/cover.png"}}}}});
        // Saved with the genuine file, or refused for the link it met.
        if (reply["status"] == 200) continue;
        // Either step may meet the link: the app's check gives the first message, and the command
        // line's own refusal speaks of a symbolic link.
        std::string message = reply["body"]["error"]["message"];
        EXPECT_TRUE(message == "work/cover.png: save files from this session’s folder." ||
                    message.find("symbolic link") != std::string::npos)
            << reply;
    }
    // A reply of 200 doesn't say which file was read, so the contents are told apart by their
    // digest. It is written as 64 lowercase hex digits, a byte of 10 as "0a", to compare with the
    // registrations' sha256.
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
    std::string secret_sha;
    for (unsigned char byte : digest) secret_sha += fmt::format("{:02x}", byte);
    for (const json& registration : requests_to("POST", "/projects/p1/media"))
        EXPECT_NE(body_of(registration)["sha256"], secret_sha);
}

// A hard link reads as a file of the session by its name and by the kernel
// alike: the command line refuses a file with a second name, so a picture
// from elsewhere that another process linked in is never uploaded.
TEST_F(AgentActionsTest, AHardLinkMadeInTheSessionNeverUploadsWhatItNames) {
    AgentWorld w("hardlink@pellora.test");
    pt::TempDir elsewhere;
    const std::string secret = std::string("\x89PNG\r\n\x1A\n", 8) + "the person's own picture";
    write_bytes(elsewhere.path() / "secret.png", secret);
    // The link must really have been made, or the save would fail for a missing file instead.
    ASSERT_TRUE(pt::hard_link_by_another_process(elsewhere.path() / "secret.png",
                                                 w.tools.session->folder / "work" / "cover.png"));

    json reply = w.call({{"action", "save"}, {"callId", "c1"}, {"args", {{"title", "Cover"}, {"media", {"work/cover.png"}}}}});
    EXPECT_EQ(reply["body"]["error"]["code"], "usage") << reply;
    // The full path at the start tells this refusal from the app's own, which repeats the path as
    // given: the name passed the app's check and the command line refused the file.
    EXPECT_EQ(reply["body"]["error"]["message"],
              (w.tools.session->folder / "work" / "cover.png").string() +
                  ": It is a hard link (a file with more than one name), which commands don’t read for an agent: use "
                  "a copy of the file instead.");
    // The refusal comes before anything about the file is registered or sent.
    EXPECT_TRUE(requests_to("POST", "/projects/p1/media").empty());
    EXPECT_TRUE(requests_to("PUT", "/media/").empty());
}

// Whatever text the agent gives reaches the backend as it wrote it, the
// ones that begin as the command line's flags do (a body that opens with a
// Markdown rule, a title like "--Sale--", a search, a label or a request's
// note), and an account it names twice is asked for once; a request names
// the agent that asked.
TEST_F(AgentActionsTest, TheAgentsOwnWordsReachTheBackendAsTheyAre) {
    AgentWorld w("words@pellora.test");
    // The page isn't open to agents, yet a publication request for it goes through, since it only
    // asks the person.
    make_connection(w.person.user_id, "fb-words", "facebook", {{{"id", "page-w"}, {"agentPublishing", false}}});
    json saved = w.call({{"action", "save"}, {"callId", "c-save"},
                         {"args", {{"title", "--Sale--"}, {"body", "---\nHalf price today\n--"}, {"publicTitle", "--Sale-- today"},
                                   {"labels", {"--new"}}}}});
    ASSERT_EQ(saved["status"], 200) << saved;
    const std::string post = saved["body"]["data"]["content"]["id"];

    // One row for each action: the call, the backend request it must cause, and a check of the
    // words inside that request.
    struct Said {
        const char* action;
        json call;
        const char* method;
        std::string path;  // of the backend request that carries the words
        std::function<void(const json& request)> check;
    };
    // Built after the save because the rows need the new post's id. The "&" after "--Sale" pins
    // the end of the search value, so a longer or altered text would not match.
    const Said said[] = {
        {"content_list", {{"action", "content_list"}, {"args", {{"search", "--Sale"}}}}, "GET", "/projects/p1/content",
         [](const json& request) { EXPECT_NE(request["target"].get<std::string>().find("search=--Sale&"), std::string::npos) << request; }},
        {"label", {{"action", "label"}, {"args", {{"contentId", post}, {"add", {"--today"}}}}}, "POST", "/content/" + post + "/labels",
         [](const json& request) { EXPECT_EQ(body_of(request)["add"], json::array({"--today"})); }},
        {"publication_request",
         {{"action", "publication_request"}, {"callId", "c-ask"},
          {"args", {{"contentId", post}, {"destinationIds", {"page-w", "page-w"}}, {"note", "-- from your agent: half price"}}}},
         "POST", "/publication-requests",
         [&](const json& request) {
             // The note begins with two dashes and a space, and must arrive whole. The page is
             // named twice in the call and once in the request.
             EXPECT_EQ(body_of(request)["note"], "-- from your agent: half price");
             EXPECT_EQ(body_of(request)["destinationIds"], json::array({"page-w"}));
             // The request says which of the session's agents asked, so the person's screens can name it.
             EXPECT_EQ(body_of(request)["sessionId"], w.tools.session->id);
             EXPECT_EQ(body_of(request)["agentId"], builtin);
         }},
    };
    for (const auto& s : said) {
        SCOPED_TRACE(s.action);
        // Noted before each call, so the save above and the earlier rows don't count towards the
        // single request expected.
        const std::size_t before = shared_backend().requests()->size();
        json reply = w.call(s.call);
        ASSERT_EQ(reply["status"], 200) << reply;
        auto sent = requests_to(s.method, s.path, before);
        ASSERT_EQ(sent.size(), 1u);
        s.check(sent[0]);
    }
    // Counted from the start of the log, so this also shows that none of the rows above made
    // another draft.
    auto created = requests_to("POST", "/projects/p1/content");
    ASSERT_EQ(created.size(), 1u);
    json draft = body_of(created[0]);
    EXPECT_EQ(draft["internalTitle"], "--Sale--");
    EXPECT_EQ(draft["variants"]["shared"]["body"], "---\nHalf price today\n--");
    EXPECT_EQ(draft["variants"]["shared"]["publicTitle"], "--Sale-- today");
    EXPECT_EQ(draft["labels"], json::array({"--new"}));
}

// The same action is tried with a clean conversation, a page closed to agents and a tainted
// conversation; what changes is whether a post is sent or the person is asked.
TEST_F(AgentActionsTest, PublishFollowsTheReviewRules) {
    AgentWorld w("publish@pellora.test");
    // Two pages on one connection, which shows that the permission belongs to the destination and
    // not to the connection.
    json facebook = make_connection(w.person.user_id, "fb-conn", "facebook",
                                    {{{"id", "page-open"}, {"agentPublishing", true}},
                                     {{"id", "page-closed"}, {"agentPublishing", false}}});
    make_connection(w.person.user_id, "tt-conn", "tiktok", {{{"id", "tt-profile"}, {"agentPublishing", true}}});
    // The app holds the pages' tokens, as after the person connected them here.
    const std::string handoff = "/social/attempts/" + facebook["attemptId"].get<std::string>() + "/handoff";
    ASSERT_TRUE(channels::channel_call(*w.channel_world.state,
                                       {"POST", handoff, nullptr, w.person.bearer, {}, w.person.user_id}));
    const json settings = {{"privacy", "PUBLIC_TO_EVERYONE"}};

    // Clean: TikTok goes to review, the opened page is sent directly.
    json reply = w.call({{"action", "publish"}, {"callId", "c1"},
                         {"args", {{"contentId", "content-1"}, {"destinationIds", {"tt-profile", "page-open"}},
                                   {"settings", settings}, {"note", "for spring"}}}});
    ASSERT_EQ(reply["status"], 200) << reply;
    json published = reply["body"]["data"]["published"];
    // One call is split by outcome: the TikTok profile is asked for although agents may publish
    // there, because the platform needs a review, and the open page is posted directly.
    ASSERT_EQ(published.size(), 2u) << published;
    EXPECT_EQ(published[0]["mode"], "request");
    EXPECT_EQ(published[0]["reason"], "platform");
    EXPECT_EQ(published[0]["destinationIds"], (json{"tt-profile"}));
    EXPECT_EQ(published[1]["mode"], "direct");
    EXPECT_EQ(published[1]["destinationIds"], (json{"page-open"}));
    auto sends = requests_to("POST", "/projects/p1/publications");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(body_of(sends[0])["settings"], settings);
    // The reason comes first and the agent's own note, "for spring", follows it.
    EXPECT_EQ(body_of(requests_to("POST", "/publication-requests")[0])["note"],
              "This platform needs your review for every post. for spring");

    // A page the person didn't open to agents goes to review.
    reply = w.call({{"action", "publish"}, {"args", {{"contentId", "content-1"}, {"destinationIds", {"page-closed"}}}}});
    ASSERT_EQ(reply["status"], 200) << reply;
    EXPECT_EQ(reply["body"]["data"]["published"][0]["mode"], "request");
    // Still the one post from the first call, so the closed page caused no second one.
    EXPECT_EQ(requests_to("POST", "/projects/p1/publications").size(), 1u);

    // A tainted conversation asks instead of posting, without looking up the accounts.
    {
        // The host is replaced under its lock, and the calls after this see the conversation as
        // tainted.
        std::lock_guard lock(w.tools.session->policy_host_lock);
        w.tools.session->policy_host = std::make_shared<TaintedPolicy>();
    }
    // Made before the log's size is noted, so its own request isn't counted below.
    const std::string own = content_in(w.person, "p1");
    const std::size_t before = shared_backend().requests()->size();
    reply = w.call({{"action", "publish"}, {"args", {{"contentId", own}, {"destinationIds", {"page-open"}},
                                                     {"settings", settings}}}});
    ASSERT_EQ(reply["status"], 200) << reply;
    // The same page was posted to directly while the conversation was clean, so the taint alone
    // turns this into a request.
    EXPECT_EQ(reply["body"]["data"]["published"][0]["reason"], "taint");
    auto requests = requests_to("POST", "/publication-requests", before);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(body_of(requests[0])["note"], "Asked instead of posting: this conversation read the web.");
    // Taint settles the outcome before the destinations matter, so no look-up of them is made.
    EXPECT_TRUE(requests_to("GET", "/social/destinations", before).empty());
    EXPECT_TRUE(requests_to("POST", "/projects/p1/publications", before).empty());
}

// An id from a clean content list can name another project's content: while
// the conversation is tainted, the backend says whose it is before anything
// acts on it, and another project's content is left as it was.
TEST_F(AgentActionsTest, ATaintedConversationActsOnlyOnItsOwnProjectsContent) {
    AgentWorld w("fence@pellora.test");
    // The page is open to agents, so the usual review rules would let these calls through and only
    // the project can be the reason for a refusal.
    make_connection(w.person.user_id, "fb-fence", "facebook", {{{"id", "page-1"}, {"agentPublishing", true}}});
    // The session works in p1; p2 belongs to the same person, so the backend's own access rules
    // wouldn't refuse it.
    const std::string own = content_in(w.person, "p1"), other = content_in(w.person, "p2");
    {
        std::lock_guard lock(w.tools.session->policy_host_lock);
        w.tools.session->policy_host = std::make_shared<TaintedPolicy>();
    }
    const json settings = {{"privacy", "PUBLIC_TO_EVERYONE"}};
    // These three build a call from a content id, so the refused and the accepted calls differ in
    // nothing but whose content they name.
    auto label = [](const std::string& id) { return json{{"action", "label"}, {"args", {{"contentId", id}, {"add", {"spring"}}}}}; };
    auto request = [](const std::string& id) {
        return json{{"action", "publication_request"}, {"args", {{"contentId", id}, {"destinationIds", {"page-1"}}, {"note", "Soon."}}}};
    };
    auto publish = [&](const std::string& id) {
        return json{{"action", "publish"}, {"args", {{"contentId", id}, {"destinationIds", {"page-1"}}, {"settings", settings}}}};
    };

    struct Row {
        const char* name;
        json call;
        std::string message;
    };
    // The text names the content and its project and says what didn't happen: no label changed for
    // label, nothing sent for the other two.
    const Row refused[] = {
        {"label", label(other),
         "This conversation read the web, so it stays in this session’s project, and content " + other +
             " is in project p2: no label was changed. The person can change it in pellora."},
        {"publication_request", request(other),
         "This conversation read the web, so it stays in this session’s project, and content " + other +
             " is in project p2: nothing was sent. The person can publish it in pellora."},
        {"publish", publish(other),
         "This conversation read the web, so it stays in this session’s project, and content " + other +
             " is in project p2: nothing was sent. The person can publish it in pellora."},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        // The log's size is also the position of the next request: with 12 in the log, the look-up
        // lands at 12 and the size must then be 13.
        const std::size_t before = shared_backend().requests()->size();
        json reply = w.call(row.call);
        EXPECT_EQ(reply["status"], 403) << reply;
        EXPECT_EQ(reply["body"]["error"]["code"], "not_allowed");
        EXPECT_EQ(reply["body"]["error"]["message"], row.message);
        EXPECT_EQ(reply["body"]["error"]["details"], (json{{"contentId", other}, {"projectId", "p2"}}));
        // The one request made is the look-up.
        const auto log = shared_backend().requests();
        // Fatal, because the next lines read the entry at `before`. An exact count rules out any
        // request after the look-up.
        ASSERT_EQ(log->size(), before + 1);
        EXPECT_EQ((*log)[before]["method"], "GET");
        EXPECT_EQ((*log)[before]["path"], "/content/" + other);
    }

    // The session's own content goes on; a tainted request tells the person
    // the conversation read the web.
    EXPECT_EQ(w.call(label(own))["status"], 200);
    // Noted after the label call, so only the publication request's traffic is searched.
    const std::size_t before = shared_backend().requests()->size();
    json reply = w.call(request(own));
    ASSERT_EQ(reply["status"], 200) << reply;
    auto asked = requests_to("POST", "/publication-requests", before);
    ASSERT_EQ(asked.size(), 1u);
    // An explicit request gets this sentence before the agent's note; a publish turned into a
    // request says "Asked instead of posting" instead.
    EXPECT_EQ(body_of(asked[0])["note"], "This conversation read the web. Soon.");

    // Clean, the conversation reaches every project of the person's.
    {
        // The taint comes from the policy host alone, so putting the plain one back makes the
        // conversation clean again.
        std::lock_guard lock(w.tools.session->policy_host_lock);
        w.tools.session->policy_host = std::make_shared<sessions::FallbackPolicyHost>();
    }
    reply = w.call(label(other));
    EXPECT_EQ(reply["status"], 200) << reply;
    EXPECT_EQ(reply["body"]["data"]["content"]["labels"], (json{"spring"}));
}

TEST_F(AgentActionsTest, WithoutTheLinkNoTokenIsIssuedAndNothingRuns) {
    AgentWorld w("nolink@pellora.test");
    // Removes the link only; the program it leads to stays for other tests.
    fs::remove(sessions::bin_dir(w.tools.data) / "pellora");
    json reply = w.call({{"action", "labels"}});
    EXPECT_EQ(reply["status"], 503);
    EXPECT_EQ(reply["body"]["error"]["message"], "This build of the app has no pellora CLI to reach the backend.");
    // Both token maps are read under this lock. The one agent token left is the terminal agent's
    // from the set-up, so the failed action added none and left no action token behind.
    std::lock_guard lock(w.tools.session->agent_tokens_lock);
    EXPECT_TRUE(w.tools.session->action_tokens.empty());
    EXPECT_EQ(w.tools.session->agent_tokens.size(), 1u);
}
