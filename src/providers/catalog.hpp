#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::providers {

struct Record;

// The interface family a provider speaks. Codex and services without an
// interface of ours speak none.
enum class ApiFamily { None, Openai, Anthropic, Gemini, Openrouter, Ollama };

// The word of a family as the catalogue writes it ("openai", …, "none").
[[nodiscard]] std::string_view api_family_word(ApiFamily family);

// The family a catalogue `proto` word names ("codex" and "none" name none).
[[nodiscard]] ApiFamily api_family_of_proto(std::string_view proto);

// One known service. Texts are constant data of the program.
struct CatalogRow {
    std::string_view id;
    std::string_view name;
    std::string_view mono;
    std::string_view group;  // "subscription", "popular", "local", "media" or "more"
    std::string_view proto;  // "codex", "openai", "anthropic", "gemini", "openrouter", "ollama" or "none"
    std::string_view base;   // the default base address; empty when the row has none
    std::string_view how;
    std::string_view key_hint;  // empty: no hint
    std::string_view key_url;   // empty: no key page
    bool needs_key;
    bool plan;
    std::span<const std::string_view> can;
    std::span<const std::string_view> later;
    std::string_view image;  // "openai", "gemini", "openrouter", "codex"; empty: no image interface
    std::span<const std::string_view> image_models;
};

// One subscription sign-in offered through the built-in agent.
struct SignInEntry {
    std::string_view id;
    std::string_view name;
    std::string_view mono;
    bool unofficial;
    std::string_view host;
};

[[nodiscard]] std::span<const CatalogRow> catalog_rows();
[[nodiscard]] std::span<const SignInEntry> signin_rows();

[[nodiscard]] const CatalogRow* find_catalog_provider(std::string_view kind);
[[nodiscard]] const SignInEntry* find_signin_kind(std::string_view id);

[[nodiscard]] bool is_signin_provider(const Record& record);

// "<service> sign-in" or "<service> key", at most 80 characters.
[[nodiscard]] std::string provider_display_name(const Record& record);

// False when a whole word of the id (runs of a–z after lower-casing) is one
// of the non-chat words ("image", "embed", "tts", …).
[[nodiscard]] bool is_chat_model(std::string_view model_id);

// The role words the record can fill: "agent" and/or "image", in that order.
[[nodiscard]] std::vector<std::string> provider_uses(const Record& record);

[[nodiscard]] ApiFamily provider_api_style(std::string_view kind, const std::optional<std::string>& api_style);

// The name under which the built-in agent knows the kind's service, if any.
[[nodiscard]] std::optional<std::string_view> agent_provider_name(std::string_view kind);

// The explicit address when given, else the catalogue row's base (or its
// stand-in from the test hook), else empty text.
[[nodiscard]] std::string provider_base_url(std::string_view kind, const std::optional<std::string>& explicit_base);

// The catalogue name of a kind, or "The endpoint".
[[nodiscard]] std::string endpoint_label(std::string_view kind);

}  // namespace pellora::providers
