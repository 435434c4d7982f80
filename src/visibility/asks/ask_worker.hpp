#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "visibility/asks/answers_files.hpp"
#include "visibility/asks/ask_job.hpp"

namespace pellora::sessions {
class SessionRuntime;
}

namespace pellora::visibility {

// Everything one ask's worker needs, handed over by the ask start.
struct AskWork {
    std::weak_ptr<sessions::SessionRuntime> rt;
    FinishedAsk ask;  // the record, the session, the choices and settings; filled in as the job runs
    nlohmann::json job;  // the AskJob payload
    std::map<std::string, providers::CredentialRef> leases;
    std::filesystem::path program;
    std::chrono::milliseconds time_limit{1'500'000};
};

// Cells that cost nothing: the service refused before answering.
[[nodiscard]] bool ask_is_free(const std::vector<nlohmann::json>& cells);

// Runs the ask's agent job, follows its lines into the record's progress,
// then writes the answers or records why not, gives back a free ask's slot,
// takes the ask off its project and announces the end. The thread body.
void ask_worker(AskWork work);

// Drops the oldest finished records beyond the newest 20 (running ones stay).
void prune_finished_asks(sessions::RunningAsks& asks);

}  // namespace pellora::visibility
