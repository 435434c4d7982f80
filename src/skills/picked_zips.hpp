#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "skills/config_zip.hpp"

namespace pellora::skills {

// An accepted archive waiting, in memory only, for its review and apply.
struct PickedZip {
    ConfigZip zip;
    std::string file_name;
};

// The picked archives under their tokens. It holds at most one: a new pick
// drops every earlier one, so only the latest pick can be applied.
class PickedZips {
public:
    // Empties the table and keeps this pick under a new token, which it answers.
    [[nodiscard]] std::string replace_all(PickedZip picked);

    // Runs `use` on the token's pick under the table's lock, which a pick
    // then waits for; false when the token is unknown.
    [[nodiscard]] bool with(std::string_view token, const std::function<void(const PickedZip&)>& use) const;

    // Takes the token's pick out: one apply per pick, however many ask.
    [[nodiscard]] std::optional<PickedZip> take(std::string_view token);

private:
    mutable std::mutex m_lock;
    std::map<std::string, PickedZip, std::less<>> m_entries;
};

// The application's one table; it starts empty and is never written to disk.
[[nodiscard]] PickedZips& picked_zips();

}  // namespace pellora::skills
