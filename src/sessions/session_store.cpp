/*
 * Converts a session record to and from the text of its session.json. Writing goes through one
 * builder per record type and ends in an atomic file write; reading goes through matching readers
 * that parse_session_json calls inside its try block. Bad JSON and bad fields come out as
 * StoreErrc codes, while errors from reading the file pass through unchanged. view_meta_json
 * reuses the file's own view builder, so a key added to view_json shows up both on disk and in
 * what the interface receives.
 */
#include <sys/stat.h>

#include <vector>

#include "core/bounded_json.hpp"
#include "core/json_helpers.hpp"
#include "core/json_record.hpp"
#include "providers/failure.hpp"
#include "sessions/session_meta.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace pellora::sessions {

// ---- errors -------------------------------------------------------------

namespace {

// Gives StoreErrc values a category of their own, so they can travel in a std::error_code beside
// system errors without their numbers being mixed up.
class StoreCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "session-store"; }
    std::string message(int value) const override {
        switch (static_cast<StoreErrc>(value)) {
            case StoreErrc::not_a_session_id: return "not a session id";
            case StoreErrc::newer_version: return "made by a newer pellora";
            case StoreErrc::malformed: return "not a valid session record";
        }
        // An error_code can carry any integer, so a value outside the enum still gets a text.
        return "session store error";
    }
};

}  // namespace

const std::error_category& store_category() {
    // Error categories are compared by address, so every code must refer to this one object. It is
    // built on first use, which makes it ready even for code that runs during static
    // initialisation.
    static const StoreCategory category;
    return category;
}

std::error_code make_error_code(StoreErrc e) { return {static_cast<int>(e), store_category()}; }

// ---- ids and paths --------------------------------------------------------

std::string_view session_state_word(SessionState state) {
    switch (state) {
        case SessionState::Open: return "open";
        case SessionState::Quit: return "quit";
        case SessionState::Closed: return "closed";
    }
    // Reached only by a value outside the three named states, which is then written as closed.
    return "closed";
}

bool is_session_id(std::string_view text) {
    // Accepts an s followed by twelve lower-case hex digits, such as s0123456789ab. Capitals, dots
    // and slashes fail. The length is tested first, so text[0] exists when it is read, even for
    // empty input.
    if (text.size() != 13 || text[0] != 's') return false;
    for (char ch : text.substr(1))
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
    return true;
}

core::IoResult<fs::path> session_dir(const fs::path& data_dir, std::string_view session_id) {
    // The id becomes a folder name below, so it is checked first: text like ../x never reaches the
    // path.
    if (!is_session_id(session_id)) return std::unexpected(make_error_code(StoreErrc::not_a_session_id));
    return data_dir / "sessions" / std::string(session_id);
}

fs::path session_json_path(const fs::path& session_folder) { return session_folder / ".pellora" / "session.json"; }

// ---- writing ----------------------------------------------------------------

