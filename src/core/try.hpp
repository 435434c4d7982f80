#pragma once

#include <expected>
#include <utility>

// Unwraps a std::expected or returns its error from the calling function, so
// that call sites stay flat (g++ 12 has no monadic members on expected).
//   auto text = PELLORA_TRY(read_text_file(path));
#define PELLORA_TRY(expr)                                              \
    ({                                                                 \
        auto&& pellora_try_result_ = (expr);                           \
        if (!pellora_try_result_)                                      \
            return std::unexpected(std::move(pellora_try_result_).error()); \
        std::move(pellora_try_result_).value();                        \
    })

// The same for expected<void, E>.
#define PELLORA_TRY_VOID(expr)                                         \
    do {                                                               \
        auto&& pellora_try_result_ = (expr);                           \
        if (!pellora_try_result_)                                      \
            return std::unexpected(std::move(pellora_try_result_).error()); \
    } while (0)
