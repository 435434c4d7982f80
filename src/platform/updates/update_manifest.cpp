/*
 * Decides whether a release feed has something to offer, working on text and parsed JSON without
 * any network or disk access. Version text is parsed into SemVer values whose ordering follows
 * semantic versioning, and a manifest is reduced to one UpdateOffer for this platform. Parsing is
 * strict, and the ordering leans on that: it compares numeric identifiers as text, which works
 * because parse_semver has refused leading zeros. An offer's version has already passed
 * parse_semver, so a caller may parse it again without checking for failure.
 */
#include "platform/updates/update_manifest.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pellora::platform {
namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Leading zeros are refused, so "0" and "10" pass but "01" does not. A value too large for 64 bits
// makes from_chars report an error and gives nothing instead of wrapping.
std::optional<std::uint64_t> number(std::string_view text) {
    if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and empty text gives one empty part; callers
// can then refuse them. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

bool identifier_ok(std::string_view part) {
    return !part.empty() && std::ranges::all_of(part, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Numeric identifiers rank below alphanumeric ones. With no leading zeros the longer number is the
// larger, so "9" sorts before "10" by length, and equal lengths compare digit by digit. Nothing is
// converted, so long numbers cannot overflow.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool a_number = all_digits(a), b_number = all_digits(b);
    if (a_number && b_number) {
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a <=> b;
    }
    if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;
}

// A missing key, a null and a value of another type all count as absent.
std::optional<std::string> optional_text(const nlohmann::json& manifest, const char* key) {
    auto it = manifest.find(key);
    if (it == manifest.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // expanded again. `from` must not be empty, or the loop would never end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
    if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); c != 0) return c;
    // A release ranks above its pre-releases.
    if (pre_release.empty() && other.pre_release.empty()) return std::strong_ordering::equal;
    if (pre_release.empty()) return std::strong_ordering::greater;
    if (other.pre_release.empty()) return std::strong_ordering::less;
    // The first differing identifier decides: 1.0.0-alpha.1 is below 1.0.0-alpha.beta because "1"
    // is numeric.
    for (std::size_t i = 0; i < std::min(pre_release.size(), other.pre_release.size()); ++i)
        if (auto c = compare_identifier(pre_release[i], other.pre_release[i]); c != 0) return c;
    // With all shared identifiers equal the longer list wins, so alpha is below alpha.1.
    return pre_release.size() <=> other.pre_release.size();
}

std::optional<SemVer> parse_semver(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    // Build metadata is cut off first because it may itself contain a dash: in "1.2.3+a-b" the
    // dash starts no pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.'))
            if (!identifier_ok(part)) return std::nullopt;
        text = text.substr(0, plus);
    }
    SemVer version;
    // The first dash ends the core; later ones belong to the identifiers, so "1.0.0-rc-1.2" has
    // "rc-1" and "2".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            if (!identifier_ok(part) || (all_digits(part) && part.size() > 1 && part.front() == '0'))
                return std::nullopt;
            version.pre_release.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::string update_endpoint_url(std::string_view endpoint, std::string_view current_version) {
    std::string url(endpoint);
    replace_all(url, "{{target}}", update_target);
    replace_all(url, "{{arch}}", update_arch);
    replace_all(url, "{{current_version}}", current_version);
    return url;
}

std::expected<UpdateOffer, std::string> read_update_manifest(const nlohmann::json& manifest) {
    if (!manifest.is_object()) return std::unexpected("The update manifest is not a JSON object.");
    auto version = optional_text(manifest, "version");
    if (!version || !parse_semver(*version))
        return std::unexpected("The update manifest has no valid version.");
    UpdateOffer offer;
    offer.version = version->starts_with('v') ? version->substr(1) : *version;
    offer.notes = optional_text(manifest, "notes");
    offer.date = optional_text(manifest, "pub_date");

    const nlohmann::json* source = &manifest;
    // Once "platforms" is present, whatever its type, it alone counts; an address at the top level
    // is not used as a fallback.
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
        std::string key = fmt::format("{}-{}", update_target, update_arch);
        auto entry = platforms->is_object() ? platforms->find(key) : platforms->end();
        if (!platforms->is_object() || entry == platforms->end() || !entry->is_object())
            return std::unexpected(fmt::format("The update manifest has no package for {}.", key));
        source = &*entry;
    }
    auto url = optional_text(*source, "url");
    auto signature = optional_text(*source, "signature");
    // Plain http passes here; whether it is allowed depends on the options, which the updater
    // applies to the offer.
    if (!url || !(url->starts_with("https://") || url->starts_with("http://")))
        return std::unexpected("The update manifest has no package address.");
    if (!signature || signature->empty())
        return std::unexpected("The update manifest carries no package signature.");
    offer.url = *url;
    offer.signature = *signature;
    return offer;
}

}  // namespace pellora::platform
