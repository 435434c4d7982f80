/*
 * Starts a real session through ToolsWorld and checks its loopback HTTP server and the command
 * handler behind it. Most tests send raw requests to the session's port and compare status,
 * headers and body; others call the handler or the view file functions directly. Commands go to
 * /api/panel with an agent's bearer token, while files go out under /v/ and a token that is part
 * of the session's view address. A shown view leaves traces in three places, which the tests
 * compare: the reply, the emitted event and the session's stored metadata.
 */
#include <sys/socket.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sessions/panel/panel_commands.hpp"
#include "sessions/panel/panel_server.hpp"
#include "sessions/policy/policy_host.hpp"
#include "sessions/session_server.hpp"
#include "sessions/panel/view_files.hpp"
#include "panel/tools_fixture.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using pellora::testing::http_request;
using pellora::testing::raw_request;
using pellora::testing::ToolsWorld;

namespace {

// Turns the full view address into a request path by dropping everything before "/v/". The base
// already ends with a slash, so rest must not start with one.
std::string view_path(const ToolsWorld& w, std::string_view rest) {
    auto base = w.session->panel_addresses().view_base;
    return base.substr(base.find("/v/")) + std::string(rest);
}

TEST(PanelServer, AnswersAGoodRequestWithTheToolResult) {
    ToolsWorld w;
    auto answer = w.post({{"cmd", "session"}});
    ASSERT_EQ(answer.status, 200) << answer.head;
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    EXPECT_EQ(answer.header("Cache-Control"), "no-store");
    json body = json::parse(answer.body);
    EXPECT_EQ(body["ok"], true);
    EXPECT_EQ(body["data"]["session"]["id"], "s0123456789ab");
    EXPECT_EQ(body["data"]["session"]["dir"], fs::canonical(w.folder).string());
    // Whole objects are compared, so a key added to the agent or project fails here too.
    EXPECT_EQ(body["data"]["agent"], (json{{"id", "a1"}, {"name", "Claude Code"}, {"kind", "claude"}}));
    EXPECT_EQ(body["data"]["project"], (json{{"id", "p1"}, {"name", "Brand"}}));
    // Keys in ascending byte order, compact.
    EXPECT_TRUE(answer.body.starts_with("{\"data\":{\"agent\":")) << answer.body;
    EXPECT_EQ(w.session->panel_addresses().origin, "http://127.0.0.1:" + std::to_string(w.port()));
}

// The three targets would otherwise end differently: wrong method, wrong token and unknown path.
// Getting 421 with the same plain text for each shows that the host is checked before any routing.
TEST(PanelServer, RefusesOtherHostsFirstOnBothRoutes) {
    ToolsWorld w;
    const std::string port = std::to_string(w.port());
    // The Host must match exactly: the name localhost with the right port, the right address with
    // another port, and the address without a port are refused alike.
    for (const std::string& host : std::vector<std::string>{"localhost:" + port, "127.0.0.1:1", "127.0.0.1"}) {
        for (const char* target : {"/api/panel", "/v/x/views/a.html", "/elsewhere"}) {
            auto answer = raw_request(w.port(), http_request("GET", target, w.port(), {{"Host", host}}));
            EXPECT_EQ(answer.status, 421) << host << target;
            EXPECT_EQ(answer.body, "wrong host");
            EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
        }
    }
    // Written by hand so that it carries no Host header; a missing host counts as a wrong one.
    std::string no_host = "GET /api/panel HTTP/1.1\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(raw_request(w.port(), no_host).status, 421);
}

TEST(PanelServer, ChecksMethodThenBearerOnThePanelRoute) {
    ToolsWorld w;
    // The token is valid here, so the 405 can come from nothing but the method.
    auto get = raw_request(w.port(), http_request("GET", "/api/panel", w.port(), {{"Authorization", "Bearer " + w.token}}));
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(json::parse(get.body)["error"]["code"], "method_not_allowed");
    EXPECT_EQ(json::parse(get.body)["error"]["message"], "Use POST.");

    // In turn: the scheme in lower case, no token after the scheme, a token of 48 characters that
    // no agent has, another scheme, and no header. The answer is the same for each, so it doesn't
    // tell which part was wrong.
    for (const std::string& auth : std::vector<std::string>{"bearer " + w.token, "Bearer ", "Bearer " + std::string(48, 'd'), "Basic abc", ""}) {
        std::map<std::string, std::string> headers;
        // An empty entry leaves the header out instead of sending it without a value.
        if (!auth.empty()) headers["Authorization"] = auth;
        auto answer = raw_request(w.port(), http_request("POST", "/api/panel", w.port(), headers, R"({"cmd":"session"})"));
        EXPECT_EQ(answer.status, 401) << auth;
        json error = json::parse(answer.body)["error"];
        EXPECT_EQ(error["code"], "authentication_required");
        EXPECT_EQ(error["message"], "Not an agent of this pellora session.");
        EXPECT_EQ(error["status"], 401);
    }
    // The query is not part of the path; a trailing slash is another path.
    auto query = raw_request(w.port(), http_request("POST", "/api/panel?x=1", w.port(),
                                                    {{"Authorization", "Bearer " + w.token}}, R"({"cmd":"session"})"));
    EXPECT_EQ(query.status, 200);
    auto slash = raw_request(w.port(), http_request("POST", "/api/panel/", w.port(),
                                                    {{"Authorization", "Bearer " + w.token}}, R"({"cmd":"session"})"));
    EXPECT_EQ(slash.status, 404);
    EXPECT_EQ(slash.body, "not found");
}

TEST(PanelServer, LimitsAndDecodesTheBody) {
    ToolsWorld w;
    // Builds valid JSON of exactly the given size. The opening text takes 24 bytes and the closing
    // quote and brace take 2, so 262144 needs 262118 fill characters. The size must be at least
    // 26, or the unsigned subtraction wraps around.
    auto padded = [](std::size_t size) {
        std::string body = R"({"cmd":"session","pad":")";
        body += std::string(size - body.size() - 2, 'x');
        return body + "\"}";
    };
    std::map<std::string, std::string> auth{{"Authorization", "Bearer " + w.token}};
    // The limit is inclusive: 256 * 1024 = 262144 bytes pass and one more is refused.
    auto exact = raw_request(w.port(), http_request("POST", "/api/panel", w.port(), auth, padded(262144)));
    EXPECT_EQ(exact.status, 200);
    auto over = raw_request(w.port(), http_request("POST", "/api/panel", w.port(), auth, padded(262145)));
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(json::parse(over.body)["error"]["message"], "The request is larger than 256 KB.");
    EXPECT_EQ(json::parse(over.body)["error"]["next_action"]["type"], "fix_input");

