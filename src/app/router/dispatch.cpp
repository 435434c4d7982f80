/*
 * Sends a page's call either to the command router or to a plug-in, chosen by the "plugin:"
 * prefix, and turns the outcome into one JSON text for the call's answer. Calls that arrive as
 * text are parsed first and then join the same path. A plug-in call must pass the permission check
 * before the plug-in is looked up, and its result comes back through a callback. The plug-in list
 * is shared by registration, dispatch and exit with no lock here.
 */
#include "app/router/dispatch.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/router/command_table.hpp"
#include "core/bounded_json.hpp"
#include "platform/plugins/permissions.hpp"
#include "platform/plugins/plugin.hpp"

namespace pellora::app {

std::expected<void, std::string> plugin_call_allowed(std::string_view plugin, std::string_view command,
                                                     const Caller& caller) {
    return platform::check_grant(plugin, command, caller.window_label,
                                 caller.is_local ? platform::PageOrigin::local : platform::PageOrigin::remote);
}

IpcDispatcher::IpcDispatcher(std::shared_ptr<const ManagedState> state) : m_state(std::move(state)) {}

IpcDispatcher::~IpcDispatcher() = default;

void IpcDispatcher::add_plugin(std::unique_ptr<platform::Plugin> plugin) {
    // Null is ignored; a duplicate is destroyed on return, so the first registration stays in use.
    if (!plugin || has_plugin(plugin->name())) return;
    m_plugins.push_back(std::move(plugin));
}

bool IpcDispatcher::has_plugin(std::string_view name) const {
    return std::any_of(m_plugins.begin(), m_plugins.end(), [&](const auto& p) { return p->name() == name; });
}

void IpcDispatcher::dispatch(Call call, const Caller& caller) {
    auto not_found = [&] { call.answer(false, reject_text("Command " + call.name + " not found").json); };
    constexpr std::string_view prefix = "plugin:";
    if (!std::string_view(call.name).starts_with(prefix)) {
        if (!invoke_router(call, m_state)) not_found();
        return;
    }
    // These views point into call.name, which ends with this function, so a plug-in that finishes
    // later must copy what it needs.
    std::string_view address = std::string_view(call.name).substr(prefix.size());
    auto bar = address.find('|');
    if (bar == std::string_view::npos) return not_found();
    // The first bar splits: "plugin:a|b|c" gives plug-in "a" and command "b|c".
    std::string_view plugin_name = address.substr(0, bar), command = address.substr(bar + 1);
    // Checked before the lookup, so a refused caller gets the refusal even when no such plug-in is
    // registered.
    if (auto allowed = plugin_call_allowed(plugin_name, command, caller); !allowed)
        return call.answer(false, reject_text(allowed.error()).json);
    auto it = std::find_if(m_plugins.begin(), m_plugins.end(), [&](const auto& p) { return p->name() == plugin_name; });
    if (it == m_plugins.end()) return not_found();
    static const nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json& args = call.args ? *call.args : empty;
    (*it)->call(command, args, [answer = call.answer](platform::PluginAnswer result) {
        if (!result) return answer(false, reject_text(result.error()).json);
        std::string text;
        try {
            // Strict dump throws on invalid UTF-8; catching it here still gives the page an
            // answer.
            text = result->dump();
        } catch (const nlohmann::json::exception& error) {
            return answer(false, reject_text(error.what()).json);
        }
        answer(true, std::move(text));
    });
}

void IpcDispatcher::dispatch_json(std::string name, std::string_view args_json, Answer answer, const Caller& caller) {
    auto args = core::parse_bounded_json(args_json);
    if (!args) {
        // Refused whole, before any command or plug-in sees a part of it.
        const std::string& key = args.error().key.empty() ? "args" : args.error().key;
        return answer(false, invalid_args(key, name, args.error().reason).json);
    }
    dispatch(Call{std::move(name), std::make_shared<const nlohmann::json>(std::move(*args)), Payload::Json,
                  std::move(answer)},
             caller);
}

void IpcDispatcher::on_exit() {
    for (auto it = m_plugins.rbegin(); it != m_plugins.rend(); ++it) (*it)->on_exit();
}

}  // namespace pellora::app
