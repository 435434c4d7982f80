#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace pellora::visibility {

// Before a list file of the person's decisions is replaced whole, a copy
// there that doesn't read as one is kept beside it as <name>.invalid-<ms>
// and one "pellora: " line says so, so what it held is never dropped without
// a trace. `readable` tells whether the bytes read as the file; `holds` names
// what the file should have held ("a list of declined changes"). A copy that
// can't be made fails the write: the caller writes nothing then.
[[nodiscard]] std::expected<void, std::string> keep_damaged_copy(
    const std::filesystem::path& file, const std::function<bool(std::string_view)>& readable, std::string_view holds);

}  // namespace pellora::visibility
