#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace pellora::providers {

// Parses a JSON text like nlohmann::json::parse, for answers that carry a
// picture of tens of megabytes inside one text value. The parser keeps two
// copies of every text it reads besides the document; so very long texts
// without escapes are lifted out of the body first, the rest is parsed, and
// the texts are put back into the document. The body is used up. None when
// it is not JSON.
[[nodiscard]] std::optional<nlohmann::json> parse_json_lifting_long_texts(std::string&& body);

}  // namespace pellora::providers
