/*
 * Runs whole image turns against a fake codex program and checks the result, the lines sent to it
 * and that its processes have ended. The CodexTurn fixture makes a temporary folder, puts the fake
 * on the search path and steers it through environment variables; the fake leaves its input,
 * working folder and process ids under "log" for the tests to read. The tests after those need no
 * process: they feed messages, pipes and bytes directly to the parsing code. Environment variables
 * belong to the whole process, so each fixture test clears them at its end.
 */
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/random.hpp"
#include "providers/codex_app_server.hpp"
#include "providers/line_reader.hpp"

using namespace pellora::providers;
using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A file that doesn't exist reads as an empty string, and lines_of then gives no lines. Tests that
// index into the lines have to check their count first.
std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_all(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A process that is gone or only waits to be reaped by someone else. A
// SIGKILL takes effect a moment after it is sent, so this looks for a while.
bool process_ended(pid_t pid) {
    // 100 tries with 20 ms between them wait about two seconds before the process counts as still
    // running.
    for (int tries = 0; tries < 100; ++tries) {
        // Signal 0 sends nothing and only asks whether the process exists.
        if (::kill(pid, 0) != 0) return true;
        std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
        // The state letter comes two characters after the bracket that closes the program's name.
        // The name may contain brackets itself, so the search starts from the end. If the process
        // goes away before the read, the text is empty and the next try settles it.
        auto close = stat.rfind(')');
        if (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A session folder, and a folder on the PATH holding the stand-in codex.
class CodexTurn : public ::testing::Test {
protected:
    void SetUp() override {
        // The random part keeps test runs going on at the same time out of each other's folders.
        root = fs::temp_directory_path() / ("pellora-codex-" + pellora::core::random_hex(6));
        fs::create_directories(root / "bin");
        fs::create_directories(root / "session");
        fs::create_symlink(fs::path(PELLORA_SOURCE_DIR) / "testing" / "bin" / "codex", root / "bin" / "codex");
        ::setenv("FAKE_CODEX_LOG", (root / "log").c_str(), 1);
    }
    // The variables are cleared so that the next test doesn't inherit a mode. Removing the folder
    // with an error code can't throw here.
    void TearDown() override {
        ::unsetenv("FAKE_CODEX_MODE");
        ::unsetenv("FAKE_CODEX_LOG");
        ::unsetenv("FAKE_CODEX_ERROR_INFO");
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    ImageWorkerInputs inputs() {
        ImageWorkerInputs in;
        in.provider_name = "Codex";
        in.shape = "16:9";
        in.image = "codex";
        in.proto = "codex";
        in.prompt = "a red door";
        in.session_dir = root / "session";
        // The folder with the fake comes first, so it is found before a codex installed on the
        // machine.
        in.login_path = (root / "bin").string() + ":/usr/bin:/bin";
        // The flag is shared, so a test can set it from another thread while the turn runs.
        in.cancel = std::make_shared<std::atomic<bool>>(false);
        return in;
    }

    ImageResult turn(const char* mode) {
        ::setenv("FAKE_CODEX_MODE", mode, 1);
        return codex_image_turn(inputs());
    }

    std::vector<pid_t> logged_pids() {
        std::vector<pid_t> pids;
        for (const auto& line : lines_of(root / "log" / "pids")) pids.push_back(std::stoi(line));
        return pids;
    }

    fs::path root;
};

}  // namespace

TEST_F(CodexTurn, MakesTheImageAndEndsItsAppServer) {
    for (const char* mode : {"saved", "result", "other_turn", "server_request"}) {
        // The log is emptied before each mode, so the ids checked belong to that turn, and the
        // input read after the loop is that of "server_request" alone.
        fs::remove_all(root / "log");
        auto image = turn(mode);
        ASSERT_TRUE(image) << mode << ": " << image.error().message;
        EXPECT_EQ(image->extension, "png") << mode;
        for (pid_t pid : logged_pids()) EXPECT_TRUE(process_ended(pid)) << mode << ": pid " << pid << " outlived the turn";
    }

    // What went to the app server, line by line, in the last run.
    auto sent = lines_of(root / "log" / "input");
    ASSERT_GE(sent.size(), 6u);
    // The text can be compared exactly because the JSON library writes the keys of an object in
    // sorted order.
    EXPECT_EQ(sent[0],
              R"({"id":0,"method":"initialize","params":{"capabilities":null,"clientInfo":{"name":"pellora","title":"pellora","version":"0.1.0"}}})");
    // This is a notification: it has no id, so no answer to it is expected.
    EXPECT_EQ(sent[1], R"({"method":"initialized"})");
    EXPECT_EQ(sent[2], R"({"id":1,"method":"account/read","params":{"refreshToken":false}})");
    json thread = json::parse(sent[3]);
    EXPECT_EQ(thread["method"], "thread/start");
    EXPECT_EQ(thread["params"]["cwd"], (root / "session").string());
    EXPECT_EQ(thread["params"]["sandbox"], "read-only");
    // -32601 is JSON-RPC's code for a method that isn't found. The id 7 is the one from the app
    // server's request, not one of our own numbers.
    EXPECT_EQ(sent[4], R"({"error":{"code":-32601,"message":"pellora doesn't handle this request."},"id":7})")
        << "the app server's own request is refused at once, with its id";
    json turn_start = json::parse(sent[5]);
    EXPECT_EQ(turn_start["params"]["input"][0]["text"], "Generate one landscape (16:9) image. Prompt: a red door");
    EXPECT_EQ(turn_start["params"]["threadId"], "th-1");
    EXPECT_EQ(read_all(root / "log" / "cwd"), (root / "session").string() + "\n");
}

TEST_F(CodexTurn, EveryWayATurnFails) {
    struct Case {
        const char* mode;
        const char* info;
        std::string kind;
        std::string message;
    } cases[] = {
        {"signed_out", "", "signed_out", "The Codex CLI isn’t signed in. Run codex login in a terminal, then retry."},
        {"usage_limit", "", "limit_reached", "Codex’s image limit on your ChatGPT plan is used up."},
        {"failed", "unauthorized", "signed_out",
         "The Codex CLI isn’t signed in. Run codex login in a terminal, then retry."},
        {"failed", "usageLimitExceeded", "limit_reached", "Codex’s limit on your ChatGPT plan is used up."},
        {"failed", "httpConnectionFailed", "unreachable",
         "Codex couldn’t reach OpenAI (The model had a hiccup.). Check your connection and retry."},
        {"failed", "somethingNew", "provider_error", "Codex couldn’t make the image: The model had a hiccup."},
        {"declined", "", "provider_error", "Codex finished without making an image. It may have declined the prompt."},
        {"notsaved", "", "provider_error",
         "Codex saved the image, but pellora couldn’t read it (No such file or directory)."},
        {"exit", "", "unreachable", "The Codex CLI stopped answering."},
        {"non_utf8", "", "unreachable", "The Codex CLI stopped answering."},
    };
    // The error info matters for the "failed" mode, where the same failure gives a different kind
    // and message for each value. The log isn't emptied between the cases, so the check after the
    // loop covers the processes of all of them.
    for (const auto& c : cases) {
        ::setenv("FAKE_CODEX_ERROR_INFO", c.info, 1);
        auto image = turn(c.mode);
        ASSERT_FALSE(image) << c.mode;
        EXPECT_EQ(image.error().kind, c.kind) << c.mode << " " << c.info;
        EXPECT_EQ(image.error().message, c.message) << c.mode << " " << c.info;
        if (std::string(c.mode) == "usage_limit") {
            EXPECT_EQ(image.error().reset_at, 1'900'000'000'000u);
        }
    }
    for (pid_t pid : logged_pids()) EXPECT_TRUE(process_ended(pid)) << pid;

    auto in = inputs();
    // The session folder holds no codex, and it is now the whole search path, so the program can't
    // be found.
    in.login_path = (root / "session").string();
    auto missing = codex_image_turn(in);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "The Codex CLI isn’t on this computer any more. Choose another provider for image generation.");
}

TEST_F(CodexTurn, ACancelInterruptsTheTurnAndLeavesNoProcessBehind) {
    ::setenv("FAKE_CODEX_MODE", "slow", 1);
    auto in = inputs();
    Clock::time_point cancelled_at;
    std::thread canceller([&] {
        // The interrupt has to name the thread and the turn, so the turn needs time to start
        // before the cancel.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        cancelled_at = Clock::now();
        in.cancel->store(true);
    });
    auto image = codex_image_turn(in);
    auto ended = Clock::now();
    // The join comes before the checks for two reasons: cancelled_at is written by the other
    // thread, and a failing ASSERT would leave the function with the thread still joinable, which
    // ends the program.
    canceller.join();
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind, "cancelled");
    EXPECT_EQ(image.error().message, "Cancelled.");
    // At the cancel, not at the turn's own limit of five minutes (a busy
    // machine may take a while over the interrupt's answer).
    EXPECT_LT(ended - cancelled_at, std::chrono::seconds(60));
    EXPECT_NE(read_all(root / "log" / "input").find(R"("method":"turn/interrupt","params":{"threadId":"th-1","turnId":"tu-1"})"),
              std::string::npos) << read_all(root / "log" / "input");
    auto pids = logged_pids();
    EXPECT_EQ(pids.size(), 2u) << "codex and the child it left working";
    for (pid_t pid : pids) EXPECT_TRUE(process_ended(pid)) << pid;
}

TEST(CodexMessages, TurnErrorsAndShapes) {
    // The error info comes either as a plain string or, as here, as an object whose key names the
    // error.
    EXPECT_EQ(classify_codex_turn_error({{"codexErrorInfo", {{"responseStreamDisconnected", {{"httpStatusCode", 502}}}}},
                                         {"message", "gone"}})
                  .kind,
              "unreachable");
    EXPECT_EQ(classify_codex_turn_error({{"codexErrorInfo", "weird"}, {"message", ""}}).message,
              "Codex couldn’t make the image.");
    EXPECT_EQ(classify_codex_turn_error(nullptr).message, "Codex couldn’t make the image.");
    EXPECT_EQ(codex_turn_text("1:1", "p"), "Generate one square (1:1) image. Prompt: p");
    // A shape without wording of its own is asked for as portrait: 5:4 becomes 9:16.
    EXPECT_EQ(codex_turn_text("5:4", "p"), "Generate one portrait (9:16) image. Prompt: p");

    // The outcome of an image item is kept here between calls, and the end of our own turn then
    // hands it out.
    std::optional<ImageResult> stored;
    json other = {{"method", "turn/completed"}, {"params", {{"turn", {{"id", "tu-9"}, {"status", "completed"}}}}}};
    EXPECT_FALSE(codex_turn_message(other, "tu-1", stored)) << "another turn's end is not ours";
    json ms = {{"method", "item/completed"},
               {"params", {{"item", {{"type", "imageGeneration"}, {"failure", {{"type", "usageLimitExceeded"}, {"resetsAt", 1'900'000'000'123LL}}}}}}}};
    // The item gives no answer yet, but its failure is now in stored. The later end of tu-1
    // returns that failure, although the turn's own status is "interrupted".
    EXPECT_FALSE(codex_turn_message(ms, "tu-1", stored));
    json mine = {{"method", "turn/completed"}, {"params", {{"turn", {{"id", "tu-1"}, {"status", "interrupted"}}}}}};
    auto answer = codex_turn_message(mine, "tu-1", stored);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().reset_at, 1'900'000'000'123u) << "a stored outcome wins, milliseconds kept as they are";
}

TEST(LineReader, SplitsLinesAndRefusesBytesThatAreNotUtf8) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string written = "{}\r\n\nnot json\nsplit across the buffer\nlast without end";
    // The text is short enough for the pipe to hold, so it can be written whole before reading
    // starts. Closing the write end is what lets the reader see the end.
    ASSERT_EQ(::write(fds[1], written.data(), written.size()), static_cast<ssize_t>(written.size()));
    ::close(fds[1]);
    // With a buffer of 7 bytes, the 23 characters of "split across the buffer" take at least four
    // reads.
    LineReader reader(fds[0], 7);
    std::vector<std::string> got;
    while (true) {
        auto line = reader.read_trimmed_line();
        ASSERT_TRUE(line);
        // The outer value tells of a read error and the inner one of the end of the stream. An
        // empty line is neither, and is kept as "".
        if (!*line) break;
        got.push_back(**line);
    }
    ::close(fds[0]);
    EXPECT_EQ(got, (std::vector<std::string>{"{}", "", "not json", "split across the buffer", "last without end"}));

    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "\xff\xfe\n{}\n", 6), 6);
    ::close(fds[1]);
    LineReader bad(fds[0]);
    auto broken = bad.read_trimmed_line();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "stream did not contain valid UTF-8");
    ::close(fds[0]);
}