    // A chunked body over the limit is cut off the same way.
    std::string big = padded(262145);
    // With chunked encoding no Content-Length announces the size, so the server has to count the
    // bytes as they arrive.
    std::string chunked = "POST /api/panel HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(w.port()) +
                          "\r\nAuthorization: Bearer " + w.token + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size_line[32];
    // Chunk sizes are written in hexadecimal, so 262145 goes out as "40001".
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", big.size());
    chunked += size_line + big + "\r\n0\r\n\r\n";
    EXPECT_EQ(raw_request(w.port(), chunked).status, 413);

    auto not_json = raw_request(w.port(), http_request("POST", "/api/panel", w.port(), auth, "{nope"));
    EXPECT_EQ(not_json.status, 400);
    EXPECT_EQ(json::parse(not_json.body)["error"]["message"], "The request body is not JSON.");

    // Deep nesting within the size limit is refused while reading, and the
    // server keeps answering.
    std::string deep = R"({"cmd":"session","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    auto too_deep = raw_request(w.port(), http_request("POST", "/api/panel", w.port(), auth, deep));
    EXPECT_EQ(too_deep.status, 400);
    EXPECT_EQ(json::parse(too_deep.body)["error"]["message"], "The request nests deeper than 128 levels.");
    EXPECT_EQ(raw_request(w.port(), http_request("POST", "/api/panel", w.port(), auth, R"({"cmd":"session"})")).status,
              200);

    // A client that waits for the interim answer gets it, then the reply.
    auto expecting = raw_request(w.port(), http_request("POST", "/api/panel", w.port(),
                                                        {{"Authorization", "Bearer " + w.token}, {"Expect", "100-continue"}},
                                                        R"({"cmd":"session"})"));
    // raw_request splits at the first blank line, so the interim answer lands in head and the real
    // reply, with its own status line, in body.
    EXPECT_TRUE(expecting.head.starts_with("HTTP/1.1 100 Continue")) << expecting.head;
    EXPECT_NE(expecting.body.find("HTTP/1.1 200 OK"), std::string::npos);
}

