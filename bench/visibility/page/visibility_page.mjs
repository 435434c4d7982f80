// The Visibility page in the real app against the development backend: a
// project with 26 weekly site audits, 26 AI answers checks of 10 questions
// put to 6 assistants, and 20 proposed site changes waiting on this
// computer. Prints the time from pressing Visibility in the sidebar, coming
// from the Content section, to the loaded page (notices, both tiles' and the
// mention rate's charts, the findings, the by-assistant card and the 10
// questions drawn), measured in the page; then the time `highlightAnswer`
// takes over a 4,000-character answer with 5 names of the product and 10
// others, run in the app's own web view. Median, fastest and slowest, each
// beside its goal. For the first switch it also prints when the page
// appeared and showed its parts, and each backend request it made, in ms
// from the click: where that switch's time went.
//   PELLORA_BIN=… node bench/visibility/page/visibility_page.mjs [rounds]   (inside xvfb-run + testing/keyring)
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startDriver, Session } from "../../../tests/desktop/support/webdriver.mjs";
import { backendApi, desktopWorld, endDesktopRun, startBackend } from "../../../tests/desktop/support/world.mjs";
import { invoke, signIn, until } from "../../../tests/desktop/support/page.mjs";
import { bundleHighlight, highlightInput } from "./highlight_input.mjs";
import { seedHistory, storeProposal } from "./visibility_world.mjs";

const binary = process.env.PELLORA_BIN;
assert.ok(binary, "PELLORA_BIN must name the app");
const rounds = Number(process.argv[2] ?? 15);
const EMAIL = "bench@example.test";
const PASSWORD = "correct horse battery";
const WEEKS = 26;
const QUESTIONS = 10;
const CHANGES = 20;
const SITE = "acmetea.example";
// What a person should wait at most, in ms.
const FIRST_SWITCH_GOAL = 800;
const LATER_SWITCH_GOAL = 300;

const summary = (times) => {
  times.sort((a, b) => a - b);
  const ms = (v) => (v < 10 ? v.toFixed(2) : v.toFixed(0));
  return `median ${ms(times[Math.floor(times.length / 2)])} ms, fastest ${ms(times[0])} ms, slowest ${ms(times.at(-1))} ms over ${times.length}`;
};

const backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
const api = (method, route, token, body) => backendApi(backend, method, route, token, body);
const world = desktopWorld("visibility-bench");
let driver;
let session;

