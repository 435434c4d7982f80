#include "providers/json_large.hpp"

#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/random.hpp"

namespace pellora::providers {

namespace {

using nlohmann::json;

// Shorter texts cost little to parse; only pictures are worth lifting.
constexpr std::size_t long_text = 1024 * 1024;

struct Span {
    std::size_t begin;  // first byte inside the quotes
    std::size_t end;    // the closing quote
};

// The long text values of a JSON text that hold no escape and no control
// character (never object keys): their bytes are their value as they stand.
std::vector<Span> long_texts(const std::string& body) {
    std::vector<Span> found;
    for (std::size_t at = 0; at < body.size(); ++at) {
        if (body[at] != '"') continue;
        std::size_t begin = at + 1;
        bool escaped = false;
        std::size_t close = begin;
        for (; close < body.size(); ++close) {
            if (body[close] == '\\' || static_cast<unsigned char>(body[close]) < 0x20) {
                // Left to the parser, which unescapes or refuses it.
                escaped = true;
                if (body[close] == '\\') ++close;
            } else if (body[close] == '"') {
                break;
            }
        }
        if (close >= body.size()) break;  // unterminated: the parser will say so
        at = close;
        if (escaped || close - begin < long_text) continue;
        std::size_t next = body.find_first_not_of(" \t\r\n", close + 1);
        if (next != std::string::npos && body[next] == ':') continue;
        found.push_back({begin, close});
    }
    return found;
}

void put_back(json& value, std::string_view marker, std::vector<std::string>& lifted) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text.size() > marker.size() && text.starts_with(marker)) {
            std::size_t index = std::stoul(text.substr(marker.size()));
            if (index < lifted.size()) value = std::move(lifted[index]);
        }
    } else if (value.is_structured()) {
        for (auto& child : value) put_back(child, marker, lifted);
    }
}

}  // namespace

std::optional<json> parse_json_lifting_long_texts(std::string&& body) {
    auto spans = long_texts(body);
    if (spans.empty()) {
        json value = core::parse_bounded_json_or_discarded(body);
        if (value.is_discarded()) return std::nullopt;
        return value;
    }
    // A marker of our own making for this parse, which an answer can't forge.
    std::string marker = "pellora-lifted-" + core::random_hex(8) + "-";
    std::vector<std::string> lifted;
    std::string rest;
    std::size_t copied = 0;
    for (const auto& span : spans) {
        lifted.emplace_back(body, span.begin, span.end - span.begin);
        rest.append(body, copied, span.begin - copied);
        rest += marker + std::to_string(lifted.size() - 1);
        copied = span.end;
    }
    rest.append(body, copied);
    body.clear();
    body.shrink_to_fit();

    json value = core::parse_bounded_json_or_discarded(rest);
    if (value.is_discarded()) return std::nullopt;
    put_back(value, marker, lifted);
    return value;
}

}  // namespace pellora::providers