TEST(PanelServer, ShowsAPageAndUpdatesItOnRepeat) {
    ToolsWorld w;
    // The extension is in upper case on purpose: the kind and the content type must ignore case,
    // while file and title keep the spelling. The name is the file name without its extension.
    pellora::testing::write_file(w.folder / "views" / "plan.HTML", "<h1>Plan</h1>");
    json request{{"cmd", "view"}, {"file", (w.folder / "views" / "plan.HTML").string()}};
    json first = json::parse(w.post(request).body);
    ASSERT_EQ(first["ok"], true) << first;
    EXPECT_EQ(first["data"]["view"]["name"], "plan");
    EXPECT_EQ(first["data"]["view"]["kind"], "page");
    EXPECT_EQ(first["data"]["view"]["file"], "views/plan.HTML");
    EXPECT_EQ(first["data"]["view"]["title"], "plan.HTML");
    EXPECT_EQ(first["data"]["verb"], "shown");
    EXPECT_EQ(first["data"]["message"], "Showing “plan.HTML” in the pellora panel (view plan).");
    auto events = w.events_named("session://panel");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["reason"], "created");
    EXPECT_EQ(events[0]["sessionId"], "s0123456789ab");
    // The address is the base followed by the path relative to the session folder, which is the
    // same path the reply gives as file.
    EXPECT_EQ(events[0]["view"]["url"], w.session->panel_addresses().view_base + "views/plan.HTML");

    // Sending the same file again finds the existing view: its id stays, the title changes, and
    // the verb and the event's reason become "updated".
    request["title"] = "The plan";
    json second = json::parse(w.post(request).body);
    EXPECT_EQ(second["data"]["verb"], "updated");
    EXPECT_EQ(second["data"]["view"]["id"], first["data"]["view"]["id"]);
    EXPECT_EQ(second["data"]["message"], "Updated “The plan” in the pellora panel (view plan).");
    EXPECT_EQ(w.events_named("session://panel").back()["reason"], "updated");
    // Read back from disk, so the change must have been saved by the time the command answered.
    // One stored view shows that the repeat added no second entry.
    auto stored = pellora::sessions::read_session_meta(w.folder);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->views.size(), 1u);
    EXPECT_EQ(stored->views[0].title, "The plan");

    // The page is served from the view address.
    auto page = raw_request(w.port(), http_request("GET", view_path(w, "views/plan.HTML"), w.port()));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<h1>Plan</h1>");
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
}

TEST(PanelServer, RefusesFilesOutsideViewsAndWork) {
    ToolsWorld w;
    const std::string refusal = "Only files in this session's views/ or work/ folder can be shown.";
    pellora::testing::write_file(w.dir.path() / "outside.html", "secret");
    pellora::testing::write_file(w.folder / "notes.html", "not a view");
    // By its name the link lies inside views/, but its target doesn't, so a check of the path text
    // alone would let it through.
    fs::create_symlink(w.dir.path() / "outside.html", w.folder / "views" / "link.html");

    // The first path climbs out of the session folder, the second leaves it through the link, and
    // the third stays inside the folder but outside views/ and work/.
    for (const fs::path& file : {w.folder / "views" / ".." / ".." / ".." / ".." / "outside.html", w.folder / "views" / "link.html",
                                 w.folder / "views" / ".." / "notes.html"}) {
        json answer = json::parse(w.post({{"cmd", "view"}, {"file", file.string()}}).body);
        EXPECT_EQ(answer["error"]["code"], "usage") << file;
        EXPECT_EQ(answer["error"]["message"], refusal) << file;
    }
    // A refused command must not reach the panel, so no event may have been sent.
    EXPECT_TRUE(w.events_named("session://panel").empty());

    // The HTTP route has to keep the same border by itself, since a browser can ask for paths that
    // no view command ever named. The third path hides ".." behind percent encoding, so the check
    // must hold for the decoded path.
    for (const char* rest : {"views/link.html", "views/../notes.html", "views/%2e%2e/notes.html", "notes.html"}) {
        auto answer = raw_request(w.port(), http_request("GET", view_path(w, rest), w.port()));
        EXPECT_EQ(answer.status, 404) << rest;
        EXPECT_EQ(answer.body, "not found");
    }
}

