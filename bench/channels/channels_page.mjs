// The Channels screen in the real app with 500 sign-ins carrying 2,000
// accounts, against the development backend: the time from pressing
// Channels in the sidebar, coming from the Content section, to the rows in
// view drawn with all 2,000 listed (the keyring asked about the 500
// sign-ins; the time until the rows are listed, before that answer, is
// given too), and the time from one keystroke in the search field to the
// narrowed rows drawn; measured in the page; median, fastest and slowest of
// the rounds. Long lists keep only the rows near the view in the page.
//   PELLORA_BIN=… node bench/channels/channels_page.mjs [rounds]   (inside xvfb-run + testing/keyring)
import assert from "node:assert/strict";
import { startDriver, Session } from "../../tests/desktop/support/webdriver.mjs";
import { backendApi, desktopWorld, endDesktopRun, startBackend } from "../../tests/desktop/support/world.mjs";
import { signIn, until } from "../../tests/desktop/support/page.mjs";

const binary = process.env.PELLORA_BIN;
assert.ok(binary, "PELLORA_BIN must name the app");
const rounds = Number(process.argv[2] ?? 10);
const EMAIL = "bench@example.test";
const PASSWORD = "correct horse battery";
const SIGN_INS = 500;
const PER_SIGN_IN = 4;
const PAGES = (SIGN_INS * PER_SIGN_IN) / 100;

const backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
const api = (method, route, token, body) => backendApi(backend, method, route, token, body);
const world = desktopWorld("channels-bench");
let driver;
let session;

const summary = (times) => {
  times.sort((a, b) => a - b);
  return `median ${times[Math.floor(times.length / 2)].toFixed(0)} ms, fastest ${times[0].toFixed(0)} ms, slowest ${times.at(-1).toFixed(0)} ms over ${times.length}`;
};

try {
  const person = await api("POST", "/auth/native/password", null, { email: EMAIL, password: PASSWORD });
  const project = await api("POST", "/projects", person.accessToken, { name: "Acme Tea", description: "Loose-leaf tea", audience: "Tea lovers", voice: "Warm" });
  for (let i = 0; i < SIGN_INS; i++) {
    const destinations = Array.from({ length: PER_SIGN_IN }, (_, k) => ({ name: `Shop ${i * PER_SIGN_IN + k}` }));
    await api("POST", "/__control/social/connections", null, { userId: person.user.id, provider: "tiktok", name: `Sign-in ${i}`, projects: [project.id], destinations });
  }

  driver = await startDriver({ ...process.env, ...world.env, HOME: world.root, PELLORA_API_BASE: backend.base });
  session = await Session.create(driver.base, binary);
  await signIn(session, EMAIL, PASSWORD);
  assert.equal(await until(session, `const b = [...document.querySelectorAll("#project-nav button")].find((e) => e.textContent.includes("Acme Tea")); if (!b) return null; b.click(); return true;`), true);

  const button = (name) => `[...document.querySelectorAll("#project-nav button")].find((e) => e.textContent.trim().endsWith(${JSON.stringify(name)}))`;
  const drawn = [];
  const listedOnly = [];
  const keystroke = [];
  const pagesRead = [];
  const script = [];
  const layout = [];
  const idleFrames = [];
  for (let round = 0; round <= rounds; round++) {
    assert.equal(await until(session, `const b = ${button("Content")}; if (!b) return null; b.click(); return true;`), true);
    await until(session, `return document.querySelector("[data-channels-section]") ? null : true;`);
    const answer = await session.executeAsync(
      `performance.clearResourceTimings();
       const started = performance.now();
       ${button("Channels")}.click();
       // Rows listed (drawn or not) and rows in the page.
       const rows = () => [...document.querySelectorAll("[data-channels-section] [data-rows]")].reduce((n, list) => n + Number(list.dataset.rows), 0);
       const drawn = () => document.querySelectorAll("[data-channel-row]").length;
       // Drawn once every row is listed, those in view are in the page and
       // the keyring has answered for them.
       while (rows() !== ${SIGN_INS * PER_SIGN_IN} || drawn() === 0) await new Promise((r) => requestAnimationFrame(r));
       const rowsIn = performance.now() - started;
       while (document.querySelector("[data-channel-row] .pq-skeleton")) await new Promise((r) => requestAnimationFrame(r));
       const listed = performance.now() - started;
       // The account pages read from the backend on the switch, whether the
       // rows waited for them or were drawn before; the keystroke comes after.
       const pages = () => performance.getEntriesByType("resource").filter((e) => e.startTime >= started && e.name.includes("/social/destinations"));
       while (pages().length < ${PAGES}) await new Promise((r) => setTimeout(r, 5));
       await new Promise((r) => requestAnimationFrame(r));
       const pagesRead = Math.max(...pages().map((e) => e.responseEnd)) - started;
       // The wait for a frame with nothing new to draw: what bounds a keystroke here.
       const idle = performance.now();
       await new Promise((r) => requestAnimationFrame(r));
       const idleFrame = performance.now() - idle;
       const field = document.querySelector("[data-channels-section] input");
       const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
       const typed = performance.now();
       set.call(field, "7");
       field.dispatchEvent(new Event("input", { bubbles: true }));
       // The keystroke's own script (the screen drawn again by the time the event returns).
       const script = performance.now() - typed;
       // Style and layout of the changed rows, forced here so that what is
       // left of the wait is painting and the frame itself.
       const forced = performance.now();
       document.body.getBoundingClientRect();
       const layout = performance.now() - forced;
       while (rows() === ${SIGN_INS * PER_SIGN_IN}) await new Promise((r) => requestAnimationFrame(r));
       await new Promise((r) => requestAnimationFrame(r));
       const narrowed = performance.now() - typed;
       const shown = rows();
       const inPage = drawn();
       set.call(field, "");
       field.dispatchEvent(new Event("input", { bubbles: true }));
       return { rowsIn, listed, narrowed, shown, inPage, pagesRead, pageCount: pages().length, script, layout, idleFrame };`,
    );
    assert.ok(answer.value, JSON.stringify(answer));
    // The first switch warms the caches; it isn't counted.
    if (round === 0) console.log(`Channels: ${SIGN_INS * PER_SIGN_IN} rows, “7” leaves ${answer.value.shown} (${answer.value.inPage} of them in the page); ${answer.value.pageCount} account pages read on the switch`);
    else {
      drawn.push(answer.value.listed);
      listedOnly.push(answer.value.rowsIn);
      keystroke.push(answer.value.narrowed);
      pagesRead.push(answer.value.pagesRead);
      script.push(answer.value.script);
      layout.push(answer.value.layout);
      idleFrames.push(answer.value.idleFrame);
    }
  }
  console.log(`Channels of ${SIGN_INS} sign-ins and ${SIGN_INS * PER_SIGN_IN} accounts, section switch to the rows in view drawn: ${summary(drawn)} (goal ≤ 300 ms)`);
  console.log(`  of which rows listed before the keyring answered: ${summary(listedOnly)}`);
  console.log(`account pages read from the backend on the switch (the rows drawn before them when read earlier): ${summary(pagesRead)}`);
  console.log(`one search keystroke to narrowed rows drawn: ${summary(keystroke)} (goal ≤ 50 ms)`);
  console.log(`  of which the keystroke's script (drawing the screen again): ${summary(script)}`);
  console.log(`  of which style and layout after it: ${summary(layout)}`);
  console.log(`  for comparison, the wait for a frame with nothing new to draw: ${summary(idleFrames)}`);
} finally {
  await endDesktopRun({ session, driver, world, backend, binary });
}
