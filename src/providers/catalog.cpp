/*
 * Answers questions about a provider kind or record from the constant tables: its name, its
 * interface family, its uses and its base address. Sign-in records are looked up in a table of
 * their own whose ids overlap the catalogue's, so is_signin_provider decides which table to read.
 * An unknown kind gives a neutral result, such as no family, empty text or a generic name, and not
 * an error. The only state that changes is the map of base overrides, which is replaced and read
 * under one lock.
 */
#include "providers/catalog.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "providers/base_overrides.hpp"
#include "providers/catalog_tables.hpp"
#include "providers/registry.hpp"

namespace pellora::providers {

namespace {

// Set once at start-up, before any reader runs; the lock only keeps tests
// that set it from racing a reader.
std::mutex overrides_lock;
std::map<std::string, std::string> base_overrides;

bool holds(std::span<const std::string_view> words, std::string_view word) {
    return std::ranges::find(words, word) != words.end();
}

}  // namespace

std::string_view api_family_word(ApiFamily family) {
    switch (family) {
    case ApiFamily::Openai: return "openai";
    case ApiFamily::Anthropic: return "anthropic";
    case ApiFamily::Gemini: return "gemini";
    case ApiFamily::Openrouter: return "openrouter";
    case ApiFamily::Ollama: return "ollama";
    case ApiFamily::None: break;
    }
    return "none";
}

const CatalogRow* find_catalog_provider(std::string_view kind) {
    auto all = catalog_rows();
    auto it = std::ranges::find(all, kind, &CatalogRow::id);
    // The pointer leads into a constant table, so callers may keep it without owning it.
    return it == all.end() ? nullptr : &*it;
}

const SignInEntry* find_signin_kind(std::string_view id) {
    auto all = signin_rows();
    auto it = std::ranges::find(all, id, &SignInEntry::id);
    return it == all.end() ? nullptr : &*it;
}

bool is_signin_provider(const Record& record) { return record.auth == "signin"; }

// The same kind can give two names: "openai" becomes "ChatGPT sign-in" for a sign-in record and
// "OpenAI key" otherwise. A kind in neither table falls back to the record's own name.
std::string provider_display_name(const Record& record) {
    std::string label;
    if (is_signin_provider(record)) {
        const SignInEntry* row = find_signin_kind(record.kind);
        label = (row ? std::string(row->name) : record.name) + " sign-in";
    } else {
        const CatalogRow* row = find_catalog_provider(record.kind);
        label = (row ? std::string(row->name) : record.name) + " key";
    }
    return core::first_chars(label, 80);
}

// Anything but a letter ends a word: "gpt-image-1" passes "gpt", then fails on "image", while
// "imagine" would pass as one different word.
bool is_chat_model(std::string_view model_id) {
    std::string word;
    auto ends_word = [&] {
        bool non_chat = !word.empty() && holds(non_chat_words, word);
        word.clear();
        return non_chat;
    };
    for (char c : model_id) {
        char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower >= 'a' && lower <= 'z') {
            word += lower;
        } else if (ends_word()) {
            return false;
        }
    }
    // The last word has no separator after it, so it is tested here; "text-embedding" fails only
    // at this point.
    return !ends_word();
}

std::vector<std::string> provider_uses(const Record& record) {
    std::vector<std::string> uses;
    // These records have no use for a catalogue row, so they are settled before the lookup could
    // turn them away.
    if (is_signin_provider(record) || record.kind == "custom") return {"agent"};
    const CatalogRow* row = find_catalog_provider(record.kind);
    if (!row) return uses;
    if (holds(row->can, "agent")) uses.emplace_back("agent");
    // Codex counts as an image provider without any image models on the record; every other kind
    // needs at least one.
    if (!row->image.empty() && (record.kind == "codex" || !record.image_models.empty())) uses.emplace_back("image");
    return uses;
}

ApiFamily api_family_of_proto(std::string_view proto) {
    if (proto == "openai") return ApiFamily::Openai;
    if (proto == "anthropic") return ApiFamily::Anthropic;
    if (proto == "gemini") return ApiFamily::Gemini;
    if (proto == "openrouter") return ApiFamily::Openrouter;
    if (proto == "ollama") return ApiFamily::Ollama;
    return ApiFamily::None;
}

ApiFamily provider_api_style(std::string_view kind, const std::optional<std::string>& api_style) {
    if (kind == "custom") {
        if (api_style == "chat" || api_style == "responses") return ApiFamily::Openai;
        if (api_style == "anthropic") return ApiFamily::Anthropic;
        return ApiFamily::None;
    }
    const CatalogRow* row = find_catalog_provider(kind);
    return row ? api_family_of_proto(row->proto) : ApiFamily::None;
}

std::optional<std::string_view> agent_provider_name(std::string_view kind) {
    for (const auto& entry : agent_names)
        if (entry.kind == kind) return entry.name;
    return std::nullopt;
}

std::string provider_base_url(std::string_view kind, const std::optional<std::string>& explicit_base) {
    // An explicit address wins over an override, even when it is empty text.
    if (explicit_base) return *explicit_base;
    const CatalogRow* row = find_catalog_provider(kind);
    // Returning here means an override for an id outside the catalogue has no effect.
    if (!row) return "";
    {
        std::lock_guard lock(overrides_lock);
        if (auto it = base_overrides.find(std::string(kind)); it != base_overrides.end()) return it->second;
    }
    return std::string(row->base);
}

std::string endpoint_label(std::string_view kind) {
    const CatalogRow* row = find_catalog_provider(kind);
    return row ? std::string(row->name) : std::string("The endpoint");
}

std::expected<std::map<std::string, std::string>, std::string> parse_provider_base_overrides(
    std::string_view json_text) {
    // With exceptions off, bad JSON comes back as a discarded value, which the next check turns
    // into an error.
    auto value = nlohmann::json::parse(json_text, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::unexpected(std::string("not a JSON object"));
    std::map<std::string, std::string> bases;
    for (const auto& [id, base] : value.items()) {
        // One value of another type refuses the whole object; no partial map is returned.
        if (!base.is_string())
            return std::unexpected("the base of " + id + " is not a text");
        bases[id] = base.get<std::string>();
    }
    return bases;
}

void set_provider_base_overrides(std::map<std::string, std::string> bases) {
    std::lock_guard lock(overrides_lock);
    // Replaces the whole map, so earlier overrides that aren't in the new one are gone.
    base_overrides = std::move(bases);
}

std::string provider_base_overrides_text() {
    std::lock_guard lock(overrides_lock);
    return base_overrides.empty() ? std::string() : nlohmann::json(base_overrides).dump();
}

}  // namespace pellora::providers
