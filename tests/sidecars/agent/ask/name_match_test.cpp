// Where names stand in an answer: NFKC, word edges, scripts without blanks,
// case, grapheme clusters, overlaps and citation markers.
#include <gtest/gtest.h>

#include "ask/name_match.hpp"

namespace pellora::agent {
namespace {

// The pieces written out, marked pieces in brackets: [S:…] self, [O:…]
// other, [C:…] citation.
std::string marked(std::string_view text, const std::vector<std::string>& names, std::string_view site,
                   const std::vector<std::string>& others) {
    // Besides the marked text, the bare text of the pieces is joined up. The marked form alone
    // could hide a lost or doubled piece behind a wrong expectation.
    std::string out, joined;
    for (const auto& piece : highlight_answer(text, names, site, others)) {
        joined += piece.text;
        switch (piece.kind) {
        case PieceKind::Self: out += "[S:" + piece.text + "]"; break;
        case PieceKind::Other: out += "[O:" + piece.text + "]"; break;
        case PieceKind::Cite: out += "[C:" + piece.text + "]"; break;
        case PieceKind::Text: out += piece.text; break;
        }
    }
    EXPECT_EQ(joined, text) << "the pieces must give the answer back";
    return out;
}

// One answer with the names, site and others to look for; expected is written in the bracket form
// that marked produces.
struct Case {
    const char* about;
    std::string text;
    std::vector<std::string> names;
    std::string site;
    std::vector<std::string> others;
    std::string expected;
};

TEST(NameMatch, MarksNamesSitesOthersAndCitationsByTheRules) {
    // Case is kept for a single plain word such as "Acme", but ignored for a name with a digit or
    // of several words. In the emoji row the literal is split before "Acme" because a hex escape
    // takes in all hex digits that follow, and A and c are such digits.
    const Case cases[] = {
        {"full-width letters match the plain name and the mark covers them exactly", "Try \xEF\xBC\xA1\xEF\xBC\xA3\xEF\xBC\xAD\xEF\xBC\xA5 today",
         {"ACME"}, "", {}, "Try [S:\xEF\xBC\xA1\xEF\xBC\xA3\xEF\xBC\xAD\xEF\xBC\xA5] today"},
        {"the start of a longer word is no match", "Acmeware is new", {"Acme"}, "", {}, "Acmeware is new"},
        {"a full stop or a bracket after the name is an edge", "Use Acme. Or (Acme)", {"Acme"}, "", {}, "Use [S:Acme]. Or ([S:Acme])"},
        {"Japanese right after the name", "Acme\xE3\x81\xAF\xE6\x9C\x80\xE9\xAB\x98", {"Acme"}, "", {},
         "[S:Acme]\xE3\x81\xAF\xE6\x9C\x80\xE9\xAB\x98"},
        {"Thai around the name", "ใช้Acmeดี", {"Acme"}, "", {}, "ใช้[S:Acme]ดี"},
        {"a name of letters keeps its case", "ACME rocks, Acme rocks", {"Acme"}, "", {}, "ACME rocks, [S:Acme] rocks"},
        {"a name with a digit ignores case", "ACME2 rocks", {"Acme2"}, "", {}, "[S:ACME2] rocks"},
        {"an emoji with a skin tone stays whole before the name", "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD" "Acme", {"Acme"}, "", {},
         "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD[S:Acme]"},
        {"two words also match joined, hyphenated or in other case", "acme-cloud, AcmeCloud and ACME  CLOUD", {"Acme Cloud"}, "", {},
         "[S:acme-cloud], [S:AcmeCloud] and [S:ACME  CLOUD]"},
        {"camel case matches its parts with the same capitals", "Acme Cloud, acmecloud, acme cloud", {"AcmeCloud"}, "", {},
         "[S:Acme Cloud], [S:acmecloud], acme cloud"},
        {"the longer name wins where both start", "Acme Cloud wins", {"Acme Cloud"}, "", {"Acme"}, "[S:Acme Cloud] wins"},
        {"of equal spans the product wins", "Acme wins", {"Acme"}, "", {"Acme"}, "[S:Acme] wins"},
        {"others are marked as others", "Rival and Acme", {"Acme"}, "", {"Rival"}, "[O:Rival] and [S:Acme]"},
        {"the site is the product's too, in any case", "See ACME.example/pricing", {"Zed"}, "acme.example", {},
         "See [S:ACME.example]/pricing"},
        {"two digits in brackets cite, four don't", "True [12] but [1234]", {}, "", {}, "True [C:[12]] but [1234]"},
        {"signs in a name are taken literally", "C++ (and C) both", {"C++"}, "", {}, "[S:C++] (and C) both"},
        {"a blank name finds nothing", "Anything", {"  "}, "", {}, "Anything"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.about);
        EXPECT_EQ(marked(row.text, row.names, row.site, row.others), row.expected);
    }
}

TEST(NameMatch, PatternsFollowTheWordsOfTheName) {
    // A blank name gives no pattern at all; an empty pattern would match everywhere.
    EXPECT_EQ(name_patterns("  "), std::vector<NamePattern>{});
    // The second member tells whether case is ignored: false here, which is why "ACME" isn't
    // marked for "Acme" in the table above.
    EXPECT_EQ(name_patterns("Acme"), (std::vector<NamePattern>{{"Acme", false}}));
    // The full stop is escaped so that it matches only itself and not, say, "axb".
    EXPECT_EQ(name_patterns("a.b"), (std::vector<NamePattern>{{"a\\.b", true}}));
    // The name is split at its hyphen, and the joint between the words may be blanks, one of three
    // hyphens or nothing. So "Acme Cloud", "acme-cloud" and "AcmeCloud" all match.
    EXPECT_EQ(name_patterns("Acme‐Cloud"),
              (std::vector<NamePattern>{{"Acme(?:\\s+|[\\-\\u2010\\u2011])?Cloud", true}}));
    // Camel case needs two patterns because case counts in only one of them. The joined form
    // ignores it, so "acmecloud" matches; the split form keeps it, so "Acme Cloud" matches and
    // "acme cloud" doesn't. The joint isn't optional here, as the first pattern already covers the
    // joined spelling.
    EXPECT_EQ(name_patterns("AcmeCloud"),
              (std::vector<NamePattern>{{"AcmeCloud", true}, {"Acme(?:\\s+|[\\-\\u2010\\u2011])Cloud", false}}));
}

}  // namespace
}  // namespace pellora::agent