TEST(PanelServer, ServesViewFilesWithRanges) {
    ToolsWorld w;
    std::string bytes;
    // The letters repeat every 26 bytes, so a slice taken at a wrong offset differs unless it is
    // off by a multiple of 26. Byte 900, for instance, is 'q' because 900 % 26 = 16.
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('a' + i % 26);
    pellora::testing::write_file(w.folder / "work" / "clip.mp4", bytes);
    pellora::testing::write_file(w.folder / "work" / "empty.txt", "");
    const std::string clip = view_path(w, "work/clip.mp4");

    // Both ends of a range are inclusive, so 0-99 means 100 bytes.
    auto ranged = raw_request(w.port(), http_request("GET", clip, w.port(), {{"Range", "bytes=0-99"}}));
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(ranged.body, bytes.substr(0, 100));
    EXPECT_EQ(ranged.header("Content-Range"), "bytes 0-99/1000");
    EXPECT_EQ(ranged.header("Content-Length"), "100");
    // The headers come in this order, and no content security policy.
    auto order = [&](std::string_view name) { return ranged.head.find(std::string("\r\n") + std::string(name) + ":"); };
    EXPECT_LT(order("Content-Type"), order("Cache-Control"));
    EXPECT_LT(order("Cache-Control"), order("X-Content-Type-Options"));
    EXPECT_LT(order("X-Content-Type-Options"), order("Referrer-Policy"));
    EXPECT_LT(order("Referrer-Policy"), order("Accept-Ranges"));
    EXPECT_LT(order("Accept-Ranges"), order("Content-Range"));
    EXPECT_EQ(ranged.header("Content-Type"), "video/mp4");
    EXPECT_EQ(ranged.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(ranged.header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(ranged.header("Content-Security-Policy"), "");

    // A range without a start counts from the end: the last 100 of 1000 bytes are 900-999.
    auto suffix = raw_request(w.port(), http_request("GET", clip, w.port(), {{"Range", "bytes=-100"}}));
    EXPECT_EQ(suffix.status, 206);
    EXPECT_EQ(suffix.header("Content-Range"), "bytes 900-999/1000");
    EXPECT_EQ(suffix.body, bytes.substr(900));

    // A range that can't be used is ignored and the whole file sent with 200, not refused with
    // 416. The cases are several ranges, a start past the 1000 bytes, no numbers, an end before
    // the start, the unit in another case, and a start that is no number.
    for (const char* ignored : {"bytes=0-1,5-6", "bytes=2000-", "bytes=-", "bytes=9-3", "Bytes=0-1", "bytes=x-1"}) {
        auto whole = raw_request(w.port(), http_request("GET", clip, w.port(), {{"Range", ignored}}));
        EXPECT_EQ(whole.status, 200) << ignored;
        EXPECT_EQ(whole.body, bytes) << ignored;
        EXPECT_EQ(whole.header("Content-Range"), "") << ignored;
    }
    // An empty file has no byte 0, so even the smallest range can't be met and the plain 200
    // answer is used.
    auto empty = raw_request(w.port(), http_request("GET", view_path(w, "work/empty.txt"), w.port(), {{"Range", "bytes=0-0"}}));
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.header("Content-Type"), "text/plain; charset=utf-8");

    // HEAD reports the length that GET would send, but no body may follow it.
    auto head = raw_request(w.port(), http_request("HEAD", clip, w.port()));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), "1000");
    EXPECT_EQ(head.body, "");
}

