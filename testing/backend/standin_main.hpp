#pragma once

#include <cstddef>
#include <functional>

#include "backend.hpp"

namespace pellora::devbackend {

// The whole program of a stand-in built on this backend's scripting and
// request log: reads [--port N] (0, the default, lets the system choose),
// adds the control routes and the stand-in's own, listens on 127.0.0.1 and
// prints "listening on http://127.0.0.1:PORT" once bound. Answers the exit
// status.
int run_standin(const char* name, int argc, char** argv, const std::function<void(Backend&)>& add_routes,
                std::size_t payload_max = 0);

}  // namespace pellora::devbackend
