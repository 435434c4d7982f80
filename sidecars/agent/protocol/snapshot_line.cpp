/*
 * Sets an already written snapshot between the two halves of a small event object's text and sends
 * all five pieces through one write_line call.
 */
#include "protocol/snapshot_line.hpp"

#include <nlohmann/json.hpp>

#include "core/written_json.hpp"

namespace pellora::agent {

bool write_snapshot_line(LineWriter& out, std::int64_t seq, std::string_view before, std::string_view middle,
                         std::string_view after) {
    auto line = core::text_around_member(nlohmann::json{{"t", "ev"}, {"seq", seq}, {"kind", "snapshot"}}, "snapshot");
    return out.write_line({line.before, before, middle, after, line.after});
}

}  // namespace pellora::agent
