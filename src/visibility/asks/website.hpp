#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellora::visibility {

// A brand's website as asks use it: the address with a scheme, and the bare
// host the answers are searched for.
struct Website {
    std::string url;   // the trimmed text, "https://" put in front when it had no scheme
    std::string host;  // lower case, without a trailing "." or a leading "www."
};

// None for an empty text, one with white space inside, a scheme other than
// http or https, or no host.
[[nodiscard]] std::optional<Website> normalise_website(std::string_view text);

}  // namespace pellora::visibility
