/*
 * Keeps the target of /proc/self/exe behind one mutex, read at start or else on first request.
 */
#include "platform/processes/executable_path.hpp"

#include <mutex>
#include <system_error>

namespace pellora::platform {
namespace {

std::mutex lock;
std::optional<std::filesystem::path> kept;
// Set after a failed read too, so `executable_path` doesn't try again later, when the link might
// name a replaced file.
bool resolved = false;

}  // namespace

void remember_executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    std::lock_guard guard(lock);
    resolved = true;
    if (!error) kept = std::move(path);
}

std::optional<std::filesystem::path> executable_path() {
    std::lock_guard guard(lock);
    if (!resolved) {
        std::error_code error;
        auto path = std::filesystem::read_symlink("/proc/self/exe", error);
        resolved = true;
        if (!error) kept = std::move(path);
    }
    return kept;
}

}  // namespace pellora::platform