TEST(Base64, StandardAlphabetWithOrWithoutPadding) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"aGVsbG8=", "hello"}, {"aGVsbG8", "hello"}, {"aGk=", "hi"}, {"aGk", "hi"}, {"", ""},
        {"aGVsbG8==", std::nullopt}, {"aGVs bG8=", std::nullopt}, {"aGVsbG8-", std::nullopt},
        {"a", std::nullopt}, {"aGk=aGk=", std::nullopt},
    };
    // Padding may be left out, but when present it has to be the right amount and come last.
    // Spaces, the URL alphabet's hyphen and a single leftover character are refused, not skipped.
    for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
    EXPECT_EQ(image_kind_from_bytes("\xFF\xD8\xFF"), "jpg");
    EXPECT_EQ(image_kind_from_bytes("RIFF\0\0\0\0WEBPV"), std::nullopt) << "too short for a WebP";
    // The length is given because a string made from the bare literal would stop at the first zero
    // byte. The 16 bytes are RIFF, four zeros and "WEBPVP8 ".
    EXPECT_EQ(image_kind_from_bytes(std::string("RIFF\0\0\0\0WEBPVP8 ", 16)), "webp");
    EXPECT_EQ(image_kind_from_bytes("GIF89a"), std::nullopt);
    EXPECT_EQ(image_kind_from_bytes("\x89P"), std::nullopt);
}
