/*
 * Waits for work the panel has already started, image making or a visibility ask, and turns its
 * end into one output. Both commands run the same kind of loop: poll_after_pause sleeps, posts a
 * status request and hands back either the answer's data or a finished output that is returned as
 * it is. Progress lines go out along the way, then the state in the data decides between another
 * round, a success and an error. Clocks, sleep and progress all come through WaitIo, so the loops
 * touch no real time themselves.
 */
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "sessions/panel/session_cli.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace pellora::sessions {
namespace {

constexpr auto poll_every = 700ms;
// Both timeout messages below spell this out as 30 minutes (1800 / 60), so the three must change
// together.
constexpr auto give_up_after = std::chrono::seconds(1800);
constexpr int poll_read_seconds = 30;

// Invalid UTF-8 is printed with replacement characters, where the default handler would throw. A
// missing member comes out as null.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The library keeps a number built from a signed integer as signed even when it is positive, so
// both kinds are tried. 7 gives 7; -1, 7.0, a text or null give nothing.
std::optional<std::uint64_t> whole_number(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return std::nullopt;
}

// Standard error is written at once and whole, so that a shell watching the
// command sees each line as it happens.
void write_error_output(std::string_view line) {
    // write may take only part of the line, so the loop goes on with the rest. An interrupted call
    // is repeated; on another error the rest of the line is dropped and the command carries on.
    while (!line.empty()) {
        ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

// One poll after the pause: the answer's data, or the output that ends the wait.
struct Poll {
    std::optional<CliOutput> ended;
    json data;
};

// lost_format takes the transport failure's text in its one {}; it arrives as a parameter, which
// is why it needs fmt::runtime. The pause comes before the request, so even the first poll is made
// 0.7 s after the start.
Poll poll_after_pause(bool json_mode, std::string_view panel_url, std::string_view token, const json& body,
                      const WaitIo& io, std::string_view lost_format) {
    io.sleep(poll_every);
    PanelAnswer answer = panel_post(panel_url, token, body, poll_read_seconds);
    // A single lost request ends the whole wait; there is no second try at this level.
    if (answer.failure)
        return {cli_print_error(json_mode, "network", fmt::format(fmt::runtime(lost_format), *answer.failure)), {}};
    // A missing ok reads as null, which differs from true, so a 200 answer without it is an error
    // too.
    if (answer.status != 200 || answer_member(answer.body, "ok") != true)
        return {cli_answer_error(json_mode, answer), {}};
    return {std::nullopt, answer_member(answer.body, "data")};
}

// How the work itself ended, whatever its code: nothing to retry or fix.
json final_error(std::string_view code, std::string_view message, json details) {
    json error = cli_error_object(code, message, std::move(details));
    // cli_error_object marks the code "network" as retryable, and the code passed in can come from
    // the panel's answer, so its choice is overridden here.
    error["retryable"] = false;
    error["next_action"] = {{"type", "none"}};
    return error;
}

}  // namespace

WaitIo process_wait_io() {
    // The entries fill WaitIo by position. Elapsed time is taken from the steady clock, so setting
    // the system time can't stretch or cut the wait.
    return {
        [] { return std::chrono::steady_clock::now(); },
        [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
        [] { return core::now_millis(); },
        &write_error_output,
    };
}

CliOutput cli_image_generate(bool json_mode, bool progress, std::string_view panel_url, std::string_view token,
                             const json& data, const WaitIo& io) {
    const json view = answer_member(data, "view");
    const std::string title = answer_member(view, "title").is_string() ? answer_text(view, "title") : "Images";
    const json& first_message = answer_member(data, "message");
    auto note = [&](std::string_view line) {
        if (progress) io.progress(line);
    };
    note((first_message.is_string() ? first_message.get<std::string>() : "Generating in the panel.") + "\n");
    const auto started = io.now();
    // How many files were announced so far. It is kept across polls and gives the "made" figure in
    // the failure messages, so it counts on even with progress off: only note looks at that flag.
    std::uint64_t made = 0;
    std::vector<std::string> files;

    for (;;) {
        Poll poll = poll_after_pause(json_mode, panel_url, token,
                                     json{{"cmd", "image_status"}, {"view", answer_member(view, "id")}}, io,
                                     "Lost the pellora app ({}). Images made so far are in work/images/.");
        if (poll.ended) return *poll.ended;
        // job, and the count, files and state read from it, refer into poll.data and are valid for
        // this round only. What must outlast them is copied into files and result.
        const json& job = answer_member(poll.data, "job");
        const json& count = answer_member(job, "count");
        files.clear();
        if (const json& listed = answer_member(job, "files"); listed.is_array())
            for (const auto& file : listed)
                if (file.is_string()) files.push_back(file.get<std::string>());
        // Each answer lists the files from the start, and only those past made are new: after 2
        // files, a list of 3 prints just "3 of 4 ready". This comes before the state is looked at,
        // so the last files are announced before the final output.
        for (; made < files.size(); ++made) note(fmt::format("{} of {} ready · {}\n", made + 1, dump(count), files[made]));

        const json& state = answer_member(job, "state");
        json result = {{"job", job}, {"view", view}};
        if (state == "running") {
            // Tested only while the job is still running, so images found done after the limit are
            // still a success.
            if (io.now() - started > give_up_after)
                return cli_print_error(json_mode, "timeout",
                                       fmt::format("“{}” is still generating after 30 minutes. Check it with the panel.",
                                                   title),
                                       std::move(result));
            continue;
        }
        const std::uint64_t total = whole_number(count).value_or(0);
        const std::string file_list = fmt::format("{}", fmt::join(files, ", "));
        // Without a job or a state this is null. It has to be caught before the branches below,
        // whose last one would report it as a provider error.
        if (!state.is_string())
            return cli_print_error(json_mode, "internal", "The panel lost track of these images.", std::move(result));
        if (state == "done")
            return cli_print_ok(json_mode, std::move(result),
                                fmt::format("Made {} in the panel as “{}”: {}", total, title, file_list));

        const json& failure = answer_member(job, "failure");
        std::string code, message;
        if (state == "cancelled") {
            code = "cancelled";
            message = fmt::format("[pellora] You cancelled “{}” in the panel. {} of {} made. Don’t retry unless they ask.",
                                  title, made, total);
        } else if (state == "interrupted") {
            code = "interrupted";
            message = fmt::format("“{}” stopped when pellora closed. {} of {} made; nothing was retried.", title, made,
                                  total);
        } else {
            // Every other state text ends here. With 2 of 4 made and no message, the text is "The
            // image request failed. 2 of 4 made (a.png, b.png)."
            code = answer_member(failure, "kind").is_string() ? answer_text(failure, "kind") : "provider_error";
            const json& said = answer_member(failure, "message");
            message = fmt::format("{} {} of {} made{}.", said.is_string() ? said.get<std::string>() : "The image request failed.",
                                  made, total, made > 0 ? fmt::format(" ({})", file_list) : "");
        }
        json error = final_error(code, message, std::move(result));
        // resetAt is compared in wall-clock milliseconds and the division rounds down: 90,500 ms
        // ahead gives 90 s. The comparison guards an unsigned subtraction, which would wrap to a
        // huge number for a time already past.
        if (auto reset_at = whole_number(answer_member(failure, "resetAt"))) {
            const std::uint64_t now = io.wall_millis();
            error["retry_after_seconds"] = *reset_at > now ? (*reset_at - now) / 1000 : 0;
        }
        return cli_error_body(json_mode, error);
    }
}

CliOutput cli_visibility_ask(bool json_mode, bool progress, std::string_view panel_url, std::string_view token,
                             const json& data, const WaitIo& io) {
    const json ask_id = answer_member(data, "askId");
    const json& first_message = answer_member(data, "message");
    if (progress) io.progress((first_message.is_string() ? first_message.get<std::string>() : "Asking.") + "\n");
    const auto started = io.now();
    // Empty until the first running answer, so a count of 0 is printed too. After that a line
    // appears only on a change: 0, 0, 2 gives two lines.
    std::optional<std::uint64_t> printed;

    for (;;) {
        Poll poll = poll_after_pause(json_mode, panel_url, token, json{{"cmd", "visibility_ask_status"}, {"ask", ask_id}},
                                     io,
                                     "Lost the pellora app while waiting ({}). The ask may still be running: run the "
                                     "same command again to wait for it; that never starts a second one.");
        if (poll.ended) return *poll.ended;
        const json& state = answer_member(poll.data, "state");
        if (state == "running") {
            const std::uint64_t done = whole_number(answer_member(poll.data, "done")).value_or(0);
            if (progress && printed != done) io.progress(fmt::format("{} of {}\n", done, dump(answer_member(poll.data, "total"))));
            printed = done;
            if (io.now() - started > give_up_after) {
                json error = cli_error_object("timeout",
                                              "The ask is still running after 30 minutes. Run the same command again to "
                                              "keep waiting; it never starts a second ask.",
                                              poll.data);
                // cli_error_object grants this only to "network", but here the ask goes on and the
                // same command can pick it up again.
                error["retryable"] = true;
                error["next_action"] = {{"type", "wait_and_retry"}};
                return cli_error_body(json_mode, error);
            }
            continue;
        }
        const json& failure = answer_member(poll.data, "failure");
        if (state == "done") {
            std::string tail;
            // The sentence below ends without a full stop, so each tail brings its own. A free ask
            // is tested first and hides a failure message that came with it.
            if (answer_member(poll.data, "free") == true)
                tail = ". No answer came back, so this ask doesn’t count against the limits.";
            else if (answer_member(failure, "message").is_string())
                tail = ". It stopped early: " + answer_text(failure, "message");
            const json& file = answer_member(poll.data, "file");
            return cli_print_ok(json_mode, poll.data,
                                fmt::format("{} answers asked: {} counted, {} mention the product. Wrote {}{}",
                                            dump(answer_member(poll.data, "total")),
                                            dump(answer_member(poll.data, "answered")),
                                            dump(answer_member(poll.data, "mentioned")),
                                            file.is_string() ? file.get<std::string>() : "answers.json", tail));
        }
        // Any state but running and done lands here, a missing one included. Code and message fall
        // back separately.
        return cli_error_body(
            json_mode,
            final_error(answer_member(failure, "code").is_string() ? answer_text(failure, "code") : "provider_error",
                        answer_member(failure, "message").is_string() ? answer_text(failure, "message") : "The ask failed.",
                        poll.data));
    }
}

}  // namespace pellora::sessions
