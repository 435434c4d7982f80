/*
 * Turns the text and citations of one answer into the fields of a result cell. Citations come
 * first, because citing the product's site counts as a mention even when the text doesn't name it.
 * The pieces from highlight_answer then give the order in which products are named, and the start
 * of the first own piece is looked up among the answer's list items to find the rank. That lookup
 * holds because both offsets count UTF-16 units, while the kept length counts code points. Nothing
 * is kept between calls.
 */
#include "ask/answer_reading.hpp"

#include <algorithm>
#include <cctype>

#include "ask/name_match.hpp"

namespace pellora::agent {

using nlohmann::json;

namespace {

// Bytes of the form 10xxxxxx continue a character; the counters below skip them and count the byte
// that starts it.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// UTF-16 code units of a UTF-8 text: the unit the name matcher counts in.
std::size_t utf16_units(std::string_view text) {
    // A lead byte of 0xF0 or more starts a four-byte character, which UTF-16 writes as a surrogate
    // pair: "é" counts one unit, an emoji of four bytes two.
    std::size_t units = 0;
    for (unsigned char c : text)
        if (!is_continuation(c)) units += c >= 0xF0 ? 2 : 1;
    return units;
}

std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(static_cast<unsigned char>(c)); }));
}

// Cuts just before the lead byte of the first character too many, so no character is split: two
// code points of "aéb" are three bytes. A shorter text comes back whole, and the result is a view
// into the argument.
std::string_view first_code_points(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (is_continuation(static_cast<unsigned char>(text[at]))) continue;
        if (seen == count) return text.substr(0, at);
        ++seen;
    }
    return text;
}

// A line of a list: "- ", "* ", "• " or "12. " / "12) " after at most one blank.
bool is_list_item(std::string_view line) {
    std::size_t at = 0;
    if (at < line.size() && line[at] == ' ') ++at;
    std::string_view rest = line.substr(at);
    for (std::string_view bullet : {"- ", "* ", "\xE2\x80\xA2 "})
        if (rest.starts_with(bullet)) return true;
    // At most three digits are read, so a line starting with a year, such as "2024. ", isn't an
    // item. The size test guards the look at the blank, so a bare "12." isn't one either.
    std::size_t digits = 0;
    while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    return digits > 0 && digits + 1 < rest.size() && (rest[digits] == '.' || rest[digits] == ')') && rest[digits + 1] == ' ';
}

// The top-level items of the answer's lists: for each, the list it belongs
// to and where it starts, in UTF-16 units. Indented lines and blank lines
// belong to the item above; any other line ends the list.
struct ListItem {
    // Lists are numbered from 1 in the order they appear, and end is exclusive.
    std::size_t list = 0;
    std::size_t start = 0;
    std::size_t end = 0;
};

// An item stays open until the next item, a line that ends the list or the end of the text sets
// its end. "- A\n- B" gives items of list 1 at 0 to 4 and 4 to 7.
std::vector<ListItem> list_items(std::string_view text) {
    std::vector<ListItem> items;
    std::size_t list = 0, offset = 0;
    bool in_list = false;
    while (!text.empty()) {
        std::size_t cut = text.find('\n');
        std::string_view line = text.substr(0, cut);
        std::string_view rest = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
        bool blank = line.find_first_not_of(" \t\r") == std::string_view::npos;
        if (is_list_item(line)) {
            if (!in_list) ++list;
            if (in_list) items.back().end = offset;
            in_list = true;
            items.push_back({list, offset, offset});
        } else if (in_list && !blank && line.front() != ' ' && line.front() != '\t') {
            items.back().end = offset;
            in_list = false;
        }
        // The line break counts one unit, except after a last line that has none; missing it would
        // shift all later items against the matcher's offsets.
        offset += utf16_units(line) + (cut == std::string_view::npos ? 0 : 1);
        text = rest;
    }
    if (in_list) items.back().end = offset;
    return items;
}

std::string lower_ascii(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string address_host(std::string_view url) {
    std::size_t scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    // The path is cut off before the search for "@", so an "@" inside a path isn't taken for the
    // end of a user name.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    rest = rest.substr(0, rest.find(':'));
    std::string host = lower_ascii(std::string(rest));
    if (host.ends_with('.')) host.pop_back();
    if (host.starts_with("www.")) host.erase(0, 4);
    return host;
}

json read_answer(std::string_view text, const std::vector<CitedSource>& citations, const AskSubject& subject) {
    const std::string site = address_host(subject.site);
    json sources = json::array();
    bool cites_site = false;
    for (const auto& cited : citations) {
        // Sources are compared by their exact address, and the first one keeps its title.
        bool seen = std::ranges::any_of(sources, [&](const json& s) { return s["url"] == cited.url; });
        if (cited.url.empty() || seen) continue;
        std::string host = address_host(cited.url);
        // The added dot lets subdomains of the site count as own, but not a longer name that just
        // ends in the same letters.
        bool own = !site.empty() && (host == site || host.ends_with("." + site));
        cites_site = cites_site || own;
        sources.push_back({{"url", cited.url}, {"title", cited.title}, {"own", own}});
    }

    const auto pieces = highlight_answer(text, subject.names, site, subject.competitors);
    // Products in the order the answer first names them: -1 is the product.
    std::vector<int> order;
    std::optional<std::size_t> self_at;
    json others = json::array();
    for (const auto& piece : pieces) {
        if (piece.kind != PieceKind::Self && piece.kind != PieceKind::Other) continue;
        // Competitors are known by their index, so -1 can't clash with one. Later pieces of a
        // product already in the order are passed over.
        int who = piece.kind == PieceKind::Self ? -1 : piece.other;
        if (std::ranges::find(order, who) != order.end()) continue;
        order.push_back(who);
        if (who == -1) self_at = piece.start;
        else others.push_back(subject.competitors[static_cast<std::size_t>(who)]);
    }

    json cell = {{"named", self_at.has_value()}, {"mentioned", self_at.has_value() || cites_site}, {"others", others},
                 {"sources", sources}, {"position", "none"}, {"rank", nullptr}, {"of", nullptr}};
    if (self_at) {
        const auto items = list_items(text);
        auto item = std::ranges::find_if(items, [&](const ListItem& i) { return i.start <= *self_at && *self_at < i.end; });
        if (item != items.end()) {
            auto same_list = [&](const ListItem& i) { return i.list == item->list; };
            // Counts up to and including the item, within its own list: the second item of a
            // second list has rank 2, however long the first list was.
            std::size_t rank = static_cast<std::size_t>(std::count_if(items.begin(), item + 1, same_list));
            cell["position"] = rank == 1 ? "first" : "list";
            cell["rank"] = rank;
            cell["of"] = std::ranges::count_if(items, same_list);
        } else {
            // The product is in the order whenever self_at is set, so the search succeeds. Second
            // of three gives "list", rank 2 of 3; second of two gives "end"; a product named alone
            // is "first", as that test comes first.
            std::size_t index = static_cast<std::size_t>(std::ranges::find(order, -1) - order.begin());
            cell["position"] = index == 0 ? "first" : index + 1 == order.size() ? "end" : "list";
            cell["rank"] = index + 1;
            cell["of"] = order.size();
        }
    }

    const std::size_t total = code_points(text);
    cell["answerChars"] = total;
    // Exactly 4000 code points are kept whole and not marked as clipped.
    cell["clipped"] = total > kept_answer_chars;
    cell["answer"] = std::string(first_code_points(text, kept_answer_chars));
    return cell;
}

}  // namespace pellora::agent
