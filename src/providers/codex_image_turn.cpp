// One image made by the person's own Codex through its app server.
#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "providers/codex_app_server.hpp"
#include "providers/json_reading.hpp"

namespace pellora::providers {

using nlohmann::json;
using namespace json_reading;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* not_signed_in = "The Codex CLI isn’t signed in. Run codex login in a terminal, then retry.";
constexpr const char* developer_instructions =
    "You make images for pellora. Use your image generation tool exactly once for the user's prompt. Don't run "
    "commands, read or edit files, or ask questions.";

std::unexpected<Failure> failed(std::string_view kind, std::string_view message) {
    return std::unexpected(provider_failure(kind, message));
}

// The kind is worked out from the bytes, whatever extension the path has, so a text file saved as
// .png ends as a failure and not as an image.
ImageResult read_saved_image(const std::string& path) {
    auto bytes = core::read_file_bytes(path);
    if (!bytes)
        return failed("provider_error",
                      fmt::format("Codex saved the image, but pellora couldn’t read it ({}).", bytes.error().message()));
    auto kind = image_kind_from_bytes(*bytes);
    if (!kind) return failed("provider_error", "Codex saved a file that isn’t an image.");
    return GeneratedImage{std::move(*bytes), std::string(*kind)};
}

// White space around the base64 text is cut before decoding. The bytes then pass the same kind
// check as a saved file, so both ways of delivery give the same GeneratedImage.
ImageResult decode_sent_image(std::string_view result) {
    auto bytes = decode_base64(trim_space(result));
    if (!bytes) return failed("provider_error", "Codex sent an image pellora can’t read.");
    auto kind = image_kind_from_bytes(*bytes);
    if (!kind) return failed("provider_error", "Codex sent a file that isn’t an image.");
    return GeneratedImage{std::move(*bytes), std::string(*kind)};
}

// A reset time given in seconds or milliseconds, as milliseconds.
std::optional<std::uint64_t> reset_millis(const json* value) {
    if (!value || !value->is_number()) return std::nullopt;
    double number = value->get<double>();
    // Written as !(number >= 0) so that NaN is turned away together with negative numbers. The cap
    // lies just under 2^64 (about 1.845e19), which keeps the cast to uint64 in range.
    if (!(number >= 0) || number > 1.8e19) return std::nullopt;
    // Size tells the units apart: 1750000000 is below 1e12, so it is multiplied to 1750000000000,
    // while 1750000000000 is above it and passes unchanged.
    if (number > 1e12) return static_cast<std::uint64_t>(number);
    double millis = number * 1000;
    if (millis > 1.8e19) return std::nullopt;
    return static_cast<std::uint64_t>(millis);
}

}  // namespace

std::string codex_turn_text(std::string_view shape, std::string_view prompt) {
    // Portrait is the fallback for any shape other than the two tested. Shape "1:1" with prompt "a
    // red boat" gives "Generate one square (1:1) image. Prompt: a red boat".
    std::string_view words = shape == "16:9" ? "landscape (16:9)" : shape == "1:1" ? "square (1:1)" : "portrait (9:16)";
    return fmt::format("Generate one {} image. Prompt: {}", words, prompt);
}

Failure classify_codex_turn_error(const json& error) {
    std::string info;
    // The error word comes either as a plain string or as an object whose key is the word, so
    // "unauthorized" and {"httpConnectionFailed": {…}} both end up in info. A missing word leaves
    // info empty, which leads to the general failure at the end.
    if (const json* word = member(&error, "codexErrorInfo")) {
        if (word->is_string()) info = word->get<std::string>();
        else if (word->is_object() && !word->empty()) info = word->begin().key();
    }
    const std::string* message = text(member(&error, "message"));
    // The cut keeps a long server text from filling the message shown. It is used in the
    // connection and general failures; the sign-in and limit failures have fixed wording.
    std::string detail = core::first_chars(message ? *message : std::string(), 200);
    if (info == "unauthorized") return provider_failure("signed_out", not_signed_in);
    if (info == "usageLimitExceeded")
        return provider_failure("limit_reached", "Codex’s limit on your ChatGPT plan is used up.");
    if (info == "httpConnectionFailed" || info == "responseStreamConnectionFailed" ||
        info == "responseStreamDisconnected")
        return provider_failure("unreachable",
                                fmt::format("Codex couldn’t reach OpenAI ({}). Check your connection and retry.", detail));
    return provider_failure("provider_error",
                            fmt::format("Codex couldn’t make the image{}", detail.empty() ? "." : ": " + detail));
}

