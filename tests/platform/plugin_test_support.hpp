#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <future>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/plugins/plugin.hpp"

namespace pellora::testing {

// A fresh folder under /tmp, removed with everything in it at the end.
struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/pellora-plugin-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Calls a plug-in command as the bridge would and waits for its answer.
inline platform::PluginAnswer call_plugin(platform::Plugin& plugin, std::string_view command,
                                          const nlohmann::json& args = nlohmann::json::object()) {
    auto answer = std::make_shared<std::promise<platform::PluginAnswer>>();
    auto future = answer->get_future();
    plugin.call(command, args, [answer](platform::PluginAnswer value) { answer->set_value(std::move(value)); });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer to " << command;
        return std::unexpected("no answer");
    }
    return future.get();
}

// The answer's value, failing the test when the call was refused.
inline nlohmann::ordered_json expect_value(const platform::PluginAnswer& answer) {
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error());
    return answer ? *answer : nlohmann::ordered_json();
}

}  // namespace pellora::testing
