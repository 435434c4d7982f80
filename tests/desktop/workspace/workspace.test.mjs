// End to end: in the real app, a signed-in person creates a project from the
// welcome screen and edits its brand context, past a save that another device
// got in first; every saved editor closes, and the development backend holds
// the result.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { startDriver, Session } from "../support/webdriver.mjs";
import { backendApi, startBackend } from "../support/world.mjs";
import { pressPicked, pressWhenReady, standStill, until } from "../support/page.mjs";

const binary = process.env.PELLORA_BIN;
const dataDir = process.env.PELLORA_DATA_DIR;
const EMAIL = "grace@example.test";
const PASSWORD = "correct horse battery";
let backend;
let driver;

before(async () => {
  assert.ok(binary && dataDir, "PELLORA_BIN and PELLORA_DATA_DIR must be set");
  backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
  const own = (name) => {
    const dir = `${dataDir}-workspace-${name}`;
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    return dir;
  };
  driver = await startDriver({ ...process.env, PELLORA_API_BASE: backend.base, PELLORA_DATA_DIR: own("data"), XDG_RUNTIME_DIR: own("runtime") });
});

after(() => {
  driver?.stop();
  backend?.child.kill();
});

// Sheets take no input while they move and for a moment after: the button
// is clicked, and the field typed into, once that is over.
const press = (session, text) => pressWhenReady(session, text);

async function fill(session, label, text) {
  const id = await until(session, `const l = [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === args[0]); return l ? l.htmlFor : null;`, [label]);
  assert.ok(id, `the field “${label}”`);
  await standStill(session);
  const element = await session.findElement(`#${id}`);
  await session.command("POST", `/element/${element}/value`, { text });
}

// No side sheet is left open (they take a moment to slide out).
const noSheets = (session) => until(session, `return document.querySelectorAll(".stack-sheet-panel").length === 0 || null;`);

const api = (method, route, token, body) => backendApi(backend, method, route, token, body);

test("a person creates a project and edits its brand context; each saved editor closes", async () => {
  const session = await Session.create(driver.base, binary);
  try {
    assert.ok(await until(session, `return document.querySelector("#auth-email");`));
    for (const [css, text] of [["#auth-email", EMAIL], ["#auth-password", PASSWORD]]) {
      const element = await session.findElement(css);
      await session.command("POST", `/element/${element}/value`, { text });
    }
    await session.execute(`document.querySelector('form button[type="submit"]').click();`);
    assert.equal(await until(session, `return document.querySelector("#projects-heading")?.textContent === "Welcome to Pellora" || null;`), true);

    await press(session, "Set up your brand");
    await fill(session, "Project name (required)", "Acme Tea");
    await press(session, "Create project");
    assert.equal(await until(session, `return document.querySelector('[data-testid="workspace-notice"]')?.textContent ?? null;`), "Saved “Acme Tea”.");
    assert.equal(await until(session, `return [...document.querySelectorAll("h1")].some((h) => h.textContent === "Overview" && h.checkVisibility()) || null;`), true);
    assert.equal(await noSheets(session), true);

    // Another device saves first: the comparison opens, and once its version
    // is acknowledged the person's entries are saved over it.
    const token = (await api("POST", "/auth/native/password", null, { email: EMAIL, password: PASSWORD })).accessToken;
    const [created] = (await api("GET", "/projects?status=all", token)).items;
    await press(session, "Brand context");
    await press(session, "Edit");
    await fill(session, "Audience (optional)", "Tea lovers");
    await api("PUT", `/projects/${created.id}`, token, { name: "Acme Tea", voice: "Warm", version: 1 });
    await press(session, "Save project");
    await press(session, "Acknowledge version 2");
    await press(session, "Save project");
    assert.equal(await until(session, `return document.querySelector('[data-field="audience"]')?.textContent.includes("Tea lovers") || null;`), true);
    assert.equal(await noSheets(session), true);

    // A new project opens one editor.
    assert.equal(await pressPicked(session, `document.querySelector('#project-nav button[aria-label="New project"]')`), true);
    assert.equal(await until(session, `return document.querySelector('.stack-sheet-panel[aria-label="New project"]') ? true : null;`), true);
    await standStill(session);
    assert.deepEqual(await session.execute(`return [document.querySelectorAll(".stack-sheet-panel").length, document.querySelectorAll("[data-project-editor]").length];`), [1, 1]);

    const { items } = await api("GET", "/projects?status=all", token);
    assert.deepEqual(
      items.map((p) => [p.name, p.audience, p.voice, p.version]),
      [["Acme Tea", "Tea lovers", "", 3]],
    );
  } finally {
    await session.delete();
  }
});
