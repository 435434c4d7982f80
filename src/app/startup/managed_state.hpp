#pragma once

#include <memory>
#include <mutex>

#include "app/startup/startup_threads.hpp"

namespace pellora::sessions {
class SessionRuntime;
}
namespace pellora::channels {
struct ChannelState;
}
namespace pellora::platform {
class AppHandle;
}

namespace pellora::app {

// The records the start-up hook registers under the keys `rt` and `ch`, the
// application handle, and the work the hook left running. Command tasks look
// the records up on worker threads.
class ManagedState {
public:
    void manage_rt(std::shared_ptr<sessions::SessionRuntime> rt);
    void manage_ch(std::shared_ptr<channels::ChannelState> ch);
    void set_app(std::shared_ptr<platform::AppHandle> app);

    // Nothing while not registered.
    [[nodiscard]] std::shared_ptr<sessions::SessionRuntime> rt() const;
    [[nodiscard]] std::shared_ptr<channels::ChannelState> ch() const;
    [[nodiscard]] std::shared_ptr<platform::AppHandle> app() const;

    [[nodiscard]] StartupThreads& startup_threads() { return m_startup_threads; }

private:
    mutable std::mutex m_lock;
    std::shared_ptr<sessions::SessionRuntime> m_rt;
    std::shared_ptr<channels::ChannelState> m_ch;
    std::shared_ptr<platform::AppHandle> m_app;
    // Last, so that it ends first: its threads are waited for while the
    // records they use are still here.
    StartupThreads m_startup_threads;
};

}  // namespace pellora::app
