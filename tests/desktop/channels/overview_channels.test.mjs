// End to end: the project Overview of the real app against the development
// backend asks this computer's keyring about the project's channels. A
// Facebook Page connected on another computer asks to be authorized here;
// its Authorize raises one panel however often it is pressed; once a handoff
// through channels_call has stored the tokens and the window has focus again
// the row is gone. An app without a Secret Service lists no such row and
// shows the Overview, not its error.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startDriver, Session } from "../support/webdriver.mjs";
import { backendApi, desktopWorld, endDesktopRun, startBackend } from "../support/world.mjs";
import { appears, invoke, signIn, until } from "../support/page.mjs";

const binary = process.env.PELLORA_BIN;
const EMAIL = "linh@example.test";
const PASSWORD = "correct horse battery";
const PAGE = "Acme Tea Da Lat";
const ROW = "Authorize Facebook on this computer · " + PAGE;
let backend;
let world;
let driver;
let session;
let person;
let attemptId;

const api = (method, route, token, body) => backendApi(backend, method, route, token, body);

// Opens the project, then one of its sections by its name in the sidebar.
async function openSection(page, name) {
  assert.equal(await until(page, `const b = [...document.querySelectorAll("#project-nav button")].find((e) => e.textContent.includes("Acme Tea")); if (!b) return null; b.click(); return true;`), true);
  assert.equal(await until(page, `const b = [...document.querySelectorAll("#project-nav button")].find((e) => e.textContent.trim().endsWith(args[0])); if (!b) return null; b.click(); return true;`, [name]), true, name);
}

// The titles of the Overview's authorization rows.
const authorizeRows = (page) => page.execute(`return [...document.querySelectorAll('[data-overview-row="authorize"]')].map((row) => row.querySelector("[data-overview-title]")?.textContent);`);

before(async () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
  person = await api("POST", "/auth/native/password", null, { email: EMAIL, password: PASSWORD });
  const project = await api("POST", "/projects", person.accessToken, { name: "Acme Tea", description: "Tea", audience: "Tea lovers", voice: "Warm" });
  // Connected with its Page on another computer: the backend knows them, this
  // computer's keyring holds nothing yet.
  ({ attemptId } = await api("POST", "/__control/social/connections", null, {
    userId: person.user.id, id: "fb-1", provider: "facebook", projects: [project.id], destinations: [{ id: "page-1", name: PAGE }],
  }));
  world = desktopWorld("overview-channels");
  driver = await startDriver({ ...process.env, ...world.env, HOME: world.root, PELLORA_API_BASE: backend.base });
  session = await Session.create(driver.base, binary);
  await signIn(session, EMAIL, PASSWORD);
});

after(() => endDesktopRun({ session, driver, world, backend, binary }));

test("a Page connected elsewhere asks to be authorized here, in one panel, until its tokens are stored", { timeout: 180_000 }, async () => {
  await openSection(session, "Overview");
  assert.equal(await appears(session, '[data-overview-row="authorize"]', ROW), true);

  const press = `const row = [...document.querySelectorAll('[data-overview-row="authorize"]')].find((r) => r.textContent.includes(args[0]));
    const button = [...(row?.querySelectorAll("button") ?? [])].find((b) => b.textContent.trim() === "Authorize");
    if (!button) return null; button.click(); return true;`;
  const panels = `return document.querySelectorAll('.stack-sheet-panel[aria-label="${PAGE}"]').length || null;`;
  assert.equal(await until(session, press, [ROW]), true);
  assert.equal(await until(session, panels), 1);
  assert.equal(await appears(session, `.stack-sheet-panel[aria-label="${PAGE}"] [data-authorize]`, "connected on another computer"), true);
  assert.equal(await until(session, press, [ROW]), true);
  assert.equal(await until(session, panels), 1, "the second Authorize raised the same panel");

  const handed = await invoke(session, "channels_call", {
    request: { method: "POST", path: `/social/attempts/${attemptId}/handoff`, body: {}, bearer: person.accessToken, userId: person.user.id, needs: null },
  });
  assert.deepEqual(handed.value?.stored, { connections: ["fb-1"], destinations: ["page-1"] }, JSON.stringify(handed));
  // The row stays until the window has focus again: that is when the
  // workspace asks the keyring once more.
  assert.deepEqual(await authorizeRows(session), [ROW]);
  await session.execute(`window.dispatchEvent(new FocusEvent("focus"));`);
  assert.equal(await until(session, `return document.querySelector('[data-overview-row="authorize"]') ? null : true;`), true);
  assert.equal(await appears(session, `.stack-sheet-panel[aria-label="${PAGE}"]`, "Facebook is authorized on this computer."), true);
});

test("without a Secret Service the Overview lists no authorization and isn't in error", { timeout: 180_000 }, async () => {
  const lonely = desktopWorld("overview-no-secrets");
  const lonelyDriver = await startDriver({
    ...process.env, ...lonely.env, HOME: lonely.root, PELLORA_API_BASE: backend.base,
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${lonely.root}/no-bus`,
  });
  let page;
  try {
    page = await Session.create(lonelyDriver.base, binary);
    await signIn(page, EMAIL, PASSWORD);
    // The Channels section says this computer can't be checked: the keyring
    // check has answered by the time the Overview is shown.
    await openSection(page, "Channels");
    assert.equal(await appears(page, "body", "Connected · can’t check this computer"), true);
    await openSection(page, "Overview");
    assert.equal(await appears(page, '[data-overview-block="overview-needs"]'), true);
    assert.deepEqual(await authorizeRows(page), []);
    assert.equal(await page.execute(`return document.body.textContent.includes("Could not load this project’s status");`), false);
  } finally {
    await endDesktopRun({ session: page, driver: lonelyDriver, world: lonely, binary });
  }
});