TEST(PanelServer, GuardsTheViewRoute) {
    ToolsWorld w;
    pellora::testing::write_file(w.folder / "views" / "site" / "index.html", "<p>site</p>");
    pellora::testing::write_file(w.folder / "views" / "a.png", "png");
    auto get = [&](std::string method, std::string target) {
        return raw_request(w.port(), http_request(method, target, w.port()));
    };
    // The file exists, so 403 can only concern the token. With the right token and no path after
    // it, the answer further down is 404 instead.
    auto wrong_token = get("GET", "/v/" + std::string(32, '0') + "/views/a.png");
    EXPECT_EQ(wrong_token.status, 403);
    EXPECT_EQ(wrong_token.body, "forbidden");
    EXPECT_EQ(get("GET", "/v//views/a.png").status, 403);
    auto token = w.session->panel_addresses().view_base;
    // Skips the three characters of "/v/" and takes the 32 of the token, leaving off the slash
    // after it.
    token = token.substr(token.find("/v/") + 3, 32);
    EXPECT_EQ(get("GET", "/v/" + token).status, 404);
    // Token and file are right here, so the method alone is refused. The body is plain text,
    // unlike the JSON error that the panel route gives for 405.
    auto post = get("POST", view_path(w, "views/a.png"));
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.body, "method not allowed");
    // %FF decodes to a byte that can't occur in UTF-8. The request must end as a plain 404 and not
    // as a server error.
    EXPECT_EQ(get("GET", view_path(w, "views/%FF.png")).status, 404);
    // A folder address ending in a slash is answered with the index.html inside it, and the
    // content type follows that file.
    auto folder = get("GET", view_path(w, "views/site/"));
    EXPECT_EQ(folder.status, 200);
    EXPECT_EQ(folder.body, "<p>site</p>");
    EXPECT_EQ(folder.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(get("GET", view_path(w, "views/a.png")).header("Content-Type"), "image/png");
}

TEST(PanelServer, AnswersSeveralRequestsOnOneConnection) {
    ToolsWorld w;
    pellora::testing::write_file(w.folder / "views" / "a.txt", "one");
    // HTTP/1.1 keeps a connection open unless told otherwise, and this request has no Connection
    // header, so the server must go on to the next one.
    std::string keep = "GET " + view_path(w, "views/a.txt") + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(w.port()) + "\r\n\r\n";
    // The three requests are handed over as one string, so later ones may already be waiting while
    // the first is answered. None of their bytes may be lost between answers.
    auto answer = raw_request(w.port(), keep + keep + http_request("GET", view_path(w, "views/a.txt"), w.port()));
    EXPECT_EQ(answer.status, 200);
    // Three answers, the last one closing the connection.
    std::string all = answer.head + "\r\n\r\n" + answer.body;
    std::size_t count = 0;
    for (auto at = all.find("HTTP/1.1 200"); at != std::string::npos; at = all.find("HTTP/1.1 200", at + 1)) ++count;
    EXPECT_EQ(count, 3u);
}

TEST(PanelServer, StopsAtCloseAndStartsAfreshOnReopen) {
    ToolsWorld w;
    // Port and address are kept from before the close, to try the old port afterwards and to
    // compare the old address with the new one.
    const auto port = w.port();
    const auto base = w.session->panel_addresses().view_base;
    w.close();
    // -1 is no HTTP status: nothing answered on the old port.
    EXPECT_EQ(raw_request(port, http_request("GET", "/api/panel", port)).status, -1);
    EXPECT_FALSE(pellora::sessions::lookup_open_session(*w.rt, "s0123456789ab").has_value());

    auto meta = pellora::sessions::read_session_meta(w.folder);
    ASSERT_TRUE(meta);
    auto reopened = pellora::sessions::start_session_server(*w.rt, w.folder, *meta, {}, {"p1", "Brand"}, {});
    ASSERT_TRUE(reopened);
    // The same folder and metadata give a different view address after reopening, so addresses
    // handed out earlier don't carry over.
    EXPECT_NE((*reopened)->panel_addresses().view_base, base);
    // The session was started a second time by this test, so the test also has to close it.
    pellora::sessions::close_session(*w.rt, "s0123456789ab");
}

