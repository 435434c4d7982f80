// End to end: connecting Facebook from the Channels screen of the real app.
// The sign-in page goes to the desktop's browser (a recorder here), the
// development backend plays Facebook through its consent control, the
// person ticks two Pages, and the tokens land in the real keyring, never in
// the page or the interface's state file. After this computer forgets them,
// "Authorize on this computer" brings them back through the same flow. An
// app without a Secret Service says so once a sign-in is finished and keeps
// the unfinished action. Closing the window while a sign-in is unfinished
// asks first.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../support/webdriver.mjs";
import { appPids, backendApi, desktopWorld, startBackend, waitFor, endDesktopRun } from "../support/world.mjs";
import { invoke, pressWhenReady, settled, signIn, until } from "../support/page.mjs";
import { closeWindow, xdotool } from "../support/x11.mjs";

const binary = process.env.PELLORA_BIN;
const EMAIL = "ana@example.test";
const PASSWORD = "correct horse battery";
let backend;
let world;
let driver;
let session;
let person;
let project;

const api = (method, route, token, body) => backendApi(backend, method, route, token, body);

// What the keyring holds for a channel record, as another program sees it.
const stored = (kind, id) => {
  try {
    const origin = new URL(backend.base).origin;
    return execFileSync("secret-tool", ["lookup", "service", "app.pellora.channels", "account", `${origin}|${kind}|${person.user.id}|${id}`], { encoding: "utf8", timeout: 10_000 });
  } catch {
    return "";
  }
};

const latestAttempt = async () => (await api("GET", "/social/attempts", person.accessToken)).items[0];
const consent = (attemptId, body) => api("POST", `/__control/social/attempts/${attemptId}/consent`, null, body);
const rowStates = () =>
  until(
    session,
    `const rows = [...document.querySelectorAll("[data-channel-row]")].map((r) => r.textContent);
     return rows.length >= 2 ? rows : null;`,
  );

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
  person = await api("POST", "/auth/native/password", null, { email: EMAIL, password: PASSWORD });
  project = await api("POST", "/projects", person.accessToken, { name: "Tea House", description: "Tea", audience: "Tea lovers", voice: "Warm" });
  world = desktopWorld("channels-connect");
  driver = await startDriver({ ...process.env, ...world.env, PELLORA_API_BASE: backend.base, HISTFILE: "" });
  session = await Session.create(driver.base, binary);
  await signIn(session, EMAIL, PASSWORD);
});

after(() => endDesktopRun({ session, driver, world, backend, binary }));