namespace {

template <class T>
ordered_json or_null(const std::optional<T>& value) {
    // An empty optional is written as an explicit null, so the key is present either way. Fields
    // that should vanish when empty are tested with an if by their builder instead.
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Free-form values keep their content; objects inside come out in ascending
// key order because nlohmann::json stores them sorted.
ordered_json free_form(const json& value) { return ordered_json::parse(core::dump_json(value)); }

// ordered_json keeps keys in the order they are assigned, so in this and the other builders the
// order of the statements is the order in the file.
ordered_json exit_json(const ExitInfo& e) {
    ordered_json out = ordered_json::object();
    out["code"] = or_null(e.code);
    out["success"] = e.success;
    out["byApp"] = e.by_app;
    out["at"] = e.at;
    return out;
}

ordered_json agent_json(const AgentMeta& a) {
    ordered_json out = ordered_json::object();
    out["id"] = a.id;
    out["kind"] = a.kind;
    out["name"] = a.name;
    out["createdAt"] = a.created_at;
    out["startedAt"] = or_null(a.started_at);
    out["claudeSessionId"] = or_null(a.claude_session_id);
    out["lastExit"] = a.last_exit ? exit_json(*a.last_exit) : ordered_json(nullptr);
    out["wasRunning"] = a.was_running;
    // An agent without a model choice has no model key at all, unlike lastExit, which is written
    // as null. The same goes for effort inside the choice.
    if (a.model) {
        ordered_json model = ordered_json::object();
        model["choiceId"] = a.model->choice_id;
        model["model"] = a.model->model;
        if (a.model->effort) model["effort"] = *a.model->effort;
        out["model"] = std::move(model);
    }
    return out;
}

ordered_json job_json(const ImageJob& j) {
    ordered_json out = ordered_json::object();
    out["prompt"] = j.prompt;
    out["shape"] = j.shape;
    out["providerId"] = j.provider_id;
    out["providerName"] = j.provider_name;
    out["model"] = j.model;
    out["state"] = j.state;
    ordered_json items = ordered_json::array();
    // Images keep their list order. view_panel_json depends on it, because it matches images to
    // their JSON by index.
    for (const auto& item : j.items) {
        ordered_json i = ordered_json::object();
        i["state"] = item.state;
        i["file"] = or_null(item.file);
        i["savedAssetId"] = or_null(item.saved_asset_id);
        items.push_back(std::move(i));
    }
    out["items"] = std::move(items);
    out["failure"] = j.failure ? providers::write_failure_pretty(*j.failure) : ordered_json(nullptr);
    out["startedAt"] = j.started_at;
    out["endedAt"] = or_null(j.ended_at);
    out["id"] = j.id;
    out["callId"] = or_null(j.call_id);
    out["notify"] = j.notify;
    out["notified"] = j.notified;
    return out;
}

ordered_json view_json(const ViewMeta& v) {
    ordered_json out = ordered_json::object();
    out["id"] = v.id;
    out["name"] = v.name;
    out["title"] = v.title;
    out["kind"] = v.kind;
    out["agentId"] = v.agent_id;
    out["file"] = or_null(v.file);
    out["createdAt"] = v.created_at;
    out["updatedAt"] = v.updated_at;
    out["form"] = v.form ? free_form(*v.form) : ordered_json(nullptr);
    out["answer"] = v.answer ? free_form(*v.answer) : ordered_json(nullptr);
    out["answeredAt"] = or_null(v.answered_at);
    out["delivery"] = or_null(v.delivery);
    out["savedAssetId"] = or_null(v.saved_asset_id);
    // These last three keys are left out when empty, while the optional fields above are written
    // as null. Code that reads this JSON must test for job before using it, as view_panel_json
    // does.
    if (v.job) out["job"] = job_json(*v.job);
    if (v.skill) out["skill"] = free_form(*v.skill);
    if (v.visibility) out["visibility"] = free_form(*v.visibility);
    return out;
}

ordered_json held_json(const HeldMessage& h) {
    ordered_json out = ordered_json::object();
    out["id"] = h.id;
    out["agentId"] = h.agent_id;
    out["text"] = h.text;
    out["createdAt"] = h.created_at;
    out["viewId"] = or_null(h.view_id);
    return out;
}

ordered_json saved_json(const SavedItem& s) {
    ordered_json out = ordered_json::object();
    out["viewId"] = s.view_id;
    out["assetId"] = s.asset_id;
    out["title"] = s.title;
    out["at"] = s.at;
    out["version"] = s.version;
    if (s.content_id) out["contentId"] = *s.content_id;
    if (s.item) out["item"] = *s.item;
    return out;
}

template <class T, class F>
ordered_json list_json(const std::vector<T>& items, F&& one) {
    // Starting from an array makes an empty list come out as [] and not as null.
    ordered_json out = ordered_json::array();
    for (const auto& item : items) out.push_back(one(item));
    return out;
}

}  // namespace

std::string render_session_json(const SessionMeta& m) {
    ordered_json out = ordered_json::object();
    out["version"] = m.version;
    out["id"] = m.id;
    out["ownerUserId"] = m.owner_user_id;
    out["projectId"] = m.project_id;
    out["projectName"] = m.project_name;
    out["name"] = m.name;
    out["createdAt"] = m.created_at;
    out["lastOpenedAt"] = m.last_opened_at;
    out["lastActiveAt"] = m.last_active_at;
    out["state"] = session_state_word(m.state);
    out["agents"] = list_json(m.agents, agent_json);
    out["views"] = list_json(m.views, view_json);
    out["held"] = list_json(m.held, held_json);
    out["saved"] = list_json(m.saved, saved_json);
    // The replace handler puts U+FFFD in place of bytes that are not valid UTF-8. With the default
    // handler, one such byte in a title or message would throw, and the whole record could not be
    // saved.
    return out.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

core::IoResult<void> write_session_json(const fs::path& session_folder, const SessionMeta& meta) {
    fs::path target = session_json_path(session_folder);
    // The writer never makes .pellora: a save into a discarded session must
    // not bring its folder back.
    struct stat info {};
    // lstat does not follow links, so a link in place of the folder fails the directory test
    // below, even when it points to a real directory.
    if (::lstat(target.parent_path().c_str(), &info) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    return core::write_file_atomic(target, render_session_json(meta));
}

// ---- reading ----------------------------------------------------------------

namespace {

using Record = core::JsonRecord;
using Fields = core::JsonFields;
using core::fail_malformed;

// In each reader the number given to Record equals the count of field positions read, here 0 to 3.
// A new field needs the next position and a higher count.
ExitInfo read_exit(const json& v) {
    Record r(v, 4, "an exit record");
    Fields f{r};
    // Braced initialisation runs left to right, so the fields are read in the order written. That
    // order must also match the members of ExitInfo, since nothing here names them.
    return ExitInfo{f.opt_num<std::uint32_t>(0, "code"), f.req_bool(1, "success"), f.def_bool(2, "byApp", false),
                    f.req_num(3, "at")};
}

AgentModelRef read_model(const json& v) {
    Record r(v, 3, "a model choice");
    Fields f{r};
    return AgentModelRef{f.req_text(0, "choiceId"), f.req_text(1, "model"), f.opt_text(2, "effort")};
}

AgentMeta read_agent(const json& v) {
    Record r(v, 9, "an agent");
    Fields f{r};
    AgentMeta a;
    a.id = f.req_text(0, "id");
    a.kind = f.req_text(1, "kind");
    a.name = f.req_text(2, "name");
    a.created_at = f.req_num(3, "createdAt");
    a.started_at = f.opt_num(4, "startedAt");
    a.claude_session_id = f.opt_text(5, "claudeSessionId");
    // read_exit runs only when opt hands back a value; otherwise last_exit stays empty. The model
    // below is read in the same way.
    if (const json* e = f.opt(6, "lastExit")) a.last_exit = read_exit(*e);
    a.was_running = f.def_bool(7, "wasRunning", false);
    if (const json* m = f.opt(8, "model")) a.model = read_model(*m);
    return a;
}

ImageItem read_item(const json& v) {
    Record r(v, 3, "an image");
    Fields f{r};
    return ImageItem{f.req_text(0, "state"), f.opt_text(1, "file"), f.opt_text(2, "savedAssetId")};
}

ImageJob read_job(const json& v) {
    Record r(v, 14, "an image job");
    Fields f{r};
    ImageJob j;
    j.prompt = f.req_text(0, "prompt");
    j.shape = f.req_text(1, "shape");
    j.provider_id = f.req_text(2, "providerId");
    j.provider_name = f.req_text(3, "providerName");
    j.model = f.def_text(4, "model");
    j.state = f.req_text(5, "state");
    // Each element goes through read_item, so one bad image makes the whole job, and with it the
    // whole record, malformed.
    j.items = Fields::list<ImageItem>(r.required(6, "items"), "items", read_item);
    if (const json* fl = f.opt(7, "failure")) j.failure = providers::read_failure(*fl);
    j.started_at = f.req_num(8, "startedAt");
    j.ended_at = f.opt_num(9, "endedAt");
    j.id = f.def_text(10, "id");
    j.call_id = f.opt_text(11, "callId");
    // Both flags are given false as their fallback, so a job stored without them asks for no
    // notification.
    j.notify = f.def_bool(12, "notify", false);
    j.notified = f.def_bool(13, "notified", false);
    return j;
}

ViewMeta read_view(const json& v) {
    Record r(v, 16, "a view");
    Fields f{r};
    ViewMeta w;
    w.id = f.req_text(0, "id");
    w.name = f.req_text(1, "name");
    w.title = f.req_text(2, "title");
    w.kind = f.req_text(3, "kind");
    w.agent_id = f.req_text(4, "agentId");
    w.file = f.opt_text(5, "file");
    w.created_at = f.req_num(6, "createdAt");
    w.updated_at = f.req_num(7, "updatedAt");
    // The form, answer, skill and visibility values are kept as raw JSON, and their inner shape is
    // not checked here.
    w.form = f.opt_any(8, "form");
    w.answer = f.opt_any(9, "answer");
    w.answered_at = f.opt_num(10, "answeredAt");
    w.delivery = f.opt_text(11, "delivery");
    w.saved_asset_id = f.opt_text(12, "savedAssetId");
    if (const json* j = f.opt(13, "job")) w.job = read_job(*j);
    w.skill = f.opt_any(14, "skill");
    w.visibility = f.opt_any(15, "visibility");
    return w;
}

HeldMessage read_held(const json& v) {
    Record r(v, 5, "a held message");
    Fields f{r};
    return HeldMessage{f.req_text(0, "id"), f.req_text(1, "agentId"), f.req_text(2, "text"),
                       f.req_num(3, "createdAt"), f.opt_text(4, "viewId")};
}

SavedItem read_saved(const json& v) {
    Record r(v, 7, "a saved item");
    Fields f{r};
    return SavedItem{f.req_text(0, "viewId"), f.req_text(1, "assetId"), f.req_text(2, "title"),
                     f.req_num(3, "at"),       f.def_num(4, "version"),  f.opt_text(5, "contentId"),
                     f.opt_num(6, "item")};
}

// Takes the state in two forms: the plain string "open", or an object with that single key and a
// null value, {"open": null}. The writer produces only the string.
SessionState read_state(const json& v) {
    std::string word;
    if (v.is_string()) {
        word = v.get<std::string>();
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
        word = v.begin().key();
    } else {
        fail_malformed("`state` is not a session state");
    }
    if (word == "open") return SessionState::Open;
    if (word == "quit") return SessionState::Quit;
    if (word == "closed") return SessionState::Closed;
    // No return follows this call, so the function relies on fail_malformed throwing.
    // parse_session_json turns that exception into the malformed code.
    fail_malformed("unknown session state `" + word + "`");
}

SessionMeta read_meta(const json& v) {
    Record r(v, 14, "a session record");
    Fields f{r};
    SessionMeta m;
    m.version = f.req_num<std::uint32_t>(0, "version");
    m.id = f.req_text(1, "id");
    m.owner_user_id = f.req_text(2, "ownerUserId");
    m.project_id = f.req_text(3, "projectId");
    m.project_name = f.req_text(4, "projectName");
    m.name = f.req_text(5, "name");
    m.created_at = f.req_num(6, "createdAt");
    m.last_opened_at = f.req_num(7, "lastOpenedAt");
    m.last_active_at = f.req_num(8, "lastActiveAt");
    // Fetched as raw JSON, not as text, because read_state also accepts the object form.
    m.state = read_state(r.required(9, "state"));
    m.agents = f.def_list<AgentMeta>(10, "agents", read_agent);
    m.views = f.def_list<ViewMeta>(11, "views", read_view);
    m.held = f.def_list<HeldMessage>(12, "held", read_held);
    m.saved = f.def_list<SavedItem>(13, "saved", read_saved);
    return m;
}

}  // namespace

core::IoResult<SessionMeta> parse_session_json(std::string_view text) {
    // A key that appears twice in one object makes the record malformed, so neither value is
    // silently preferred.
    auto value = core::parse_json_refusing_duplicates(text);
    if (!value) return std::unexpected(make_error_code(StoreErrc::malformed));
    SessionMeta meta;
    // The readers report a bad field by throwing. The two handlers cover their own exception and
    // those of the JSON library, and both become the same malformed code, so a caller sees one
    // error for either cause.
    try {
        meta = read_meta(*value);
    } catch (const core::MalformedJson&) {
        return std::unexpected(make_error_code(StoreErrc::malformed));
    } catch (const json::exception&) {
        return std::unexpected(make_error_code(StoreErrc::malformed));
    }
    // Versions 0 and 1 pass, and 2 is refused. The test runs after read_meta, so newer_version is
    // the answer for a record whose fields could all be read.
    if (meta.version > 1) return std::unexpected(make_error_code(StoreErrc::newer_version));
    return meta;
}

core::IoResult<SessionMeta> read_session_meta(const fs::path& session_folder) {
    // The read is given a size limit. A failure here, such as a missing file, keeps its own error
    // code, which lets callers tell it from a malformed record.
    auto text = core::read_text_file(session_json_path(session_folder), core::max_json_bytes);
    if (!text) return std::unexpected(text.error());
    return parse_session_json(*text);
}

}  // namespace pellora::sessions

namespace pellora::sessions {

// The builder returns ordered_json while callers want plain json, so the value passes through text
// to change type. Its keys come out sorted, not in file order.
json view_meta_json(const ViewMeta& view) { return json::parse(core::dump_json(view_json(view))); }

}  // namespace pellora::sessions
