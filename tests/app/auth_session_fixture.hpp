/*
 * Gives the sign-in tests a directory of their own and runs a command straight from the command
 * table, without a dispatcher.
 */
#pragma once

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/router/command_table.hpp"
#include "core/random.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::testing {

// Must not be copied: each copy's destructor would remove the same directory.
class AuthTempDir {
public:
    AuthTempDir()
        : path(std::filesystem::temp_directory_path() / ("pellora-auth-" + core::random_hex(6))) {
        std::filesystem::create_directories(path);
    }
    ~AuthTempDir() {
        // The overload with an error code doesn't report a failed removal by throwing, which in a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

// Runs a command of the table as the router would: the row's argument
// decoding, then its body. The answer, or the rejection's JSON.
inline std::expected<nlohmann::json, nlohmann::json> run_table_command(
    const std::shared_ptr<sessions::SessionRuntime>& rt, std::string_view name, const nlohmann::json& args) {
    const app::CommandRow* row = app::find_command(name);
    if (!row) return std::unexpected(nlohmann::json("no such command"));
    app::CommandInput input;
    input.rt = rt;
    for (const auto& spec : row->args) {
        auto found = args.find(spec.key);
        // A missing argument is passed as null, leaving it to decode_arg whether that is allowed.
        // Arguments are appended in the row's order, and the first failure returns before the body
        // runs.
        auto decoded = app::decode_arg(row->name, spec, found == args.end() ? nullptr : &*found);
        if (!decoded) return std::unexpected(nlohmann::json(decoded.error()));
        input.args.push_back(*decoded);
    }
    auto result = row->body(input);
    if (!result) return std::unexpected(nlohmann::json::parse(result.error().json));
    return *result;
}

}  // namespace pellora::testing
