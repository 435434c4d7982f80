#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/router/dispatch.hpp"

namespace pellora::testing {

struct Outcome {
    bool ok;
    nlohmann::json value;
};

// Dispatches one call from the main window's page and waits for its answer
// (bodies run on the pool).
inline Outcome call(app::IpcDispatcher& dispatcher, std::string name, nlohmann::json args,
                    app::Payload payload = app::Payload::Json) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    dispatcher.dispatch(app::Call{std::move(name), std::make_shared<const nlohmann::json>(std::move(args)), payload,
                                  [promise](bool ok, std::string text) {
                                      promise->set_value({ok, nlohmann::json::parse(text)});
                                  }},
                        app::Caller{"main", true});
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
}

// The same for arguments given as the JSON text the page sends.
inline Outcome call_json(app::IpcDispatcher& dispatcher, std::string name, std::string_view args_json) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    dispatcher.dispatch_json(
        std::move(name), args_json,
        [promise](bool ok, std::string text) { promise->set_value({ok, nlohmann::json::parse(text)}); },
        app::Caller{"main", true});
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
}

}  // namespace pellora::testing