TEST(PanelServer, ServesOnlyTheFileThatWasChecked) {
    ToolsWorld w;
    pellora::testing::write_file(w.folder / "views" / "a.html", "inside");
    pellora::testing::write_file(w.dir.path() / "outside.html", "outside");
    // Finding and opening are two steps, and the test changes the folder between them.
    auto checked = pellora::sessions::find_view_file(w.folder, "views/a.html");
    ASSERT_TRUE(checked);
    // The check holds the file open: a link or another file put at its name
    // afterwards is not what is read.
    fs::rename(w.folder / "views" / "a.html", w.folder / "views" / "kept.html");
    fs::create_symlink(w.dir.path() / "outside.html", w.folder / "views" / "a.html");
    auto held = pellora::sessions::open_view_file(*checked);
    ASSERT_TRUE(held);
    // The size tells the files apart: "inside" has 6 bytes and "outside" 7, so 6 proves that the
    // link was not followed. The descriptor is the caller's to close.
    EXPECT_EQ(held->size, 6u);
    ::close(held->fd);
    // Removes the link itself, not its target. Without this the next write would go through the
    // link into outside.html.
    fs::remove(w.folder / "views" / "a.html");
    pellora::testing::write_file(w.folder / "views" / "a.html", "replaced");
    auto again = pellora::sessions::find_view_file(w.folder, "views/a.html");
    ASSERT_TRUE(again);
    auto opened = pellora::sessions::open_view_file(*again);
    ASSERT_TRUE(opened);
    // A fresh lookup sees the new file at the old name: "replaced" has 8 bytes, the file held
    // before had 6.
    EXPECT_EQ(opened->size, 8u);
    ::close(opened->fd);
}

// Refuses every panel command and keeps the request it was given. The returned text becomes the
// message of the 403 answer, and seen shows the form in which a command reaches the policy.
class RefusingHost final : public pellora::sessions::FallbackPolicyHost {
public:
    std::optional<std::string> gate_panel_command(const pellora::sessions::OpenSession&, std::string_view,
                                                  const json& request) override {
        seen = request;
        return std::string("Not today.");
    }
    json seen;
};

TEST(PanelCommands, ReadTheCommandWordAfterThePolicy) {
    ToolsWorld w;
    // Calls the handler without HTTP, so no token is checked and the agent id is taken as given.
    auto run = [&](json body) { return pellora::sessions::handle_panel_command(w.session, "a1", std::move(body)); };
    // A cmd of null counts as absent, so the word is then read from command.
    for (const json& body : {json{{"command", "session"}}, json{{"cmd", nullptr}, {"command", "session"}}})
        EXPECT_EQ(run(body).status, 200) << body;
    // cmd wins over command: this runs view, which wants a file.
    auto view = run({{"cmd", "view"}, {"command", "session"}});
    EXPECT_EQ(view.body["error"]["message"], "Name a file to show.");
    // A missing word, a word that is no string, an unknown word and bodies that are no object all
    // end in the same 400 instead of an exception.
    for (const json& body : {json::object(), json{{"cmd", 5}}, json{{"cmd", "sessions"}}, json::array(), json("session")}) {
        auto answer = run(body);
        EXPECT_EQ(answer.status, 400) << body;
        EXPECT_EQ(answer.body["error"]["message"], "Unknown panel command.");
        // On a non-const json, operator[] adds a missing key as null, so this holds whether
        // details is null or left out.
        EXPECT_EQ(answer.body["error"]["details"], nullptr);
    }
    // An agent that left the session's list is answered without its name.
    auto stranger = pellora::sessions::handle_panel_command(w.session, "gone", {{"cmd", "session"}});
    EXPECT_EQ(stranger.body["data"]["agent"], (json{{"id", "gone"}, {"name", nullptr}, {"kind", nullptr}}));

    auto host = std::make_shared<RefusingHost>();
    {
        // The lock covers just the swap and is released before the command runs, so the handler is
        // free to take it.
        std::lock_guard lock(w.session->policy_host_lock);
        w.session->policy_host = host;
    }
    // No command has this name, yet the answer is 403 and not the 400 for unknown words, so the
    // policy is asked first.
    auto refused = run({{"command", "whatever"}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body["error"]["code"], "not_allowed");
    EXPECT_EQ(refused.body["error"]["message"], "Not today.");
    // The word was sent as command but arrives as cmd: the two spellings are merged before the
    // policy sees the request, so a host needs to look at one key only.
    EXPECT_EQ(host->seen["cmd"], "whatever");
}

// The in-session command asking answer engines reads the web for the agent
// whose token it carries: the built-in agent's conversation is marked before
// any answer goes back, whatever its line looked like; a terminal agent has
// no conversation of the app's to mark.
TEST(PanelCommands, AnAskOfTheAnswerEnginesMarksTheBuiltInAgentsConversation) {
    ToolsWorld w;
    const std::string builtin_token(48, 'b');
    {
        // The agent list and the token map have separate locks, taken one after the other and
        // never held together here. Both entries are needed: the token leads to the id "b1", and
        // the id to the agent's kind.
        std::lock_guard lock(w.session->meta_lock);
        w.session->meta.agents.push_back({.id = "b1", .kind = "pellora", .name = "pellora"});
    }
    {
        std::lock_guard lock(w.session->agent_tokens_lock);
        w.session->agent_tokens[builtin_token] = "b1";
    }
    auto host = pellora::sessions::session_policy_host(*w.session);
    // Takes a new snapshot on each call, so it shows the state at that moment and not an earlier
    // one.
    auto taint_of = [&](const std::string& agent) {
        return (*host->snapshot(pellora::sessions::policy_context_for(*w.session, agent, 0)))["taint"];
    };
    // The questions are null, so the ask can't succeed. That is the point: the mark must not
    // depend on a well-formed request.
    const json ask = {{"cmd", "visibility_ask"}, {"out", (w.session->folder / "work" / "answers").string()},
                      {"questions", nullptr}};

    EXPECT_EQ(w.post(ask).status, 400);  // this world has no visibility commands
    EXPECT_TRUE(taint_of("a1").is_null());
    // Not even a folder may appear for the terminal agent, so nothing was written and then hidden
    // from the snapshot.
    EXPECT_FALSE(fs::exists(w.session->folder / ".pellora" / "agents" / "a1"));

    // Goes through HTTP with the second token, so the agent to mark is found from the token and
    // not from anything in the body.
    auto answer = raw_request(w.port(), http_request("POST", "/api/panel", w.port(),
                                                     {{"Authorization", "Bearer " + builtin_token}}, ask.dump()));
    EXPECT_EQ(answer.status, 400);
    json taint = taint_of("b1");
    ASSERT_TRUE(taint.is_object()) << taint;
    ASSERT_EQ(taint["sources"].size(), 1u);
    EXPECT_EQ(taint["sources"][0]["source"], "shell");
    // The detail is the request written as a command line; the null questions leave no trace in
    // it.
    EXPECT_EQ(taint["sources"][0]["detail"], "pellora visibility ask --out " + (w.session->folder / "work" / "answers").string());
    auto events = w.events_named("session://agent-turn");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["agentId"], "b1");
    // The event carries the same mark as the snapshot, so a listener needs no second query to
    // learn of it.
    EXPECT_EQ(events.back()["policy"]["taint"], taint);

    // Its other commands read nothing from the web.
    for (const char* word : {"session", "visibility_context", "visibility_ask_status"})
        (void)pellora::sessions::handle_panel_command(w.session, "b1", {{"cmd", word}});
    EXPECT_EQ(taint_of("b1")["sources"].size(), 1u);
}

