#pragma once

// Scripted mode, for tests of the shell (development and test builds only).
//
// With PELLORA_AGENT_SCRIPT naming a file, pellora-agent plays that file in
// every mode instead of doing its own work, so a test can make it say exactly
// what it needs: well-formed and broken lines, answers in any order, crashes,
// hangs. Every line it receives on its standard input is appended, verbatim,
// one per line, to the file PELLORA_AGENT_LOG names (when set), as soon as it
// arrives, whatever the script is doing.
//
// The script is read line by line. Blank lines and lines starting with "#"
// are skipped. Every other line is a directive: a word, then (after one
// space) its text, taken verbatim up to the end of the line.
//
//   send TEXT          writes TEXT as one line on standard output; "send"
//                      alone writes a blank line. TEXT needn't be JSON.
//   ready              writes {"t":"ready"}.
//   snapshot [JSON]    writes {"t":"ev","seq":S,"kind":"snapshot","snapshot":JSON}
//                      with the current event number S (0 before any "ev");
//                      JSON defaults to {"entries":[],"run":null} and is
//                      remembered for "auto snapshot".
//   ev JSON            writes {"t":"ev","seq":S+1,"kind":"events","events":[…]}
//                      and makes S+1 the current event number; JSON is an
//                      array of events or a single event object.
//   seq N              sets the current event number (to script gaps).
//   expect NAME [TEXT] waits for a received line containing TEXT (any line
//                      without TEXT) and keeps it under NAME. Lines that
//                      arrived earlier and were not taken yet are looked at
//                      first, oldest first; lines that don't match stay
//                      there for later "expect"s. When the input ends before
//                      a match, the program exits with status 0.
//   ack NAME [JSON]    answers the command kept under NAME:
//                      {"t":"ack","id":<its id>,"ok":true,"result":JSON or null}.
//   nack NAME CODE [MESSAGE]
//                      {"t":"ack","id":…,"ok":false,"error":{"code","message"}}.
//   req ID OP [JSON]   writes {"t":"req","id":ID,"op":OP} with the members of
//                      the JSON object added.
//   auto OP [JSON]     acknowledges every command of that op, those received
//                      before this line and every later one at once, with
//                      JSON (or null) as its result; for the op "snapshot"
//                      it then also writes a snapshot line as the directive
//                      "snapshot" would (with the last JSON).
//   stderr TEXT        writes TEXT as one line on standard error.
//   stderr-hex HEX     writes the bytes spelled in hexadecimal (spaces allowed)
//                      and a line feed on standard error: for lines that are
//                      not UTF-8.
//   log TEXT           appends TEXT as one line to PELLORA_AGENT_LOG.
//   sleep MS           waits that many milliseconds.
//   ignore-shutdown    anywhere in the script: a "shutdown" command is logged
//                      and otherwise ignored, from the program's start
//                      (without it the program exits with status 0 as soon
//                      as one arrives).
//   crash              the program kills itself with SIGKILL.
//   exit [CODE]        the program exits with that status (default 0).
//   hang               the program does nothing more, ever: it neither exits
//                      at the end of its input nor on "shutdown".
//
// After the last directive the program goes on logging and answering "auto"
// commands until its input ends (or a "shutdown" arrives), then exits with
// status 0.
//
// In every TEXT, NAME and JSON, these are replaced before use:
//   {{NAME.FIELD}}     a member of the line kept under NAME (dotted paths go
//                      deeper): a text member as its bare text, anything else
//                      as compact JSON; e.g. {"t":"ev","echo":"{{p.id}}"}
//   {{argv}}           the program's arguments after its name, a JSON array
//   {{env}}            its environment, a JSON object
//   {{cwd}}            its working folder, a JSON text
//   {{seq}}            the current event number
//   {{pad:N}}          N letters "x" (to make a line of a given size)

#include <filesystem>
#include <optional>
#include <span>

namespace pellora::agent {

// Plays the script and never returns: the process exits as the script says.
[[noreturn]] void play_script(const std::filesystem::path& script, const std::optional<std::filesystem::path>& log,
                              std::span<char* const> args);

}  // namespace pellora::agent
