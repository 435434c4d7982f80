#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::sessions {

// Words that run the command after them (time, nice, env, xargs, timeout,
// sudo, "!", bash's if, then, do, …, also named by a path) or another
// command line of their own (bash -c, eval, find -exec): a rule written for
// the wrapper would cover whatever it wraps.
[[nodiscard]] bool is_wrapper_word(std::string_view word);

// The texts a segment runs under its wrappers: its own text first, then the
// text from each later word that may be the wrapped command (past wrapper
// words, their options and option values, assignments and counts). A deny
// or ask rule written for a command also holds for it wrapped.
[[nodiscard]] std::vector<std::string> wrapped_texts(std::span<const std::string> words);

}  // namespace pellora::sessions
