/*
 * Runs the video preview tool for a session: finds it on the login path, starts it as an isolated
 * run on a free loopback port, and reports its state. A session keeps at most one preview in its
 * studio slot, guarded by studio_lock. start_studio spawns the tool, writes its record file, and
 * hands the output pipes to follow_studio; state changes come back through emit_studio_state,
 * which deletes the record once a state is final. Where both locks are needed, close_lock is taken
 * before studio_lock.
 */
#include "sessions/studio/studio.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/files.hpp"
#include "core/try.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/processes/exec_strings.hpp"
#include "platform/processes/isolated_run.hpp"
#include "platform/processes/run_records.hpp"
#include "sessions/process_tree.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/studio/studio_process.hpp"
#include "sessions/studio/studio_threads.hpp"
#include "sessions/terminals/agent_env.hpp"
#include "sessions/terminals/login_path.hpp"

namespace fs = std::filesystem;

namespace pellora::sessions::studio {
namespace {

using namespace std::chrono_literals;
using core::command_error;

core::CommandError studio_failed(std::string_view why) {
    return command_error("studio_failed", "Reelcraft Studio couldn’t start: " + std::string(why));
}

std::string system_text(int error) { return std::generic_category().message(error); }

// The record names the preview so a later run can stop it after a crash. A
// .pellora that is a link is refused: the record must not land elsewhere.
void write_studio_record(const fs::path& session_folder, pid_t pid) {
    fs::path dot = session_folder / ".pellora";
    std::error_code ec;
    // The error is ignored because the lstat below decides. If the folder is unusable no record is
    // written, and the preview still starts.
    fs::create_directories(dot, ec);
    struct stat info {};
    if (::lstat(dot.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    (void)core::write_file_atomic(studio_record_path(session_folder), "{\"pid\":" + std::to_string(pid) + "}");
}

void emit_studio_state(const std::weak_ptr<OpenSession>& weak, pid_t pid, const StudioState& state) {
    // Holding only a weak pointer, a report that arrives after the session is gone does nothing.
    auto session = weak.lock();
    if (!session) return;
    if (state.is_final()) {
        fs::path record = studio_record_path(session->folder);
        auto text = core::read_file_bytes(record, core::Links::Refuse);
        // The file is removed only if it still names this process. If a newer preview has written
        // pid 200, a late final state from pid 100 leaves the file alone.
        if (text && read_studio_pid(*text) == pid) {
            std::error_code ignored;
            fs::remove(record, ignored);
        }
    }
    // Comes after the removal, so the record is cleaned up even when the runtime has already gone
    // and no event can be sent.
    auto rt = session->runtime.lock();
    if (!rt) return;
    nlohmann::json payload = studio_state_json(state);
    payload["sessionId"] = session->id;
    rt->emit("session://studio", payload);
}

core::CommandResult<int> free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(studio_failed(system_text(errno)));
    // The zeroed port asks the kernel to pick a free one at bind, and getsockname then reads which
    // it chose. The socket is closed before returning, so the tool can bind that number itself.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    // Saved before close, which may overwrite errno.
    int error = errno;
    ::close(fd);
    if (port < 0) return std::unexpected(studio_failed(system_text(error)));
    return port;
}

std::vector<std::string> studio_environment(const std::string& path_text) {
    std::vector<std::string> env;
    for (const std::string& entry : app_environment(StripLeaks::No)) {
        // Inherited values of these two are dropped. PATH is added again below from path_text, so
        // the list holds it once, and the tool runs with the same path it was found on.
        if (entry.starts_with("PATH=") || entry.starts_with("REELCRAFT_DESKTOP_PROJECT=")) continue;
        env.push_back(entry);
    }
    env.push_back("PATH=" + path_text);
    if (auto dnt = do_not_track_default()) env.push_back(dnt->first + "=" + dnt->second);
    return env;
}

// What the tool's process does before its exec, with system calls alone:
// a session of its own (every run starts one), input empty, its two outputs
// on the pipes, the session folder.
struct StudioChild {
    int out;
    int err;
    const char* folder;
};

// Returns 0 when the child is ready for exec, or the errno of the step that failed.
int prepare_studio_child(void* opaque) {
    const auto* child = static_cast<const StudioChild*>(opaque);
    if (::setsid() < 0) return errno;
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The pipes and null_fd are close-on-exec, but the copies made by dup2 are not, so descriptors
    // 0, 1 and 2 stay open across exec.
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(child->out, 1) < 0 || ::dup2(child->err, 2) < 0) return errno;
    // Descriptors the application holds open must not reach the tool.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    platform::restore_descriptor_limit_in_child();
    return ::chdir(child->folder) == 0 ? 0 : errno;
}

// The two read ends are plain integers that nothing closes by itself, so whoever receives a
// Spawned must close them or pass them on.
struct Spawned {
    std::shared_ptr<platform::IsolatedRun> run;
    int out;
    int err;
};

// The tool as a run of its own, reading nothing, its two outputs on pipes.
core::CommandResult<Spawned> spawn_studio(const fs::path& program, const fs::path& session_folder, int port,
                                          const std::string& path_text) {
    // Looked up before the pipes exist, so this early return has nothing to close.
    auto init = platform::run_init_program();
    if (!init) return std::unexpected(studio_failed("pellora-init is missing beside pellora"));
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(studio_failed(system_text(errno)));
    if (::pipe2(err, O_CLOEXEC) != 0) {
        int error = errno;
        ::close(out[0]);
        ::close(out[1]);
        return std::unexpected(studio_failed(system_text(error)));
    }
    auto args = platform::command_line(program, {"preview", (session_folder / "work" / "video").string(),
                                                 "--foreground", "--no-open", "--json", "--force-new", "--port",
                                                 std::to_string(port)});
    platform::ExecStrings envp(studio_environment(path_text));
    // The spec below holds bare pointers into program_text, args, envp and child, so all four must
    // live until start_isolated_run returns.
    const std::string program_text = program.string();
    StudioChild child{out[1], err[1], session_folder.c_str()};
    platform::RunSpec spec{.program = program_text.c_str(), .argv = args.data(), .envp = envp.data(),
                           .prepare = prepare_studio_child, .context = &child, .grace = studio_grace};
    // The parent closes its write ends straight after this, whether or not the run started. While
    // it held them, the read ends would never reach end of file, even after the tool had exited.
    auto run = platform::start_isolated_run(spec, platform::run_isolation(), *init);
    ::close(out[1]);
    ::close(err[1]);
    if (!run) {
        ::close(out[0]);
        ::close(err[0]);
        return std::unexpected(studio_failed(run.error().error.message()));
    }
    return Spawned{std::move(*run), out[0], err[0]};
}

// Both callers hold studio_lock. An empty slot and a closed preview both read as off, while other
// ended states are passed on as they are.
nlohmann::json slot_status(const std::shared_ptr<StudioProcess>& process) {
    if (!process) return {{"state", "off"}};
    StudioState state = process->current();
    if (state.kind == StudioState::Kind::Closed) return {{"state", "off"}};
    return studio_state_json(state);
}

core::CommandResult<nlohmann::json> start_studio(const std::shared_ptr<OpenSession>& session) {
    auto rt = session->runtime.lock();
    if (!rt) return std::unexpected(command_error("internal", "The app is shutting down."));
    // The first look does not refresh the login path; the refreshing look is made only when the
    // tool is not found.
    FoundTool tool = find_reelcraft(*rt, false);
    if (!tool.program) tool = find_reelcraft(*rt, true);
    if (!tool.program)
        return std::unexpected(
            command_error("not_installed", "Reelcraft isn’t installed. Ask an agent in this session to set it up."));
    if (!has_video_project(session->folder))
        return std::unexpected(
            command_error("no_project", "No video project yet. Studio opens work/video once an agent has made one."));

    // Held until the start is over. The closed flag is tested after taking it, so a session marked
    // closed under this lock gets no new preview.
    std::lock_guard start(session->close_lock);
    if (session->closed.load()) return std::unexpected(command_error("not_found", "This session has closed."));
    std::lock_guard slot(session->studio_lock);
    if (session->studio) {
        // Opening twice is harmless: a live preview is reported and no second one starts. An ended
        // one is moved out and stopped first, so if a later step fails the slot is empty and reads
        // as off.
        if (session->studio->current().is_live()) return slot_status(session->studio);
        auto ended = std::move(session->studio);
        stop_studio(*ended);
    }
    auto port = PELLORA_TRY(free_loopback_port());
    auto spawned = PELLORA_TRY(spawn_studio(*tool.program, session->folder, port, tool.path_text));

    // The session owns the process and the process owns the callback, so a shared pointer here
    // would form a cycle and neither would be freed.
    std::weak_ptr<OpenSession> weak = session;
    const std::string about = "the video studio of session " + session->id;
    // Recorded as every run is: one the app couldn't end is ended at its next start.
    std::shared_ptr<platform::RunRecord> record =
        platform::RunRecord::write(spawned.run->init_pid(), about, spawned.run->cgroup(), false);
    // The run is moved away here, which is why its pid and cgroup were read for the record above.
    auto process = std::make_shared<StudioProcess>(
        std::move(spawned.run), std::move(record), about,
        [weak](pid_t pid, const StudioState& state) { emit_studio_state(weak, pid, state); });
    // The first state is sent and the record file written before following begins, so later states
    // come after it and a final one finds the file to remove.
    emit_studio_state(weak, process->pid, process->state);
    write_studio_record(session->folder, process->pid);
    try {
        follow_studio(process, spawned.out, spawned.err);
    } catch (const std::system_error& error) {
        return std::unexpected(command_error("internal", error.what()));
    }
    // The slot is filled only once following has begun, so a failure above leaves it empty.
    session->studio = process;
    return slot_status(process);
}

}  // namespace

FoundTool find_reelcraft(SessionRuntime& rt, bool refresh) {
    FoundTool found;
    found.path_text = agent_login_path(rt, refresh);
    found.program = core::find_executable_on_path(found.path_text, "reelcraft");
    return found;
}

bool has_video_project(const fs::path& session_folder) {
    std::error_code ec;
    // With the error code overload, a missing or unreadable path gives false and does not throw.
    return fs::is_regular_file(session_folder / "work" / "video" / "index.html", ec);
}

nlohmann::json studio_status_json(OpenSession& session) {
    std::lock_guard slot(session.studio_lock);
    return slot_status(session.studio);
}

core::CommandResult<nlohmann::json> studio_status_body(SessionRuntime& rt, std::string_view session_id) {
    auto session = PELLORA_TRY(lookup_open_session(rt, session_id));
    auto runtime = session->runtime.lock();
    if (!runtime) return std::unexpected(command_error("internal", "The app is shutting down."));
    bool installed = find_reelcraft(*runtime, false).program.has_value();
    if (!installed) {
        // Polls ask the login shell again at most once per 20 seconds, for the whole app.
        std::lock_guard probe(runtime->studio_probe_lock);
        // Looks again after waiting for the lock, since another poll may have refreshed the path
        // meanwhile.
        installed = find_reelcraft(*runtime, false).program.has_value();
        const auto now = std::chrono::steady_clock::now();
        // After a probe at second 100, a poll at 119 keeps the known answer and one at 120 asks
        // again. A first poll, with no time stored, asks at once.
        if (!installed && (!runtime->studio_probe_at || now - *runtime->studio_probe_at >= 20s)) {
            installed = find_reelcraft(*runtime, true).program.has_value();
            runtime->studio_probe_at = now;
        }
    }
    nlohmann::json answer = studio_status_json(*session);
    answer["installed"] = installed;
    answer["project"] = has_video_project(session->folder);
    return answer;
}

core::CommandResult<nlohmann::json> studio_open_body(SessionRuntime& rt, std::string_view session_id) {
    auto session = PELLORA_TRY(lookup_open_session(rt, session_id));
    return start_studio(session);
}

core::CommandResult<nlohmann::json> studio_close_body(SessionRuntime& rt, std::string_view session_id) {
    auto session = PELLORA_TRY(lookup_open_session(rt, session_id));
    // Does nothing when no preview is in the slot, so closing twice gives the same answer.
    stop_session_studio(*session);
    return nlohmann::json{{"state", "off"}};
}

void stop_session_studio(OpenSession& session) {
    std::shared_ptr<StudioProcess> taken;
    {
        std::lock_guard slot(session.studio_lock);
        // The slot is emptied under the lock and the preview stopped after it is released, so
        // status calls need not wait for the stop. A second caller finds the slot empty and
        // returns.
        taken = std::move(session.studio);
    }
    if (taken) stop_studio(*taken);
}

}  // namespace pellora::sessions::studio
