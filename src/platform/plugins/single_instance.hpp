#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/plugins/plugin.hpp"

namespace pellora::platform {

// What a second start of the desktop application handed to the running one.
struct SecondStart {
    std::vector<std::string> args;  // its arguments, without the program name
    std::string cwd;                // its working folder
};

// One running desktop application per user. The first start holds a lock
// file and listens on a Unix socket in the runtime folder; a later start finds
// the lock taken, hands its arguments and working folder over the socket and
// ends. The plug-in ("single-instance") has no commands for the page.
class SingleInstance final : public Plugin {
public:
    // Primary: the running instance (call `listen`). Handed over: another
    // instance runs and took the arguments; the caller ends the process.
    enum class Role { primary, handed_over };

    // $XDG_RUNTIME_DIR/com.pellora.app, else a private folder in /tmp.
    static std::filesystem::path default_folder();

    // Becomes the primary instance or hands `start` to the running one.
    // Fails when the folder cannot be made private or the running instance
    // does not answer; the caller may then run without the guarantee.
    static std::expected<std::unique_ptr<SingleInstance>, std::string> claim(const std::filesystem::path& folder,
                                                                            const SecondStart& start,
                                                                            Role& role);

    ~SingleInstance() override;

    // Starts the thread that receives second starts; `on_second_start` runs
    // on that thread.
    void listen(std::function<void(SecondStart)> on_second_start);

    [[nodiscard]] std::string_view name() const override { return "single-instance"; }
    void call(std::string_view command, const nlohmann::json& args, PluginReply reply) override;
    void on_exit() override { stop(); }
    void stop();

private:
    SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
    void serve(std::function<void(SecondStart)> on_second_start);

    int m_lock_fd;
    int m_listen_fd;
    int m_wake[2] = {-1, -1};
    std::filesystem::path m_socket_path;
    std::thread m_thread;
};

}  // namespace pellora::platform
