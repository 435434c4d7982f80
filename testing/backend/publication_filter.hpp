#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace pellora::devbackend {

// The publications a project's list answers for its ?filter: "attention"
// (a target failed or waits for the person), "upcoming" (a target is still
// to be published, soonest first), "active" (a target still waits or is
// unresolved), "finished" (none does) or anything else for all of them.
nlohmann::json filter_publications(const nlohmann::json& all, const std::string& filter);
// A target failed or waits for the person's decision.
bool needs_attention(const nlohmann::json& publication);

}  // namespace pellora::devbackend
