/*
 * Covers cleaning text of control characters, checking UTF-8, counting and cutting by characters,
 * and looking a name up in a list. The tables pair inputs with exact results, so anything dropped,
 * replaced or trimmed by mistake shows up.
 */
#include <gtest/gtest.h>

#include "core/text.hpp"

using namespace pellora::core;

TEST(SanitizeText, MapsAndDropsControls) {
    struct Case {
        std::string in;
        std::string folded;  // Newlines::ToSpace
        std::string kept;    // Newlines::Keep
    } cases[] = {
        {"a\tb\r\nc", "a b  c", "a b \nc"},
        {"x\u0085y\u0007z\u007f!", "xyz!", "xyz!"},             // C1, BEL and DEL vanish
        {"\x01\x1f", "", ""},
        {"é\u00a0😀 ok", "é\u00a0😀 ok", "é\u00a0😀 ok"},         // everything printable stays
        {"  two  spaces  ", "  two  spaces  ", "  two  spaces  "},  // no trimming or folding
        {"bad\xff" "byte", "bad\uFFFDbyte", "bad\uFFFDbyte"},       // never answers broken UTF-8
    };
    // The newline mode affects "\n" alone: "\r\n" becomes two spaces when folded, and a space
    // followed by the newline when kept, because "\r" turns into a space either way.
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_text(c.in, Newlines::ToSpace), c.folded) << c.in;
        EXPECT_EQ(sanitize_text(c.in, Newlines::Keep), c.kept) << c.in;
    }
}

TEST(NameOutsideList, TrueOnlyForAGivenNameNotListed) {
    std::vector<std::string> list{"main", "dev"};
    std::vector<std::string> empty;
    EXPECT_FALSE(name_outside_list(std::nullopt, list));
    EXPECT_FALSE(name_outside_list(std::nullopt, empty));
    EXPECT_TRUE(name_outside_list("feature", list));
    EXPECT_TRUE(name_outside_list("main", empty));
    EXPECT_FALSE(name_outside_list("main", list));
    EXPECT_TRUE(name_outside_list("Main", list));  // byte for byte
}

TEST(Utf8, RejectsMalformedSequences) {
    EXPECT_TRUE(is_valid_utf8("plain é ✓ 😀"));
    // In order: an overlong slash, a surrogate half, a sequence cut short, a five-byte form and a
    // stray continuation byte.
    for (std::string bad : {"\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf8\x88\x80\x80\x80", "\x80"})
        EXPECT_FALSE(is_valid_utf8(bad));
}

TEST(Chars, CountAndCutByCharactersNotBytes) {
    struct Case {
        std::string text;
        std::size_t count;
        std::size_t first;
        std::string cut;
    } cases[] = {
        {"", 0, 3, ""},
        {"abc", 3, 2, "ab"},
        {"é😀x", 3, 2, "é😀"},  // two- and four-byte characters stay whole
        {"é😀x", 3, 9, "é😀x"},
        {"tea", 3, 0, ""},
    };
    // "é😀x" is 2 + 4 + 1 = 7 bytes but three characters, so the first two take six bytes.
    for (const auto& c : cases) {
        EXPECT_EQ(char_count(c.text), c.count) << c.text;
        EXPECT_EQ(first_chars(c.text, c.first), c.cut) << c.text;
    }
}
