/*
 * Passes shared records from the start-up code to the threads that run commands. One mutex guards
 * each read and write of the three pointers, and the getters return copies of them. A caller
 * therefore keeps its record alive after the lock is released, even if a later setter call
 * replaces it.
 */
#include "app/startup/managed_state.hpp"

#include "channels/channel_state.hpp"
#include "platform/app_handle.hpp"
#include "sessions/session_runtime.hpp"

namespace pellora::app {

void ManagedState::manage_rt(std::shared_ptr<sessions::SessionRuntime> rt) {
    std::lock_guard guard(m_lock);
    m_rt = std::move(rt);
}

void ManagedState::manage_ch(std::shared_ptr<channels::ChannelState> ch) {
    std::lock_guard guard(m_lock);
    m_ch = std::move(ch);
}

void ManagedState::set_app(std::shared_ptr<platform::AppHandle> app) {
    std::lock_guard guard(m_lock);
    m_app = std::move(app);
}

std::shared_ptr<sessions::SessionRuntime> ManagedState::rt() const {
    std::lock_guard guard(m_lock);
    return m_rt;
}

std::shared_ptr<channels::ChannelState> ManagedState::ch() const {
    std::lock_guard guard(m_lock);
    return m_ch;
}

std::shared_ptr<platform::AppHandle> ManagedState::app() const {
    std::lock_guard guard(m_lock);
    return m_app;
}

}  // namespace pellora::app
