// Terminal output reaches the page byte for byte both ways the app hands the
// page its events: through its extension in the web process (the bytes as a
// Uint8Array) and, for a web process without the extension, by delivery
// script (the bytes as base64 text). A shell prints far more than one batch
// holds, so that many batches follow one another.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { desktopWorld, waitFor } from "../support/world.mjs";

const binary = process.env.PELLORA_BIN;
const project = { id: "p1", name: "Acme", description: "", audience: "", voice: "", website: "" };
const count = 120000;
const expected = Array.from({ length: count }, (_, i) => `${i + 1}\r\n`).join("");
const cleanups = [];

after(async () => {
  for (const cleanup of cleanups.reverse()) try { await cleanup(); } catch {}
});

// The page keeps the form the bytes came in and the text they decode to.
const listener = `window.__pty = ""; window.__forms = new Set();
  const utf8 = new TextDecoder();
  await window.__PELLORA_IPC__.listen("session://pty", ({ payload }) => {
    const data = payload.data;
    window.__forms.add(data instanceof Uint8Array ? "bytes" : typeof data);
    const bytes = typeof data === "string" ? Uint8Array.from(atob(data), (c) => c.charCodeAt(0)) : data;
    window.__pty += utf8.decode(bytes, { stream: true });
  }).ready;`;

for (const { way, form, emptyExtensions } of [
  { way: "through the extension", form: "bytes", emptyExtensions: false },
  { way: "by delivery script", form: "string", emptyExtensions: true },
]) {
  test(`a shell's output reaches the page whole, ${way}`, async () => {
    assert.ok(binary, "PELLORA_BIN must be set");
    const world = desktopWorld(`page-delivery-${form}`);
    cleanups.push(() => world.remove());
    const env = { ...process.env, ...world.env };
    if (emptyExtensions) {
      env.PELLORA_WEB_EXTENSIONS_DIR = path.join(world.root, "no-extensions");
      fs.mkdirSync(env.PELLORA_WEB_EXTENSIONS_DIR);
    }
    const driver = await startDriver(env);
    cleanups.push(() => driver.stop());
    const session = await Session.create(driver.base, binary);
    cleanups.push(() => session.delete());
    await session.executeAsync(listener);
    const invoke = async (name, args) => {
      const answer = await session.executeAsync(`return await window.__PELLORA_IPC__.invoke(arguments[0], arguments[1]);`, [name, args]);
      assert.ok(answer.value !== undefined && !answer.error, `${name}: ${JSON.stringify(answer)}`);
      return answer.value;
    };

    const { id: sessionId } = await invoke("session_create", { userId: "u1", project, name: "Shell", apiUrl: "http://127.0.0.1:9" });
    const { id: agentId } = await invoke("agent_start", { sessionId, req: { kind: "terminal", cols: 80, rows: 24 } });
    // Printed between two marks the typed line doesn't hold, so that its
    // echo and the prompt are cut away.
    await invoke("agent_write", { sessionId, agentId, data: `echo BEGIN-$((1+1)); seq ${count}; echo END-$((1+1))\r` });
    await waitFor(async () => (await session.execute(`return window.__pty.includes("END-2\\r\\n");`)), "the end mark", 600);
    const heard = await session.execute(`return window.__pty;`);
    const printed = heard.slice(heard.indexOf("BEGIN-2\r\n") + 9, heard.indexOf("END-2\r\n"));
    assert.equal(printed.length, expected.length);
    assert.ok(printed === expected, "the output arrived changed or out of order");
    assert.deepEqual(await session.execute(`return [...window.__forms];`), [form]);

    await invoke("agent_stop", { sessionId, agentId });
    await invoke("session_close", { sessionId });
  });
}