// Works in two steps across calls: image items fill stored, and the end of the turn hands it out.
// Waiting for the end lets a later image item replace an earlier one, so the caller must pass the
// same stored for the whole turn.
std::optional<ImageResult> codex_turn_message(const json& message, const json& turn_id,
                                              std::optional<ImageResult>& stored) {
    const std::string* method = text(member(&message, "method"));
    if (!method) return std::nullopt;
    const json* params = member(&message, "params");
    if (*method == "item/completed") {
        const json* item = member(params, "item");
        const std::string* type = text(member(item, "type"));
        if (!type || *type != "imageGeneration") return std::nullopt;
        const json* failure = member(item, "failure");
        // The limit is looked at before any image data. After it a saved file is preferred to
        // inline data, and an item with none of the three leaves stored as it was.
        if (const std::string* kind = text(member(failure, "type")); kind && *kind == "usageLimitExceeded") {
            Failure limit = provider_failure("limit_reached", "Codex’s image limit on your ChatGPT plan is used up.");
            limit.reset_at = reset_millis(member(failure, "resetsAt"));
            stored = std::unexpected(std::move(limit));
        } else if (const std::string* saved = text(member(item, "savedPath"))) {
            stored = read_saved_image(*saved);
        } else if (const std::string* result = text(member(item, "result")); result && !result->empty()) {
            stored = decode_sent_image(*result);
        }
        return std::nullopt;
    }
    if (*method != "turn/completed") return std::nullopt;
    const json* turn = member(params, "turn");
    const json* id = member(turn, "id");
    // A "turn/completed" without an id or for another turn is passed over, so it can't end this
    // one.
    if (!id || *id != turn_id) return std::nullopt;
    // A stored outcome is tested before the status, so an image that arrived wins even when the
    // turn then ends "failed" or "interrupted". The reset leaves stored empty for the caller.
    if (stored) {
        ImageResult outcome = std::move(*stored);
        stored.reset();
        return outcome;
    }
    const std::string* status = text(member(turn, "status"));
    if (status && *status == "interrupted") return failed("cancelled", "Cancelled.");
    if (status && *status == "failed") {
        const json* error = member(turn, "error");
        return std::unexpected(classify_codex_turn_error(error ? *error : json(nullptr)));
    }
    return failed("provider_error", "Codex finished without making an image. It may have declined the prompt.");
}

namespace {

// The order matters: the account check gives a clear sign-in failure before any thread exists, the
// thread's id is needed to start the turn, and the turn's id is needed to recognise its end. The
// caller stops the client, whichever way this returns.
ImageResult run_turn(CodexClient& client, const ImageWorkerInputs& in) {
    auto account = read_codex_account(client);
    if (!account) return std::unexpected(account.error());
    if (!account->is_object()) return failed("signed_out", not_signed_in);

    // Nobody is there to approve anything, since codex_receive refuses the app server's own
    // requests. The thread therefore starts with approvals off and a read-only sandbox.
    json thread_params = {{"approvalPolicy", "never"},
                          {"cwd", in.session_dir.string()},
                          {"developerInstructions", developer_instructions},
                          {"ephemeral", true},
                          {"sandbox", "read-only"}};
    auto thread = codex_rpc(client, "thread/start", thread_params, std::chrono::seconds(30));
    if (!thread) return std::unexpected(thread.error());
    const std::string* thread_text = text(member(member(&*thread, "thread"), "id"));
    std::string thread_id = thread_text ? *thread_text : "";

    json input = json::array(
        {{{"text", codex_turn_text(in.shape, in.prompt)}, {"text_elements", json::array()}, {"type", "text"}}});
    auto turn = codex_rpc(client, "turn/start", json{{"input", input}, {"threadId", thread_id}},
                          std::chrono::seconds(30));
    if (!turn) return std::unexpected(turn.error());
    const std::string* turn_text = text(member(member(&*turn, "turn"), "id"));
    json turn_id = turn_text ? *turn_text : "";

    // The interrupt is a courtesy: its result is dropped and its wait is held to 2 seconds, so a
    // child that doesn't answer can't hold up the cancellation for long. The child is killed
    // afterwards in codex_image_turn.
    auto cancel = [&]() -> ImageResult {
        (void)codex_rpc(client, "turn/interrupt", json{{"threadId", thread_id}, {"turnId", turn_id}},
                        std::chrono::seconds(2));
        return failed("cancelled", "Cancelled.");
    };
    // The 5 minutes count from the answer to "turn/start"; the account check and the two requests
    // before it have their own limits.
    auto deadline = Clock::now() + std::chrono::seconds(300);
    std::optional<ImageResult> stored;
    // A cancel raised during the requests above is first noticed here.
    if (in.cancel->load()) return cancel();
    while (true) {
        if (Clock::now() > deadline) return failed("unreachable", "Codex didn’t finish the image in 5 minutes.");
        json message;
        // Messages set aside while a request waited for its answer are older than anything still
        // to be received, so they go first. Without this, an image or turn end that came in before
        // the "turn/start" answer would be missed.
        if (!client.pending.empty()) {
            message = std::move(client.pending.front());
            client.pending.pop_front();
        } else {
            auto received = codex_receive(client, std::chrono::milliseconds(200));
            if (!received) return std::unexpected(received.error());
            // A quiet 200 ms is not an error: it gives the loop a chance to look at the cancel
            // flag and the deadline while Codex is working.
            if (!*received) {
                if (in.cancel->load()) return cancel();
                continue;
            }
            message = std::move(**received);
        }
        // The message is judged before the flag is read, so a turn that has just finished gives
        // its result even if cancel was raised meanwhile.
        if (auto answer = codex_turn_message(message, turn_id, stored)) return std::move(*answer);
        if (in.cancel->load()) return cancel();
    }
}

}  // namespace

ImageResult codex_image_turn(const ImageWorkerInputs& in) {
    // The program is looked up again for each image, so a Codex removed since it was chosen gives
    // this failure and not a failed start.
    auto program = core::find_executable_on_path(in.login_path, "codex");
    if (!program)
        return failed("signed_out",
                      "The Codex CLI isn’t on this computer any more. Choose another provider for image generation.");
    auto client = start_codex_app_server(*program, in.login_path, in.session_dir);
    if (!client) return std::unexpected(client.error());
    ImageResult result = run_turn(*client, in);
    // Reached for success and failure alike, as run_turn reports both through its result. If
    // something throws, the client's destructor does the same work.
    stop_codex_app_server(*client);
    return result;
}

}  // namespace pellora::providers
