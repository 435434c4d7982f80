#include "core/json_record.hpp"

using nlohmann::json;

namespace pellora::core {

void fail_malformed(const std::string& why) { throw MalformedJson(why); }

JsonRecord::JsonRecord(const json& value, std::size_t fields, const char* what) : m_value(value) {
    if (value.is_object()) return;
    if (!value.is_array()) fail_malformed(std::string("expected ") + what);
    if (value.size() > fields) fail_malformed(std::string("too many values for ") + what);
}

const json* JsonRecord::find(std::size_t index, const char* key) const {
    if (m_value.is_array()) return index < m_value.size() ? &m_value[index] : nullptr;
    auto it = m_value.find(key);
    return it == m_value.end() ? nullptr : &*it;
}

const json& JsonRecord::required(std::size_t index, const char* key) const {
    const json* v = find(index, key);
    if (!v) fail_malformed(std::string("missing field `") + key + "`");
    return *v;
}

std::string json_text(const json& v, const char* key) {
    if (!v.is_string()) fail_malformed(std::string("`") + key + "` is not a text");
    return v.get<std::string>();
}

bool json_boolean(const json& v, const char* key) {
    if (!v.is_boolean()) fail_malformed(std::string("`") + key + "` is not a boolean");
    return v.get<bool>();
}

std::optional<json> parse_json_refusing_duplicates(std::string_view text, const RepeatsAllowed& allowed) {
    struct Frame {
        bool is_object = false;
        bool repeats_allowed = false;
        std::vector<std::string> keys;  // object: keys seen so far
        std::size_t count = 0;          // array: values completed so far
        std::vector<JsonStep> path;
    };
    std::vector<Frame> open;
    bool duplicate = false;

    auto element_done = [&] {
        if (!open.empty() && !open.back().is_object) ++open.back().count;
    };
    auto start = [&](bool is_object) {
        Frame frame;
        frame.is_object = is_object;
        if (!open.empty()) {
            const Frame& parent = open.back();
            frame.path = parent.path;
            if (parent.is_object)
                frame.path.push_back({parent.keys.empty() ? std::string() : parent.keys.back(), 0, false});
            else
                frame.path.push_back({std::string(), parent.count, true});
        }
        frame.repeats_allowed = is_object && allowed && allowed(frame.path);
        open.push_back(std::move(frame));
    };
    auto watch = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: start(true); break;
            case json::parse_event_t::array_start: start(false); break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!open.empty()) open.pop_back();
                element_done();
                break;
            case json::parse_event_t::key:
                if (!open.empty()) {
                    Frame& frame = open.back();
                    const auto& key = parsed.get_ref<const std::string&>();
                    bool seen = false;
                    for (auto& k : frame.keys)
                        if (k == key) seen = true;
                    if (seen && !frame.repeats_allowed) duplicate = true;
                    // The last key stays at the back: it names the value that follows.
                    frame.keys.push_back(key);
                }
                break;
            case json::parse_event_t::value: element_done(); break;
        }
        return true;
    };
    json value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (value.is_discarded() || duplicate) return std::nullopt;
    return value;
}

}  // namespace pellora::core
