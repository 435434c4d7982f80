#pragma once

#include <string>
#include <string_view>

namespace pellora::visibility {

// The version-8 UUID a saved AI answers check is posted under: named by the
// project and the ask, so saving one ask twice stores one check.
[[nodiscard]] std::string check_mutation_id(std::string_view project_id, std::string_view ask_id);

}  // namespace pellora::visibility
