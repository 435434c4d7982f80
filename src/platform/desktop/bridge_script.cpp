#include "platform/desktop/bridge_script.hpp"

namespace pellora::platform::desktop {
namespace {

// The key stays inside this closure: frames of other origins can reach the
// message handler but never the key, so their messages are refused.
//
// invoke(name, args) resolves with the command's value or rejects with its
// error ({code, message} or a plain text). listen(event, handler) returns a
// stop function at once; the native side hears of the listener asynchronously
// (stop.ready settles when it has), and a stop made before that is carried
// out when it completes. Handlers receive {event, payload}. The native side
// delivers events in batches, as the JSON text of [event, payload] pairs.
constexpr std::string_view script_head = R"JS((() => {
  if (window.__PELLORA_IPC__) return;
  const key = ")JS";

constexpr std::string_view script_body = R"JS(";
  const handler = window.webkit.messageHandlers.pellora;
  const post = handler.postMessage.bind(handler);
  const send = (message) => post(JSON.stringify(Object.assign({ key }, message)));
  // Taken now, so that a page script replacing fetch never sees byte answers.
  const fetchBytes = window.fetch.bind(window);
  const listeners = new Map();
  const chains = new Map();
  const chain = (event, step) => {
    const next = (chains.get(event) || Promise.resolve()).then(step, step);
    chains.set(event, next);
    return next;
  };
  function invoke(name, args) {
    let text;
    try {
      // The arguments follow the call's head on a line of their own, as
      // the page wrote them, for the native side to read with its limits.
      const head = JSON.stringify({ key, kind: "invoke", name: String(name) });
      text = head + "\n" + (JSON.stringify(args === undefined ? {} : args) ?? "{}");
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(text).then((reply) => {
      const answer = JSON.parse(reply);
      if (!answer.ok) return Promise.reject(answer.error);
      // A byte answer names bytes that wait on the native side, fetched once.
      const value = answer.value;
      if (!value || typeof value !== "object" || typeof value.__bytes !== "string") return value;
      return fetchBytes("/__bytes/" + key + "/" + value.__bytes)
        .then((got) => (got.ok ? got.arrayBuffer() : Promise.reject("The answer's bytes were not found.")));
    });
  }
  function listen(event, handler) {
    event = String(event);
    let entries = listeners.get(event);
    const first = !entries;
    if (first) listeners.set(event, (entries = new Set()));
    const entry = { handler };
    entries.add(entry);
    const ready = first ? chain(event, () => send({ kind: "listen", event })) : chains.get(event);
    let stopped = false;
    const stop = () => {
      if (stopped) return;
      stopped = true;
      entries.delete(entry);
      if (entries.size === 0 && listeners.get(event) === entries) {
        listeners.delete(event);
        chain(event, () => send({ kind: "unlisten", event }));
      }
    };
    stop.ready = Promise.resolve(ready).then(() => undefined, () => undefined);
    return stop;
  }
  // Where the app's extension copies a batch's bytes before it hands the
  // batch over; the next batch reuses it, as fresh memory is dear here.
  let room = new ArrayBuffer(0);
  function buffer(k, length) {
    if (k !== key || !Number.isSafeInteger(length) || length < 0) return null;
    if (room.byteLength < length) {
      let size = 64 * 1024;
      while (size < length) size *= 2;
      room = new ArrayBuffer(size);
    }
    return new Uint8Array(room, 0, length);
  }
  // An entry the extension sent has a third element, [start, length]: its
  // payload's `data` is those bytes, a view its handlers may read only
  // while they run.
  const utf8 = new TextDecoder();
  function deliverBuffer(k, view, textLength) {
    if (k !== key) return;
    deliver(k, utf8.decode(view.subarray(0, textLength)), view.subarray(textLength));
  }
  function deliver(k, batch, bytes) {
    if (k !== key) return;
    for (const [event, payload, at] of JSON.parse(batch)) {
      const entries = listeners.get(event);
      if (!entries) continue;
      if (at && bytes) payload.data = bytes.subarray(at[0], at[0] + at[1]);
      for (const entry of Array.from(entries)) {
        if (!entries.has(entry)) continue;
        try { entry.handler({ event, payload }); } catch (error) { console.error(error); }
      }
    }
  }
  const bridge = Object.freeze({ invoke, listen, __deliver: deliver, __buffer: buffer, __deliverBuffer: deliverBuffer)JS";

// Only a run started for WebDriver tells the page so; the page then offers
// tests what no screen calls yet.
constexpr std::string_view script_automation = ", automation: true";

constexpr std::string_view script_define = R"JS( });
  Object.defineProperty(window, "__PELLORA_IPC__", { value: bridge, writable: false, configurable: false });
)JS";

constexpr std::string_view script_trace = R"JS(  send({ kind: "trace" });
)JS";

constexpr std::string_view script_tail = "})();\n";

}  // namespace

std::string bridge_script(std::string_view key, TraceFirstScript trace, AutomationRun automation) {
    std::string script;
    script.reserve(script_head.size() + key.size() + script_body.size() + script_automation.size() +
                   script_define.size() + script_trace.size() + 16);
    script += script_head;
    script += key;  // hex digits only: nothing to escape
    script += script_body;
    if (automation == AutomationRun::Yes) script += script_automation;
    script += script_define;
    if (trace == TraceFirstScript::Yes) script += script_trace;
    script += script_tail;
    return script;
}

std::string delivery_script(std::string_view key, std::string_view batch) {
    std::string script = "window.__PELLORA_IPC__&&window.__PELLORA_IPC__.__deliver(\"";
    script.reserve(script.size() + key.size() + batch.size() + batch.size() / 8 + 16);
    script += key;  // hex digits only: nothing to escape
    script += "\",'";
    // JSON text holds no raw line breaks or control characters, and line and
    // paragraph separators are allowed in string literals: only the
    // backslash and the quote need escaping.
    const char* run = batch.data();
    const char* const end = run + batch.size();
    for (const char* at = run; at != end; ++at) {
        if (*at != '\\' && *at != '\'') continue;
        script.append(run, at);
        script += '\\';
        run = at;  // the character itself starts the next run
    }
    script.append(run, end);
    script += "');";
    return script;
}

}  // namespace pellora::platform::desktop
