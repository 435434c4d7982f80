/*
 * Hands out a function-local static mutex, constructed on the first call.
 */
#include "visibility/visibility_lock.hpp"

namespace pellora::visibility {

std::mutex& visibility_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace pellora::visibility