test("Facebook connects through the browser, two Pages' tokens reach the keyring, and a forgotten sign-in is authorized again", { timeout: 240000 }, async () => {
  // The project's button also holds its initials.
  const opened = await until(
    session,
    `const button = [...document.querySelectorAll("#project-nav button")].find((b) => b.textContent.endsWith("Tea House"));
     if (!button) return null;
     button.click();
     return true;`,
  );
  assert.equal(opened, true);
  await pressWhenReady(session, "Channels", { scope: "#project-nav", done: "[data-channels-section]" });
  await pressWhenReady(session, "Connect", { scope: "[data-channels-section] header" });
  await pressWhenReady(session, "Connect", { scope: '.stack-sheet-panel [data-platform="facebook"]', done: '[data-connect-step="pending"]' });

  const address = new URL(await waitFor(() => world.opened()[0], "the sign-in page in the browser", 200));
  assert.deepEqual([address.protocol, address.hostname], ["https:", "www.facebook.com"]);

  const attempt = await latestAttempt();
  await consent(attempt.id, { outcome: "selection", name: "Ana Tea", candidates: [{ remoteId: "p1", name: "Tea Shop" }, { remoteId: "p2", name: "Tea Bar" }] });
  for (const remoteId of ["p1", "p2"]) {
    const ticked = await until(
      session,
      `const box = document.querySelector('[data-candidate="' + args[0] + '"] [role="checkbox"]');
       if (!box) return null;
       if (box.getAttribute("aria-checked") !== "true") box.click();
       return box.getAttribute("aria-checked") === "true" ? true : null;`,
      [remoteId],
    );
    assert.equal(ticked, true, `Page ${remoteId} ticked`);
  }
  await pressWhenReady(session, "Confirm", { scope: '[data-connect-step="selection"]', done: '[data-row-state="ok"]' });

  const rows = await until(
    session,
    `const rows = [...document.querySelectorAll('[data-channel-row][data-row-state="ok"]')].map((r) => r.textContent);
     return rows.length === 2 && rows.every((t) => t.includes("Connected")) ? rows : null;`,
  );
  assert.ok(rows, "both Pages show Connected");

  const { items } = await api("GET", "/social/destinations", person.accessToken);
  assert.equal(items.length, 2);
  const connectionId = items[0].connection.id;
  const grant = JSON.parse(stored("connection", connectionId));
  const pageTokens = items.map((i) => JSON.parse(stored("destination", i.destination.id)).token);
  const secrets = [grant.accessToken, grant.refreshToken, ...pageTokens].filter(Boolean);
  assert.ok(secrets.length >= 3, "the keyring holds the sign-in and both Pages");

  const html = String(await session.execute("return document.documentElement.outerHTML;"));
  const state = path.join(world.env.PELLORA_DATA_DIR, "ui-state.json");
  // The page hands its interface state to the native store at once and has
  // it saved after a pause; it is saved now, through the same bridge, behind
  // all the page handed over before.
  const written = await invoke(session, "plugin:store|save", { path: "ui-state.json" });
  assert.equal(written.error, undefined, JSON.stringify(written.error));
  const saved = fs.readFileSync(state, "utf8");
  for (const secret of secrets) {
    assert.equal(html.includes(secret), false, "no token in the page");
    assert.equal(saved.includes(secret), false, "no token in ui-state.json");
  }

  // This computer lets go of the tokens; the screen notices once the window
  // gains focus and offers to authorize it again.
  const forgotten = await invoke(session, "channels_forget", { userId: person.user.id, connections: [connectionId], destinations: items.map((i) => i.destination.id) });
  assert.equal(forgotten.error, undefined, JSON.stringify(forgotten.error));
  assert.equal(stored("connection", connectionId), "");
  await session.execute(`window.dispatchEvent(new Event("focus"));`);
  await pressWhenReady(session, "Authorize on this computer", { scope: "[data-channels-section]", done: "[data-authorize]" });
  await pressWhenReady(session, "Authorize on this computer", { scope: "[data-authorize]", done: '[data-platform="facebook"]' });
  await pressWhenReady(session, "Connect", { scope: '.stack-sheet-panel [data-platform="facebook"]', done: '[data-connect-step="pending"]' });
  await waitFor(() => world.opened().length >= 2, "the second sign-in page", 200);
  const again = await latestAttempt();
  await consent(again.id, { outcome: "confirmed", name: "Ana Tea", candidates: [{ remoteId: "p1", name: "Tea Shop" }, { remoteId: "p2", name: "Tea Bar" }] });
  const notice = await until(
    session,
    `const n = document.querySelector('[data-testid="workspace-notice"]');
     return n && n.textContent.includes("is authorized on this computer.") ? n.textContent : null;`,
  );
  assert.equal(notice, "Ana Tea is authorized on this computer.");
  assert.notEqual(stored("connection", connectionId), "");
  assert.ok(await rowStates());
});

