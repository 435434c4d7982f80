// Listing a project's sessions with 1,000 on disk, and opening one of them.
#include <unistd.h>

#include <filesystem>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/random.hpp"
#include "sessions/session_commands.hpp"
#include "sessions/session_meta.hpp"
#include "sessions/session_runtime.hpp"

namespace fs = std::filesystem;
using namespace pellora::sessions;

namespace {

// Both benchmarks share this data folder of 1,000 closed sessions. The constructor writes it, ids
// keeps the session ids in creation order for the opening benchmark to pick from, and the
// destructor removes the folder.
struct World {
    fs::path data;
    std::vector<std::string> ids;

    World() {
        // mkdtemp writes the random name over the X's in place, so the pattern has to be a
        // writable string rather than a literal.
        std::string pattern = (fs::temp_directory_path() / "pellora-bench-XXXXXX").string();
        data = ::mkdtemp(pattern.data());
        fs::create_directories(data / "skills");
        for (int i = 0; i < 1000; ++i) {
            SessionMeta m;
            m.id = "s" + pellora::core::random_hex(6);
            m.owner_user_id = "u1";
            m.project_id = "p1";
            m.project_name = "Acme";
            m.name = "Session " + std::to_string(i);
            // Times run from 1000 to 1999, so no two sessions share one.
            m.created_at = m.last_opened_at = m.last_active_at = 1000 + static_cast<std::uint64_t>(i);
            m.state = SessionState::Closed;
            m.agents.push_back(AgentMeta{.id = "a1", .kind = "claude", .name = "Claude", .created_at = 1});
            m.views.push_back(ViewMeta{.id = "v1", .name = "page", .title = "Page", .kind = "page", .agent_id = "a1",
                                       .file = "views/index.html"});
            // A write that fails here is not reported; the count of 1000 in the listing benchmark
            // is what would show it.
            fs::create_directories(data / "sessions" / m.id / ".pellora");
            (void)write_session_json(data / "sessions" / m.id, m);
            ids.push_back(m.id);
        }
    }
    ~World() { fs::remove_all(data); }
};

// Built on the first call and kept until the program exits, so every benchmark run sees the same
// sessions.
World& world() {
    static World w;
    return w;
}

const ProjectInfo project{"p1", "Acme", "Anvils", "Coyotes", "Dry", "https://acme.test"};

void BM_ListThousandSessions(benchmark::State& state) {
    // Calling world() here, ahead of the loop, keeps the writing of 1,000 sessions out of the
    // timing.
    auto rt = SessionRuntime::create({world().data, nullptr, world().data / "skills", std::nullopt});
    for (auto _ : state) {
        auto list = sessions_list_body(*rt, "u1", "p1");
        benchmark::DoNotOptimize(list);
        // The user and project match what World wrote, so anything but 1000 items fails the run.
        if (!list || (*list)["items"].size() != 1000) state.SkipWithError("the list is incomplete");
    }
}
BENCHMARK(BM_ListThousandSessions)->Unit(benchmark::kMillisecond);

// Each iteration opens a session that is not open yet (the table is cleared
// outside the timing), so the whole open is measured: load, settle, copy
// skills, rewrite the instructions, save, enter the table.
void BM_OpenOneOfThousand(benchmark::State& state) {
    auto rt = SessionRuntime::create({world().data, nullptr, world().data / "skills", std::nullopt});
    std::size_t next = 0;
    for (auto _ : state) {
        // Walks through the ids and wraps: with next at 1000 the index is 0 again, the first
        // session, which was dropped from the table since.
        const std::string& id = world().ids[next++ % world().ids.size()];
        auto snap = session_open_body(*rt, id, "u1", project, "https://api.example.test");
        benchmark::DoNotOptimize(snap);
        if (!snap) state.SkipWithError(snap.error().message.c_str());
        state.PauseTiming();
        {
            // The inner braces release the lock before timing resumes.
            std::lock_guard lock(rt->open_sessions_lock);
            rt->open_sessions.clear();
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenOneOfThousand)->Unit(benchmark::kMillisecond);

}  // namespace
