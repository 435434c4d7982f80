/*
 * Learns which providers and models the agent program knows by running it with "catalog" and
 * reading what it prints. A probe collects the output on a second thread, waits for the exit
 * within one time limit and gives the text to the parser. The small member readers throw
 * Unreadable on a wrong type, which the parser turns into no result. The cache keeps a successful
 * probe for good and holds back a new attempt for 10 s after a failed one.
 */
#include "providers/agent_catalog.hpp"

#include <unistd.h>

#include <future>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/files.hpp"
#include "core/json_record.hpp"
#include "providers/agent_program.hpp"

namespace pellora::providers {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Carries no detail because one bad member rejects the whole catalogue, not just the provider or
// model it belongs to.
struct Unreadable {};

// A missing member reads as an empty text, but a null or any other type throws. The readers below
// draw the same line between missing and wrong.
std::string text_member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return {};
    if (!it->is_string()) throw Unreadable{};
    return it->get<std::string>();
}

// The JSON library stores a non-negative whole number as unsigned, so 128000 passes, while -1 and
// 1.5 throw.
std::uint64_t count_member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return 0;
    if (!it->is_number_unsigned()) throw Unreadable{};
    return it->get<std::uint64_t>();
}

bool flag_member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return false;
    if (!it->is_boolean()) throw Unreadable{};
    return it->get<bool>();
}

// The pointer leads into `object` and is good only as long as that value lives unchanged; null
// means the member is missing.
const json* list_member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return nullptr;
    if (!it->is_array()) throw Unreadable{};
    return &*it;
}

std::vector<std::string> texts_member(const json& object, const char* key) {
    std::vector<std::string> out;
    if (const json* list = list_member(object, key))
        for (const auto& item : *list) {
            if (!item.is_string()) throw Unreadable{};
            out.push_back(item.get<std::string>());
        }
    return out;
}

// The braces fill CatalogModel by position, so the order here has to follow the order of its
// fields.
CatalogModel read_model(const json& value) {
    if (!value.is_object()) throw Unreadable{};
    return {text_member(value, "id"),
            text_member(value, "name"),
            count_member(value, "contextWindow"),
            count_member(value, "maxTokens"),
            flag_member(value, "reasoning"),
            texts_member(value, "input"),
            texts_member(value, "thinkingLevels")};
}

CatalogProvider read_provider(const json& value) {
    if (!value.is_object()) throw Unreadable{};
    CatalogProvider provider{text_member(value, "id"), text_member(value, "name"), flag_member(value, "signIn"), {}};
    if (const json* models = list_member(value, "models"))
        for (const auto& model : *models) provider.models.push_back(read_model(model));
    return provider;
}

}  // namespace

std::optional<std::vector<CatalogProvider>> parse_agent_catalog(std::string_view output) {
    std::istringstream lines{std::string(output)};
    std::string line;
    while (std::getline(lines, line)) {
        // getline removes only the '\n', so a line ended by "\r\n" still carries the '\r'.
        if (line.ends_with('\r')) line.pop_back();
        auto value = core::parse_json_refusing_duplicates(line);
        if (!value) {
            // A catalogue line with a member given twice is unreadable as a
            // whole; any other line that doesn't parse is a log line.
            auto loose = core::parse_bounded_json_or_discarded(line);
            if (loose.is_object() && line_kind(loose) == "catalog") return std::nullopt;
            continue;
        }
        if (!value->is_object() || line_kind(*value) != "catalog") continue;
        try {
            std::vector<CatalogProvider> providers;
            // Without a "providers" member the answer is an empty list, which counts as success,
            // unlike nullopt.
            if (const json* list = list_member(*value, "providers"))
                for (const auto& provider : *list) providers.push_back(read_provider(provider));
            return providers;
        } catch (const Unreadable&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<CatalogProvider>> probe_agent_catalog(const std::filesystem::path& program,
                                                                std::chrono::milliseconds limit) {
    // One deadline covers both waits below: for the whole output and then for the exit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto started = AgentChild::spawn({program, {"catalog"}, agent_env_allowlist(), std::nullopt, false, false});
    if (!started) return std::nullopt;
    std::shared_ptr<AgentChild> child = std::move(*started);

    // One reader takes the whole output, so a large catalogue never blocks the child.
    std::promise<std::string> output;
    // The future has to be taken before the promise is moved into the thread. The thread also
    // holds its own share of the child, so the probe can return while the reader is still at work.
    auto arrived = output.get_future();
    std::thread([child, output = std::move(output)]() mutable {
        auto bytes = core::read_descriptor(child->stdout_fd());
        child->close_stdout();
        // A failed read becomes an empty text, in which the parser finds no catalogue line.
        output.set_value(bytes ? std::move(*bytes) : std::string());
    }).detach();

    bool got_output = arrived.wait_until(deadline) == std::future_status::ready;
    std::optional<ChildEnd> end;
    // try_wait comes before the clock, so a child that has already exited is noticed even when its
    // output arrived right at the deadline. If the output never came, `end` stays empty and the
    // child is killed below.
    while (got_output && !(end = child->try_wait()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    if (!end) {
        child->kill();
        child->wait();
        return std::nullopt;
    }
    // A complete catalogue is still dropped when the program didn't exit normally with code 0.
    if (!end->normal || end->code != 0) return std::nullopt;
    return parse_agent_catalog(arrived.get());
}

AgentCatalog AgentCatalogCache::load(const std::optional<std::filesystem::path>& program) {
    // One shared empty list stands for "nothing yet", so callers never get a null pointer.
    static const AgentCatalog empty = std::make_shared<const std::vector<CatalogProvider>>();
    std::lock_guard lock(m_lock);
    if (m_loaded) return m_loaded;
    const auto now = std::chrono::steady_clock::now();
    // A missing program isn't noted as a failure, so the first call that names one probes at once.
    if (!program || (m_failed_at && now - *m_failed_at < 10s)) return empty;
    if (auto providers = probe_agent_catalog(*program, 10s)) {
        m_loaded = std::make_shared<const std::vector<CatalogProvider>>(std::move(*providers));
        return m_loaded;
    }
    // The clock is read again because the probe itself may take 10 s; counted from `now`, the
    // pause could be over before it began.
    m_failed_at = std::chrono::steady_clock::now();
    return empty;
}

AgentCatalog load_agent_catalog(const std::optional<std::filesystem::path>& program) {
    static AgentCatalogCache cache;
    return cache.load(program);
}

}  // namespace pellora::providers