test("disconnecting a sign-in of five Pages needs the acknowledgement, and then the keyring holds none of their tokens", { timeout: 240000 }, async () => {
  const pages = [1, 2, 3, 4, 5].map((n) => ({ id: `five-${n}`, name: `Five ${n}` }));
  const made = await api("POST", "/__control/social/connections", null, { userId: person.user.id, id: "fb-five", provider: "facebook", name: "Five Tea", projects: [project.id], destinations: pages });
  const handed = await invoke(session, "channels_call", {
    request: { method: "POST", path: `/social/attempts/${made.attemptId}/handoff`, body: {}, bearer: person.accessToken, userId: person.user.id, needs: null },
  });
  assert.equal(handed.value?.stored?.destinations?.length, 5, JSON.stringify(handed));
  assert.notEqual(stored("connection", "fb-five"), "");

  // Back through another section, so that the list is read again.
  await pressWhenReady(session, "Content", { scope: "#project-nav" });
  await until(session, `return document.querySelector("[data-channels-section]") ? null : true;`);
  await pressWhenReady(session, "Channels", { scope: "#project-nav", done: '[data-channel-row="d:five-1"]' });
  await pressWhenReady(session, "Manage", { scope: '[data-channel-row="d:five-1"]', done: '[data-account-sheet="five-1"]' });
  // The account sheet's actions took over 20 s to come once while seven apps
  // ran at once: a wait of its own before pressing.
  await until(session, `return [...document.querySelectorAll('[data-account-sheet="five-1"] button')].some((e) => e.textContent.trim() === "Disconnect") ? true : null;`);
  await pressWhenReady(session, "Disconnect", { scope: '[data-account-sheet="five-1"]', done: '[data-disconnect="fb-five"], .stack-sheet-panel[aria-label="Disconnect"]' });
  // The sheet reads what the sign-in carries before it asks.
  assert.equal(await until(session, `return document.querySelector('[data-disconnect="fb-five"] [role="checkbox"]') ? true : null;`), true);
  const disabled = await until(session, `const b = [...document.querySelectorAll('[data-disconnect="fb-five"] button')].find((e) => e.textContent.trim() === "Disconnect"); return b ? b.disabled : null;`);
  assert.equal(disabled, true, "Disconnect waits for the acknowledgement");
  const label = await until(session, `const l = document.querySelector('[data-disconnect="fb-five"] label'); return l ? l.textContent : null;`);
  assert.equal(label, "I understand all 5 Pages of Five Tea stop posting, not just Five 1");
  // A tick given while the sheet still moves in can be lost: tick until it
  // holds.
  await settled(session);
  const ticked = await until(
    session,
    `const box = document.querySelector('[data-disconnect="fb-five"] [role="checkbox"]');
     if (!box) return null;
     if (box.getAttribute("aria-checked") === "true") return true;
     box.click();
     return null;`,
  );
  assert.equal(ticked, true, "the acknowledgement ticked");
  await pressWhenReady(session, "Disconnect", { scope: '[data-disconnect="fb-five"]' });
  const notice = await until(
    session,
    `const n = document.querySelector('[data-testid="workspace-notice"]');
     return n && n.textContent.includes("disconnected") ? n.textContent : null;`,
  );
  assert.equal(notice, "Five 1 disconnected");
  await waitFor(() => stored("connection", "fb-five") === "", "the sign-in's tokens to leave the keyring", 100);
  for (const page of pages) assert.equal(stored("destination", page.id), "", `${page.id} left the keyring`);
});

