/*
 * Finds the brand's and competitors' names and the bracketed citations in an answer and cuts the
 * answer into pieces around them. Names become regular expressions that run over an NFKC copy of
 * the answer; hits are mapped back to positions in the answer itself, so the pieces keep its own
 * spelling. Hits from names, site and citations land in one list, which is sorted and thinned
 * until none overlap. Joined in order, the pieces give the whole answer again, with offsets in
 * UTF-16 units.
 */
#include "ask/name_match.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>

namespace pellora::agent {

using icu::UnicodeString;

namespace {

UnicodeString from_utf8(std::string_view text) {
    return UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

UnicodeString nfkc(const UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return text;
    UnicodeString out = normalizer->normalize(text, status);
    return U_FAILURE(status) ? text : out;
}

bool is_separator(UChar32 c) { return u_isUWhiteSpace(c) || c == '-' || c == 0x2010 || c == 0x2011; }

bool in_mask(UChar32 c, std::uint32_t mask) { return (U_GET_GC_MASK(c) & mask) != 0; }
bool is_letter_or_number(UChar32 c) { return in_mask(c, U_GC_L_MASK | U_GC_N_MASK); }
bool is_letter_or_mark(UChar32 c) { return in_mask(c, U_GC_L_MASK | U_GC_M_MASK); }

// Scripts written without blanks between words: a name may stand right
// next to other characters of them.
bool in_unspaced_script(UChar32 c) {
    for (UScriptCode script : {USCRIPT_HAN, USCRIPT_HIRAGANA, USCRIPT_KATAKANA, USCRIPT_THAI, USCRIPT_LAO, USCRIPT_KHMER,
                               USCRIPT_MYANMAR})
        if (uscript_hasScript(c, script)) return true;
    return false;
}

// Works on UTF-8 bytes: the escaped characters are ASCII, and no byte of a longer sequence can
// equal one.
std::string escaped(const UnicodeString& word) {
    std::string out;
    for (char c : to_utf8(word)) {
        if (std::string_view(".*+?^${}()|[]\\").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string trimmed(const UnicodeString& text) {
    UnicodeString copy = text;
    // UnicodeString::trim drops only white space of the Latin-1 range and
    // below; names come from people, so any white space goes.
    int32_t start = 0, end = copy.length();
    while (start < end && u_isUWhiteSpace(copy.char32At(start))) start = copy.moveIndex32(start, 1);
    while (end > start) {
        int32_t before = copy.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(copy.char32At(before))) break;
        end = before;
    }
    return to_utf8(copy.tempSubStringBetween(start, end));
}

std::vector<UnicodeString> words_of(const UnicodeString& text) {
    std::vector<UnicodeString> words;
    UnicodeString current;
    for (int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
        UChar32 c = text.char32At(at);
        if (is_separator(c)) {
            if (!current.isEmpty()) words.push_back(current);
            current.remove();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty()) words.push_back(current);
    return words;
}

// A part ends where a lowercase letter meets an uppercase one: dataHub gives data and Hub, while
// DATAHub stays whole because no lowercase letter stands before the H. The result has at least one
// part.
std::vector<UnicodeString> camel_parts(const UnicodeString& word) {
    std::vector<UnicodeString> parts;
    int32_t from = 0;
    for (int32_t at = 0; at < word.length();) {
        int32_t next = word.moveIndex32(at, 1);
        if (next < word.length() && u_isULowercase(word.char32At(at)) && u_isUUppercase(word.char32At(next))) {
            parts.push_back(word.tempSubStringBetween(from, next));
            from = next;
        }
        at = next;
    }
    parts.push_back(word.tempSubStringBetween(from, word.length()));
    return parts;
}

// The answer after NFKC, cluster by cluster, with each normalised code unit
// mapped back to the cluster of the answer it came from.
struct NormalisedView {
    UnicodeString text;
    // One entry for each UTF-16 unit of the text, so both stay as long as it. A ligature ﬁ
    // followed by t becomes fit, with starts 0, 0, 1 and ends 1, 1, 2.
    std::vector<int32_t> starts, ends;
    int32_t original_length = 0;

    [[nodiscard]] int32_t start(int32_t k) const {
        return k < static_cast<int32_t>(starts.size()) ? starts[static_cast<std::size_t>(k)] : original_length;
    }
    // Here k is the exclusive end of a match, so the unit before it decides. In the ligature
    // example a match on f alone has k = 1 and ends at 1, which takes in the whole ligature.
    [[nodiscard]] int32_t end(int32_t k) const { return k == 0 ? 0 : ends[static_cast<std::size_t>(k - 1)]; }
};

// Normalises a whole cluster at a time so that a letter and its combining accent can merge into
// one character; one by one they would stay apart. Without a break iterator it falls back to
// single code points.
NormalisedView normalised_view(const UnicodeString& text) {
    NormalisedView view;
    view.original_length = text.length();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(icu::BreakIterator::createCharacterInstance(icu::Locale::getDefault(), status));
    auto add = [&](int32_t from, int32_t to) {
        UnicodeString normal = nfkc(text.tempSubStringBetween(from, to));
        view.text.append(normal);
        for (int32_t i = 0; i < normal.length(); ++i) {
            view.starts.push_back(from);
            view.ends.push_back(to);
        }
    };
    if (U_FAILURE(status) || !clusters) {
        for (int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) add(at, text.moveIndex32(at, 1));
        return view;
    }
    clusters->setText(text);
    for (int32_t from = clusters->first(), to = clusters->next(); to != icu::BreakIterator::DONE; from = to, to = clusters->next())
        add(from, to);
    return view;
}

struct Span {
    int32_t start = 0;
    int32_t end = 0;
    PieceKind kind = PieceKind::Text;
    int other = -1;
};

// Keeps a hit from being cut out of a longer word: Orbit passes before a comma but fails in
// Orbital. The edge of the text passes, and so does a side where either character belongs to an
// unspaced script.
bool side_passes(std::optional<UChar32> neighbour, UChar32 own) {
    return !neighbour || !is_letter_or_number(*neighbour) || in_unspaced_script(*neighbour) || in_unspaced_script(own);
}

void collect_spans(const NormalisedView& view, const NamePattern& pattern, PieceKind kind, int other, std::vector<Span>& out) {
    UErrorCode status = U_ZERO_ERROR;
    std::uint32_t flags = pattern.ignore_case ? UREGEX_CASE_INSENSITIVE : 0;
    icu::RegexMatcher matcher(from_utf8(pattern.source), view.text, flags, status);
    if (U_FAILURE(status)) return;
    const UnicodeString& text = view.text;
    int32_t from = 0;
    while (from <= text.length() && matcher.find(from, status) && U_SUCCESS(status)) {
        int32_t y = matcher.start(status), k = matcher.end(status);
        if (k == y) {
            from = y + 1;
            continue;
        }
        // char32At gives the whole character even when the index falls on the second half of a
        // surrogate pair, so stepping back by one unit is enough here and for k - 1.
        std::optional<UChar32> before = y > 0 ? std::optional(text.char32At(y - 1)) : std::nullopt;
        std::optional<UChar32> after = k < text.length() ? std::optional(text.char32At(k)) : std::nullopt;
        if (side_passes(before, text.char32At(y)) && side_passes(after, text.char32At(k - 1))) {
            out.push_back({view.start(y), view.end(k), kind, other});
            from = k;
        } else {
            // A rejected hit moves the search on by one character only, as a valid one may start
            // inside it.
            from = text.moveIndex32(y, 1);
        }
    }
}

// Scans the answer itself, not the normalised copy, so positions need no mapping. One to three
// digits count: [12] at 5 gives the span 5 to 9, while [] and [1234] give none.
void collect_citations(const UnicodeString& text, std::vector<Span>& out) {
    for (int32_t at = 0; at < text.length(); ++at) {
        if (text.charAt(at) != '[') continue;
        int32_t digits = 0;
        while (at + 1 + digits < text.length() && text.charAt(at + 1 + digits) >= '0' && text.charAt(at + 1 + digits) <= '9')
            ++digits;
        if (digits >= 1 && digits <= 3 && at + 1 + digits < text.length() && text.charAt(at + 1 + digits) == ']')
            out.push_back({at, at + digits + 2, PieceKind::Cite, -1});
    }
}

}  // namespace

// The name goes through the same NFKC step as the answer, or compatibility forms would not meet. A
// blank name, or one of separators alone, gives no pattern.
std::vector<NamePattern> name_patterns(std::string_view name) {
    std::vector<UnicodeString> words = words_of(from_utf8(trimmed(nfkc(from_utf8(name)))));
    if (words.empty()) return {};
    if (words.size() >= 2) {
        std::string source;
        // The joint is optional and case is ignored, so Blue Fox also finds blue-fox and BlueFox.
        for (std::size_t i = 0; i < words.size(); ++i) source += (i ? "(?:\\s+|[\\-\\u2010\\u2011])?" : "") + escaped(words[i]);
        return {{source, true}};
    }
    const UnicodeString& word = words.front();
    if (auto parts = camel_parts(word); parts.size() >= 2) {
        std::string joined;
        for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? "(?:\\s+|[\\-\\u2010\\u2011])" : "") + escaped(parts[i]);
        // For BlueFox the first pattern takes the unbroken form in any case; the second takes Blue
        // Fox or Blue-Fox, but only with these capitals, so blue fox is no hit.
        return {{escaped(word), true}, {joined, false}};
    }
    bool plain_letters = true;
    for (int32_t at = 0; at < word.length(); at = word.moveIndex32(at, 1))
        if (!is_letter_or_mark(word.char32At(at))) plain_letters = false;
    // A single word of letters alone must match in case, so Orbit doesn't hit the verb orbit; with
    // a digit or sign, as in Orbit7, case is ignored.
    return {{escaped(word), !plain_letters}};
}

std::vector<AnswerPiece> highlight_answer(std::string_view text, const std::vector<std::string>& names, std::string_view site,
                                          const std::vector<std::string>& others) {
    const UnicodeString answer = from_utf8(text);
    const NormalisedView view = normalised_view(answer);
    std::vector<Span> spans;
    for (const auto& name : names)
        for (const auto& pattern : name_patterns(name)) collect_spans(view, pattern, PieceKind::Self, -1, spans);
    if (std::string host = trimmed(nfkc(from_utf8(site))); !host.empty())
        collect_spans(view, {escaped(from_utf8(host)), true}, PieceKind::Self, -1, spans);
    for (std::size_t i = 0; i < others.size(); ++i)
        for (const auto& pattern : name_patterns(others[i])) collect_spans(view, pattern, PieceKind::Other, static_cast<int>(i), spans);
    collect_citations(answer, spans);
    // At one start the longer hit comes first and so wins; for the same range the lower kind value
    // does, and the stable sort leaves equal competitors in the order given.
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.end != b.end) return a.end > b.end;
        return static_cast<int>(a.kind) < static_cast<int>(b.kind);
    });

    std::vector<AnswerPiece> pieces;
    auto emit = [&](PieceKind kind, int32_t from, int32_t to, int other) {
        pieces.push_back({kind, to_utf8(answer.tempSubStringBetween(from, to)), static_cast<std::size_t>(from),
                          static_cast<std::size_t>(to), other});
    };
    int32_t p = 0;
    for (const auto& span : spans) {
        // Drops a hit that overlaps one already kept: 0-5, 0-8 and 6-10 are sorted as 0-8, 0-5,
        // 6-10, and only 0-8 stays.
        if (span.start < p || span.end <= span.start) continue;
        if (span.start > p) emit(PieceKind::Text, p, span.start, -1);
        emit(span.kind, span.start, span.end, span.other);
        p = span.end;
    }
    if (p < answer.length()) emit(PieceKind::Text, p, answer.length(), -1);
    return pieces;
}

}  // namespace pellora::agent
