/*
 * Makes failures stamped with the current time and converts them to and from JSON. The two writers
 * differ in key order: plain json sorts its keys, while ordered_json keeps the order of insertion,
 * so the assignments in write_failure_pretty must stay in stored order.
 */
#include "providers/failure.hpp"

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/json_record.hpp"

namespace pellora::providers {

Failure provider_failure(std::string_view kind, std::string_view message) {
    return Failure{std::string(kind), std::string(message), std::nullopt, std::nullopt, core::now_millis()};
}

nlohmann::json failure_to_json(const Failure& f) {
    nlohmann::json out = {{"kind", f.kind}, {"message", f.message}, {"at", f.at}};
    if (f.status) out["status"] = *f.status;
    if (f.reset_at) out["resetAt"] = *f.reset_at;
    return out;
}

nlohmann::ordered_json write_failure_pretty(const Failure& f) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["kind"] = f.kind;
    out["message"] = f.message;
    if (f.status) out["status"] = *f.status;
    if (f.reset_at) out["resetAt"] = *f.reset_at;
    out["at"] = f.at;
    return out;
}

Failure read_failure(const nlohmann::json& v) {
    core::JsonRecord r(v, 5, "a failure");
    core::JsonFields f{r};
    // The numbers are positions for the array form and must match the stored order.
    return Failure{f.req_text(0, "kind"), f.req_text(1, "message"), f.opt_num<std::uint16_t>(2, "status"),
                   f.opt_num(3, "resetAt"), f.def_num(4, "at")};
}

}  // namespace pellora::providers
