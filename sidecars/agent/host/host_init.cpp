/*
 * Turns the shell's start line into a HostInit and later matches a model choice to a provider that
 * can be reached. parse_host_init insists on the line's type and two absolute paths; other members
 * that are missing keep their defaults. Small readers check each member's JSON type, so most
 * callers needn't. parse_model_choice also serves the "set_model" command, and resolve_model then
 * looks its result up among the providers parsed here. Failures come back as texts in
 * std::expected, and nothing is kept between calls.
 */
#include "host/host_init.hpp"

#include "catalog/provider_address.hpp"

namespace pellora::agent {

using nlohmann::json;

namespace {

std::string text_member(const json& object, const char* name) {
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// An empty text counts as not given, so callers see either no path or one that isn't empty.
std::optional<std::filesystem::path> path_member(const json& object, const char* name) {
    auto text = text_member(object, name);
    if (text.empty()) return std::nullopt;
    return std::filesystem::path(text);
}

// Items that aren't texts are left out: ["text", 3] gives just "text". Anything but an array gives
// an empty list.
std::vector<std::string> texts(const json& value) {
    std::vector<std::string> out;
    if (value.is_array())
        for (const auto& item : value)
            if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

// Negative numbers, fractions and quoted numbers give the fallback: -1, 2.5 and "50" are all
// turned down. A 0 is accepted as given, so a "contextWindow" of 0 reaches compact_if_needed and
// turns summarising off.
std::uint64_t whole(const json& object, const char* name, std::uint64_t fallback) {
    auto found = object.find(name);
    return found != object.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : fallback;
}

ModelInfo parse_model(const json& value) {
    ModelInfo model;
    model.id = text_member(value, "id");
    model.name = text_member(value, "name");
    model.context_window = whole(value, "contextWindow", 128000);
    model.max_tokens = whole(value, "maxTokens", 8192);
    model.reasoning = value.value("reasoning", false);
    // A missing list arrives as null, which texts() makes empty, so the model is then taken to
    // read text only.
    model.input = texts(value.value("input", json()));
    if (model.input.empty()) model.input = {"text"};
    model.thinking_levels = texts(value.value("thinkingLevels", json()));
    return model;
}

}  // namespace

// Provider and model are both needed; the thinking level may stay empty. No result means that no
// model is chosen, which is not an error here.
std::optional<ModelChoice> parse_model_choice(const json& value) {
    if (!value.is_object()) return std::nullopt;
    ModelChoice choice{text_member(value, "provider"), text_member(value, "model"), text_member(value, "thinkingLevel")};
    if (choice.provider.empty() || choice.model.empty()) return std::nullopt;
    return choice;
}

std::expected<HostInit, std::string> parse_host_init(const json& line) {
    // Also catches the null or discarded value run_host_mode passes on when its input ended
    // without an object.
    if (!line.is_object() || text_member(line, "t") != "init") return std::unexpected("the first line isn't \"init\"");
    HostInit init;
    init.session_id = text_member(line, "sessionId");
    init.agent_id = text_member(line, "agentId");
    auto session_dir = path_member(line, "sessionDir");
    auto storage = path_member(line, "storagePath");
    // A relative path would depend on the directory the process was started in. The missing case
    // is tested first because the path can't be read without a value.
    if (!session_dir || !session_dir->is_absolute()) return std::unexpected("\"sessionDir\" must be an absolute path");
    if (!storage || !storage->is_absolute()) return std::unexpected("\"storagePath\" must be an absolute path");
    init.session_dir = *session_dir;
    init.storage_path = *storage;
    // These two become an empty path when missing, while the project and shared folders below stay
    // without a value; code using them has to test each kind differently.
    init.skills_dir = path_member(line, "skillsDir").value_or("");
    init.personal_dir = path_member(line, "personalDir").value_or("");
    init.project_dir = path_member(line, "projectDir");
    init.shared_dir = path_member(line, "sharedDir");
    if (line.contains("brand") && line["brand"].is_object()) init.brand = line["brand"];
    init.model = parse_model_choice(line.value("model", json()));
    if (line.contains("providers") && line["providers"].is_array()) {
        for (const auto& entry : line["providers"]) {
            if (!entry.is_object()) continue;
            ProviderSetting provider{text_member(entry, "id"), text_member(entry, "name"), text_member(entry, "api"),
                                     text_member(entry, "baseUrl"), {}};
            if (entry.contains("models") && entry["models"].is_array())
                for (const auto& model : entry["models"])
                    if (model.is_object()) provider.models.push_back(parse_model(model));
            init.providers.push_back(std::move(provider));
        }
    }
    if (line.contains("shellEnv") && line["shellEnv"].is_object())
        for (const auto& [name, value] : line["shellEnv"].items())
            if (value.is_string()) init.shell_env[name] = value.get<std::string>();
    if (auto shell = text_member(line, "shellPath"); !shell.empty()) init.shell_path = shell;
    if (line.contains("settings") && line["settings"].is_object()) {
        const auto& settings = line["settings"];
        // The current value is passed as the fallback, so the defaults live only in HostSettings.
        // {"stepLimit": 10} changes that one setting and leaves the rest.
        init.settings.background_wait_ms = whole(settings, "backgroundWaitMs", init.settings.background_wait_ms);
        init.settings.shutdown_ms = whole(settings, "shutdownMs", init.settings.shutdown_ms);
        init.settings.step_limit = whole(settings, "stepLimit", init.settings.step_limit);
        if (auto last = text_member(settings, "lastExit"); !last.empty()) init.settings.last_exit = last;
    }
    return init;
}

std::expected<ResolvedModel, std::string> resolve_model(const std::vector<ProviderSetting>& providers,
                                                       const ModelChoice& choice) {
    // The first provider with the chosen id decides: if it lacks the model, the search ends with
    // an error and a later entry with the same id isn't tried.
    for (const auto& provider : providers) {
        if (provider.id != choice.provider) continue;
        for (const auto& model : provider.models) {
            if (model.id != choice.model) continue;
            std::string base = provider.base_url;
            // The provider's own address wins; the known service's is used only when none was
            // given.
            if (base.empty())
                if (const auto* known = find_known_provider(provider.id)) base = known_provider_base(*known);
            if (base.empty()) return std::unexpected("No address is known for " + provider.name + ".");
            while (!base.empty() && base.back() == '/') base.pop_back();
            // Slashes at the end are gone by now, so a base ending in "/v1//" is returned ending
            // in "/v1". The result holds its own copies, so a helper's job can keep it
            // independently of the list.
            return ResolvedModel{provider, model, base, choice.thinking_level};
        }
        return std::unexpected(provider.name + " doesn’t offer the model " + choice.model + ".");
    }
    return std::unexpected("The provider " + choice.provider + " isn’t set up for the pellora agent.");
}

}  // namespace pellora::agent