TEST(PanelCommands, ChannelTokensNeedTheChannelStore) {
    ToolsWorld w;
    // An unknown word would get 400, so 503 shows that the command is known and that just its
    // store is absent in this world.
    auto answer = pellora::sessions::handle_panel_command(w.session, "a1", {{"cmd", "channels.credentials"}});
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body["error"]["code"], "channel_store_unavailable");
}

TEST(PanelServer, ParsesRangesAndContentTypes) {
    using pellora::sessions::parse_byte_range;
    // An open range runs to the last byte, which is 99 for a size of 100, because ends are
    // inclusive.
    auto r = parse_byte_range("bytes=10-", 100u);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->start, 10u);
    EXPECT_EQ(r->end, 99u);
    // An end past the file is cut to the last byte instead of making the range invalid.
    r = parse_byte_range("bytes=5-500", 100u);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->end, 99u);
    // Asking for the last 500 of 100 bytes gives the whole file: the start stops at 0 and must not
    // wrap below it.
    r = parse_byte_range("bytes=-500", 100u);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->start, 0u);
    // Without a known size no end can be worked out, so there is no range even for a well-formed
    // header.
    EXPECT_FALSE(parse_byte_range("bytes=0-1", std::nullopt));
    // The extension is matched without regard to case. A name without an extension or with an
    // unlisted one falls back to the general binary type.
    EXPECT_EQ(pellora::sessions::view_content_type("A.WOFF2"), "font/woff2");
    EXPECT_EQ(pellora::sessions::view_content_type("README"), "application/octet-stream");
    EXPECT_EQ(pellora::sessions::view_content_type("x.exe"), "application/octet-stream");
}

}  // namespace
