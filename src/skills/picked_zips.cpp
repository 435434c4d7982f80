/*
 * Hands a picked archive from the pick to its review and apply by a random token, with one mutex
 * guarding each access to the table.
 */
#include "skills/picked_zips.hpp"

#include "core/random.hpp"

namespace pellora::skills {

std::string PickedZips::replace_all(PickedZip picked) {
    std::string token = core::random_hex(12);
    std::lock_guard lock(m_lock);
    // Clearing and adding happen under one lock, so no caller finds the table between the two.
    m_entries.clear();
    m_entries.emplace(token, std::move(picked));
    return token;
}

bool PickedZips::with(std::string_view token, const std::function<void(const PickedZip&)>& use) const {
    std::lock_guard lock(m_lock);
    auto found = m_entries.find(token);
    if (found == m_entries.end()) return false;
    // The callback must not call back into this table, whose mutex is already held.
    use(found->second);
    return true;
}

std::optional<PickedZip> PickedZips::take(std::string_view token) {
    std::lock_guard lock(m_lock);
    auto found = m_entries.find(token);
    if (found == m_entries.end()) return std::nullopt;
    PickedZip picked = std::move(found->second);
    m_entries.erase(found);
    return picked;
}

PickedZips& picked_zips() {
    static PickedZips table;
    return table;
}

}  // namespace pellora::skills