test("without a Secret Service a finished sign-in says the credential store failed, offers Try again and keeps the draft", { timeout: 240000 }, async () => {
  const lonely = desktopWorld("channels-no-secrets");
  const lonelyDriver = await startDriver({
    ...process.env, ...lonely.env, HOME: lonely.root, PELLORA_API_BASE: backend.base, HISTFILE: "",
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${lonely.root}/no-bus`,
  });
  let page;
  try {
    page = await Session.create(lonelyDriver.base, binary);
    await signIn(page, EMAIL, PASSWORD);
    assert.equal(await until(page, `const b = [...document.querySelectorAll("#project-nav button")].find((e) => e.textContent.endsWith("Tea House")); if (!b) return null; b.click(); return true;`), true);
    await pressWhenReady(page, "Channels", { scope: "#project-nav", done: "[data-channels-section]" });
    await pressWhenReady(page, "Connect", { scope: "[data-channels-section] header" });
    await pressWhenReady(page, "Connect", { scope: '.stack-sheet-panel [data-platform="threads"]', done: '[data-connect-step="pending"]' });
    const attempt = await latestAttempt();
    await consent(attempt.id, { outcome: "confirmed", name: "Ana Threads", candidates: [{ remoteId: "th1", name: "Ana on Threads" }] });
    const shown = await until(page, `const s = document.querySelector('[data-connect-step="handoff-failed"]'); return s ? s.textContent : null;`);
    assert.ok(shown.includes("Couldn’t read this computer’s credential store. Unlock it or allow Pellora access, then try again."), shown);
    assert.ok(shown.includes("Other computers are unchanged."), shown);
    const buttons = await page.execute(`return [...document.querySelectorAll('[data-connect-step="handoff-failed"] button')].map((b) => b.textContent.trim());`);
    assert.deepEqual(buttons, ["Try again", "Close"]);
    // The sheet closed, the unfinished action is still there to resume.
    await page.execute(`document.querySelector(".stack-sheet-panel button[aria-label='Close panel']").click();`);
    assert.equal(await until(page, `return document.querySelector("[data-connect-step]") ? null : true;`), true);
    await pressWhenReady(page, "Connect", { scope: "[data-channels-section] header", done: '[data-connect-step="handoff-failed"]' });
    const notice = await until(page, `const n = document.querySelector('[data-testid="workspace-notice"]'); return n ? n.textContent : null;`);
    assert.equal(notice, "Resume or discard the unfinished Channels action first.");
  } finally {
    await endDesktopRun({ session: page, driver: lonelyDriver, world: lonely, binary });
  }
});

// The app's shown windows (others may share the display), those of that
// title when one is given.
const windowsOf = (pid, title) => {
  try {
    const name = title ? ["--name", title] : [];
    return xdotool("search", "--all", "--onlyvisible", "--pid", String(pid), ...name).split("\n").filter(Boolean);
  } catch {
    return [];
  }
};

test("closing the window while a sign-in is unfinished asks first; once it is cancelled the window just closes", { timeout: 240000 }, async () => {
  const closing = desktopWorld("channels-close");
  const closingDriver = await startDriver({ ...process.env, ...closing.env, PELLORA_API_BASE: backend.base, HISTFILE: "" });
  let page;
  try {
    page = await Session.create(closingDriver.base, binary);
    await signIn(page, EMAIL, PASSWORD);
    // The app's process is the one with a window: a child it is starting
    // runs the same program for a moment before its exec.
    const { pid, main } = await waitFor(() => {
      for (const candidate of appPids(binary, closing.env.XDG_RUNTIME_DIR)) {
        const [window] = windowsOf(candidate);
        if (window) return { pid: candidate, main: window };
      }
      return null;
    }, "the app's window", 200);
    assert.equal(await until(page, `const b = [...document.querySelectorAll("#project-nav button")].find((e) => e.textContent.endsWith("Tea House")); if (!b) return null; b.click(); return true;`), true);
    await pressWhenReady(page, "Channels", { scope: "#project-nav", done: "[data-channels-section]" });
    await pressWhenReady(page, "Connect", { scope: "[data-channels-section] header" });
    await pressWhenReady(page, "Connect", { scope: '.stack-sheet-panel [data-platform="threads"]', done: '[data-connect-step="pending"]' });

    closeWindow(binary, main);
    const question = "^Close Pellora\\?$";
    const asked = await waitFor(() => {
      const found = windowsOf(pid, question);
      return found.length === 1 ? found[0] : null;
    }, "the question before closing", 200);
    // Dismissing the question keeps the window and the sign-in under way.
    closeWindow(binary, asked);
    await waitFor(() => windowsOf(pid, question).length === 0, "the question to go", 200);
    assert.ok(appPids(binary, closing.env.XDG_RUNTIME_DIR).includes(pid), "the app still runs");
    assert.equal(await until(page, `return document.querySelector('[data-connect-step="pending"]') ? true : null;`), true);

    await pressWhenReady(page, "Cancel", { scope: '[data-connect-step="pending"]' });
    const notice = await until(page, `const n = document.querySelector('[data-testid="workspace-notice"]'); return n ? n.textContent : null;`);
    assert.equal(notice, "Cancelled — nothing was connected.");
    closeWindow(binary, main);
    await waitFor(() => appPids(binary, closing.env.XDG_RUNTIME_DIR).length === 0, "the app to close", 300);
  } finally {
    await endDesktopRun({ session: page, driver: closingDriver, world: closing, binary });
  }
});
