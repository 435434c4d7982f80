#pragma once

namespace pellora::agent {

// `pellora-agent ask`: the job line "init_ask" names the assistants
// (targets), the buyer questions and the names to look for. Each target is
// asked every question once, targets side by side, and the program writes:
//   {"t":"start", matchVersion, total, assistants: [ids], questions: n}
//   {"t":"cell", assistantId, questionId, state ("answered", "error",
//     "skipped"), askedAt, model, mode, searched, named, mentioned,
//     position, rank, of, others, sources, answer, answerChars, clipped,
//     error {kind, message}}  one per question and target
//   {"t":"progress", done, total}  after every cell
//   {"t":"assistant", id, state ("asked", "limited", "skipped"), mode,
//     searched, asked, model, reason}  when a target is through
//   {"t":"done", matchVersion, answered, mentioned, total}
// Credentials come from the shell ("cred.read" requests). A "cancel"
// command, or the end of the shell's input, stops it with a fatal
// "cancelled" line.
[[nodiscard]] int run_ask_mode();

// `pellora-agent draft`: the job line names one target and the brand;
// the program asks it for buyer questions and competitors and writes
// {"t":"draft", questions, competitors} and {"t":"done"}.
[[nodiscard]] int run_draft_mode();

}  // namespace pellora::agent
