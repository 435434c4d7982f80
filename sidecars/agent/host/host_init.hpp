#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog/provider_table.hpp"

namespace pellora::agent {

// A provider the shell lets this agent use, with its models.
struct ProviderSetting {
    std::string id;
    std::string name;
    std::string api;
    std::string base_url;  // given for services this program doesn't know by name
    std::vector<ModelInfo> models;
};

// The model to run: {"provider", "model", "thinkingLevel"}.
struct ModelChoice {
    std::string provider;
    std::string model;
    std::string thinking_level;  // empty: none chosen
};

struct HostSettings {
    std::uint64_t background_wait_ms = 20000;
    std::string last_exit = "clean";  // "clean", "quit" or "crash"
    std::uint64_t shutdown_ms = 2000;
    std::uint64_t step_limit = 50;
};

// The first line of a chat agent, "init".
struct HostInit {
    std::string session_id;
    std::string agent_id;
    std::filesystem::path session_dir;
    std::filesystem::path storage_path;
    std::filesystem::path skills_dir;
    std::filesystem::path personal_dir;
    std::optional<std::filesystem::path> project_dir;
    std::optional<std::filesystem::path> shared_dir;
    nlohmann::json brand = nlohmann::json::object();
    std::optional<ModelChoice> model;
    std::vector<ProviderSetting> providers;
    std::map<std::string, std::string> shell_env;
    std::string shell_path = "/bin/sh";
    HostSettings settings;
};

// Reads "init"; the failure names what is missing or of the wrong kind.
[[nodiscard]] std::expected<HostInit, std::string> parse_host_init(const nlohmann::json& line);
[[nodiscard]] std::optional<ModelChoice> parse_model_choice(const nlohmann::json& value);

// The provider and model of a choice among the settings' providers, with the
// base address to reach it (the provider's own, else the known service's).
struct ResolvedModel {
    ProviderSetting provider;
    ModelInfo model;
    std::string base_url;
    std::string thinking_level;
};
[[nodiscard]] std::expected<ResolvedModel, std::string> resolve_model(const std::vector<ProviderSetting>& providers,
                                                                     const ModelChoice& choice);

}  // namespace pellora::agent
