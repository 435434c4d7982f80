/*
 * Lower-cases UTF-8 by way of ICU's UTF-16 string; the root locale keeps results independent of
 * the system's language, and ill-formed bytes become U+FFFD.
 */
#include "visibility/asks/unicode_lower.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace pellora::visibility {

std::string unicode_lower(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace pellora::visibility