try {
  const person = await api("POST", "/auth/native/password", null, { email: EMAIL, password: PASSWORD });
  const token = person.accessToken;
  const project = await api("POST", "/projects", token, { name: "Acme Tea", description: "Loose-leaf tea", audience: "Tea lovers", voice: "Warm", website: `https://${SITE}` });
  const newest = await seedHistory(api, token, project.id, { weeks: WEEKS, questionCount: QUESTIONS, site: SITE, product: "Acme Tea" });
  const failing = newest.checks.filter((c) => c.result === "fail").map((c) => c.id);

  driver = await startDriver({ ...process.env, ...world.env, HOME: world.root, PELLORA_API_BASE: backend.base });
  session = await Session.create(driver.base, binary);
  await signIn(session, EMAIL, PASSWORD);

  // The site folder and the waiting proposal are in place before the
  // project opens, as after an audit of an earlier day.
  const site = path.join(world.root, "site");
  fs.mkdirSync(site);
  const folder = fs.realpathSync(site);
  const set = await invoke(session, "visibility_config_set", { projectId: project.id, automationId: null, siteFolder: folder });
  assert.equal(set.error, undefined, JSON.stringify(set.error));
  const visibilityDir = path.join(world.env.PELLORA_DATA_DIR, "projects", project.id, "visibility");
  storeProposal({ visibilityDir, site: folder, projectId: project.id, snapshotId: newest.id, count: CHANGES, checkIds: failing });
  const state = await invoke(session, "visibility_state", { projectId: project.id });
  assert.equal(state.value?.pending, CHANGES, JSON.stringify(state.error ?? state.value?.pending));

  assert.equal(await until(session, `const b = [...document.querySelectorAll("#project-nav button")].find((e) => e.textContent.includes("Acme Tea")); if (!b) return null; b.click(); return true;`), true);

  // Section buttons by their label; Visibility carries its waiting count.
  const button = (name) => `[...document.querySelectorAll("#project-nav button")].find((e) => e.textContent.trim().replace(/\\d+$/, "") === ${JSON.stringify(name)})`;
  const times = [];
  for (let round = 0; round <= rounds; round++) {
    assert.equal(await until(session, `const b = ${button("Content")}; if (!b) return null; b.click(); return true;`), true);
    await until(session, `return document.querySelector("[data-visibility-page]") ? null : true;`);
    await session.execute(`performance.clearResourceTimings();`);
    // The app loads the page's code once it has been idle a moment with a
    // project open, as a person reading another section gives it; the
    // first switch comes after that, and says when it didn't.
    if (round === 0) {
      const preloaded = await until(session, `return document.querySelector('link[rel=modulepreload][href*="VisibilityPage-"]') ? true : null;`);
      console.log(`page code loaded while idle before the first switch: ${preloaded ? "yes" : "no (the first switch loads it)"}`);
    }
    const answer = await session.executeAsync(
      `const started = performance.now();
       const marks = {};
       const mark = (name, reached) => { if (reached && !(name in marks)) marks[name] = performance.now() - started; };
       ${button("Visibility")}.click();
       const rows = (id) => document.querySelectorAll('[data-table-id="' + id + '"] tr[data-row-id]:not(.dt-skeleton):not(.dt-group)').length;
       const loaded = () => {
         const page = document.querySelector("[data-visibility-page]");
         return page && !page.hasAttribute("aria-busy") && document.querySelector('[data-notice="needs"]')
           && rows("visibility.findings") > 0 && rows("visibility.questions") === ${QUESTIONS}
           && document.querySelectorAll("[data-assistant-row]").length === 6
           && page.querySelectorAll("svg.recharts-surface").length >= 3;
       };
       // Within one WebDriver call's patience, so that a page that never
       // loads says what it shows.
       const until = performance.now() + 25000;
       while (!loaded() && performance.now() < until) {
         const page = document.querySelector("[data-visibility-page]");
         mark("page shown", page);
         mark("audit half", page && !page.hasAttribute("aria-busy") && rows("visibility.findings") > 0);
         mark("questions", rows("visibility.questions") === ${QUESTIONS});
         await new Promise((r) => requestAnimationFrame(r));
       }
       if (!loaded()) return { failed: document.querySelector("[data-visibility-page]")?.textContent.slice(0, 400) ?? "no page" };
       const needs = document.querySelector('[data-notice="needs"]').closest("[data-visibility-notices] > *").textContent;
       const requests = performance.getEntriesByType("resource").map((e) => ({ name: e.name.split("/").slice(5).join("/"), at: e.startTime - started, end: e.responseEnd - started }));
       return { ms: performance.now() - started, marks, requests, needs, findings: rows("visibility.findings"), charts: document.querySelectorAll("[data-visibility-page] svg.recharts-surface").length };`,
    );
    assert.ok(answer.value && !answer.value.failed, JSON.stringify(answer));
    // The first switch loads the page's code and every store; later ones
    // find the stores loaded and read them again.
    if (round === 0) {
      console.log(`loaded Visibility: ${answer.value.findings} finding rows, ${answer.value.charts} charts, notice “${answer.value.needs.match(/^\d+ proposed changes? waits? for you/)?.[0] ?? answer.value.needs}”`);
      console.log(`first switch (the page's code and every store loaded): ${answer.value.ms.toFixed(0)} ms (goal ≤ ${FIRST_SWITCH_GOAL} ms)`);
      const ms = (v) => v.toFixed(0).padStart(5);
      const marks = Object.entries(answer.value.marks).map(([name, at]) => `${name} ${at.toFixed(0)}`);
      console.log(`  shown by then, in ms from the click: ${marks.length ? marks.join(", ") : "all in the click's own task"}`);
      for (const r of answer.value.requests) console.log(`  request ${ms(r.at)} – ${ms(r.end)}  ${r.name}`);
    } else times.push(answer.value.ms);
  }
  console.log(`Visibility of ${WEEKS} audits, ${WEEKS} checks of ${QUESTIONS} questions × 6 assistants, ${CHANGES} waiting changes, later section switches to loaded: ${summary(times)} (goal ≤ ${LATER_SWITCH_GOAL} ms)`);

  // The highlighting, in the app's own engine: its segmenter and Unicode
  // tables are the ones the answers are drawn with.
  await session.execute(`${await bundleHighlight()}\nwindow.__highlight = __highlight;`);
  const input = highlightInput();
  const timed = await session.execute(
    `const [input, rounds] = arguments;
     const pieces = window.__highlight.highlightAnswer(input.text, input.names, input.site, input.others);
     const marked = { self: 0, other: 0, cite: 0 };
     for (const p of pieces) if (p.kind !== "text") marked[p.kind]++;
     const times = [];
     for (let i = 0; i < rounds; i++) {
       const started = performance.now();
       for (let k = 0; k < 10; k++) window.__highlight.highlightAnswer(input.text, input.names, input.site, input.others);
       times.push((performance.now() - started) / 10);
     }
     return { times, marked, joined: pieces.map((p) => p.text).join("") === input.text };`,
    [input, 30],
  );
  assert.equal(timed.joined, true, "the pieces give the answer back");
  console.log(`highlightAnswer of ${input.text.length} characters, ${input.names.length} names and ${input.others.length} others (${timed.marked.self} marked, ${timed.marked.other} underlined, ${timed.marked.cite} citations): ${summary(timed.times)} (each the mean of 10 calls)`);
} finally {
  await endDesktopRun({ session, driver, world, backend, binary });
}
