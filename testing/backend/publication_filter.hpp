#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace pellora::devbackend {

// The publications a project's list answers for its ?filter: "attention"
// (a target failed or waits for the person), "upcoming" (a target is still
// to be published, soonest first) or anything else for all of them.
nlohmann::json filter_publications(const nlohmann::json& all, const std::string& filter);

}  // namespace pellora::devbackend
