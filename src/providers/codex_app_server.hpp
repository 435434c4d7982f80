#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "providers/failure.hpp"
#include "providers/image_request.hpp"

namespace pellora::providers {

struct CodexChannel;

// One running `codex app-server` child and what is needed to talk to it.
// Whatever happens, the child ends killed and reaped: by
// stop_codex_app_server, or at the latest when the client goes away.
class CodexClient {
public:
    CodexClient(pid_t child, int input, std::shared_ptr<CodexChannel> messages);
    ~CodexClient();
    CodexClient(CodexClient&& other) noexcept;
    CodexClient& operator=(CodexClient&&) = delete;
    CodexClient(const CodexClient&) = delete;
    CodexClient& operator=(const CodexClient&) = delete;

    pid_t child;  // -1 once stopped
    int input;    // the child's standard input; -1 once closed
    std::shared_ptr<CodexChannel> messages;
    std::uint64_t next_id = 0;
    std::deque<nlohmann::json> pending;  // arrived while a request waited for its own answer
};

using CodexResult = std::expected<nlohmann::json, Failure>;

// Starts `<program> app-server` with PATH set to the given text, in the
// working folder, and runs its initialize handshake.
[[nodiscard]] std::expected<CodexClient, Failure> start_codex_app_server(const std::filesystem::path& program,
                                                                         std::string_view path_text,
                                                                         const std::filesystem::path& working_dir);

// A request and its answer's result (null when absent).
[[nodiscard]] CodexResult codex_rpc(CodexClient& client, std::string_view method, const nlohmann::json& params,
                                    std::chrono::seconds limit);

// The next message other than a request of the app server's own (those are
// refused on the spot); nothing when the limit passes first.
[[nodiscard]] std::expected<std::optional<nlohmann::json>, Failure> codex_receive(CodexClient& client,
                                                                                  std::chrono::milliseconds limit);

// The account member of "account/read" (null when there is none).
[[nodiscard]] CodexResult read_codex_account(CodexClient& client);

// Kills the child, reaps it and drops what it sent. Safe to call twice.
void stop_codex_app_server(CodexClient& client);

// Makes one image through the person's own Codex, with its own app server,
// account check and ephemeral thread; answers "Cancelled." once the inputs'
// cancel flag is seen.
[[nodiscard]] ImageResult codex_image_turn(const ImageWorkerInputs& inputs);

// The Failure of a turn that ended "failed", from its `error` value.
[[nodiscard]] Failure classify_codex_turn_error(const nlohmann::json& error);

// What one message means for a running image turn: an "item/completed"
// image item replaces the stored outcome; the "turn/completed" of this turn
// gives the answer. Everything else changes nothing.
[[nodiscard]] std::optional<ImageResult> codex_turn_message(const nlohmann::json& message,
                                                            const nlohmann::json& turn_id,
                                                            std::optional<ImageResult>& stored);

// The turn's text for a prompt and a shape.
[[nodiscard]] std::string codex_turn_text(std::string_view shape, std::string_view prompt);

}  // namespace pellora::providers
