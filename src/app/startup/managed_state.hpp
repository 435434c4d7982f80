#pragma once

#include <memory>
#include <mutex>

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

// The records the start-up hook registers under the keys `rt` and `ch`, and
// the application handle. Command tasks look them up on worker threads.
class ManagedState {
public:
    void manage_rt(std::shared_ptr<sessions::SessionRuntime> rt);
    void manage_ch(std::shared_ptr<channels::ChannelState> ch);
    void set_app(std::shared_ptr<platform::AppHandle> app);

    // Nothing while not registered.
    [[nodiscard]] std::shared_ptr<sessions::SessionRuntime> rt() const;
    [[nodiscard]] std::shared_ptr<channels::ChannelState> ch() const;
    [[nodiscard]] std::shared_ptr<platform::AppHandle> app() const;

private:
    mutable std::mutex m_lock;
    std::shared_ptr<sessions::SessionRuntime> m_rt;
    std::shared_ptr<channels::ChannelState> m_ch;
    std::shared_ptr<platform::AppHandle> m_app;
};

}  // namespace pellora::app
