/*
 * Keeps byte answers in memory until they are taken or expire. Callers and a sweeper thread share
 * the map under one lock; the sweeper sleeps while the map is empty and otherwise until the
 * earliest deadline.
 */
#include "platform/byte_answers.hpp"

#include "core/random.hpp"

namespace pellora::platform {

// The thread uses the lock, the condition and the map as soon as it starts, so m_sweeper must stay
// the last member declared.
ByteAnswers::ByteAnswers(std::chrono::milliseconds lifetime)
    : m_lifetime(lifetime), m_sweeper([this](std::stop_token stop) {
          // Frees what nobody fetched in time, so up to 64 MiB doesn't wait for the next answer.
          std::unique_lock lock(m_lock);
          while (!stop.stop_requested()) {
              drop_expired();
              if (m_kept.empty()) {
                  m_changed.wait(lock, stop, [&] { return !m_kept.empty(); });
                  continue;
              }
              auto next = Clock::time_point::max();
              for (const auto& [id, kept] : m_kept) next = std::min(next, kept.until);
              // Notifications don't end this wait, only the deadline or a stop does. With one
              // lifetime for all entries, a newer one can't expire before `next`.
              m_changed.wait_until(lock, stop, next, [] { return false; });
          }
      }) {}

ByteAnswers::~ByteAnswers() {
    m_sweeper.request_stop();
    m_sweeper.join();
}

ByteAnswers& ByteAnswers::shared() {
    static ByteAnswers answers;
    return answers;
}

std::string ByteAnswers::keep(std::string bytes) {
    std::string id = core::random_hex(16);
    {
        std::lock_guard lock(m_lock);
        m_kept.emplace(id, Kept{std::move(bytes), Clock::now() + m_lifetime});
    }
    m_changed.notify_all();
    return id;
}

std::optional<std::string> ByteAnswers::take(std::string_view id) {
    std::lock_guard lock(m_lock);
    // Expired entries go first, so a late id finds nothing even when the sweeper hasn't run yet.
    drop_expired();
    auto found = m_kept.find(id);
    if (found == m_kept.end()) return std::nullopt;
    std::string bytes = std::move(found->second.bytes);
    m_kept.erase(found);
    return bytes;
}

void ByteAnswers::drop_expired() {
    const auto now = Clock::now();
    std::erase_if(m_kept, [&](const auto& entry) { return entry.second.until <= now; });
}

}  // namespace pellora::platform
