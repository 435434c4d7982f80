// Publishing in the real app against the development backend, with the
// accounts' tokens in this computer's keyring:
// - the Publish sheet of a short video that fits TikTok, YouTube, Facebook
//   and Threads, with 10 accounts of each ticked: from pressing "Publish…"
//   to every lane checked (each account's preflight through the shell with
//   its own tokens), a lane counting as checked once it stayed out of
//   "Waiting for upload" and "Checking…" for a second and a half;
// - a month of 500 publications: from pressing Publishing in the sidebar,
//   coming from Content, to the month's calendar and its list drawn.
// Measured in the page; median, fastest and slowest of the rounds.
//   PELLORA_BIN=… node bench/publishing/publishing_page.mjs [rounds] [sheet|month]   (inside xvfb-run + testing/keyring)
// Naming "sheet" or "month" measures only that one.
import assert from "node:assert/strict";
import { standStill, until } from "../../tests/desktop/support/page.mjs";
import { backendRequests, linkAccount, openSection, publishingWorld, seedPublications } from "../../tests/desktop/support/publishing_world.mjs";
import { PLATFORMS, monthOfPublications, shortVideoPost } from "./publishing_world.mjs";

const rounds = Number(process.argv[2] ?? 10);
const only = process.argv[3];
const PER_PLATFORM = 10;
const MONTH = 500;
const TITLE = "Spring tasting video";

const summary = (times) => {
  times.sort((a, b) => a - b);
  return `median ${times[Math.floor(times.length / 2)].toFixed(0)} ms, fastest ${times[0].toFixed(0)} ms, slowest ${times.at(-1).toFixed(0)} ms over ${times.length}`;
};

// Starts `watch` (a page function body that answers a result, or null while
// it waits) in the page, looking every 10 ms, and collects its answer: one
// WebDriver call can't wait as long as a loaded machine may need. Timers
// rather than animation frames: the web view under Xvfb draws hardly any
// frames for a while after start.
async function timeInPage(session, start, watch, limitMs) {
  await session.execute(
    `const box = { started: performance.now(), answer: null, last: null };
     window.__benchWatch = box;
     ${start}
     const look = () => {
       const now = performance.now();
       const answer = (() => { ${watch} })();
       if (answer !== null) return void (box.answer = answer);
       if (now - box.started > ${limitMs}) return void (box.answer = { failed: box.last });
       setTimeout(look, 10);
     };
     look();
     return true;`,
  );
  for (;;) {
    await new Promise((r) => setTimeout(r, 200));
    const answer = await session.execute(`return window.__benchWatch.answer;`);
    if (answer) return answer;
  }
}

const pw = await publishingWorld("publishing-bench");
const { session } = pw;
try {
  const post = await shortVideoPost(pw, TITLE);
  await pw.control("publishing/config", { calendarLimit: MONTH + 100 });
  await seedPublications(pw, monthOfPublications(post.id, MONTH));
  for (const provider of PLATFORMS)
    for (let i = 1; i <= PER_PLATFORM; i++) await linkAccount(pw, provider, `Acme ${provider} ${i}`);
  const preflights = async () => (await backendRequests(pw)).filter((r) => r.path === "/social/preflight" || r.path === "/social/tiktok/preflight").length;

  if (only !== "month") {
    // The Publish sheet, opened again from the post's sheet each round.
    await openSection(pw, "Content");
    assert.equal(await until(session, `const b = document.querySelector('[aria-label=${JSON.stringify(`Open ${TITLE}`)}]'); if (!b) return null; b.click(); return true;`), true);
    const sheetTimes = [];
    const checks = [];
    for (let round = 0; round <= rounds; round++) {
      assert.equal(await until(session, `return document.querySelector('.stack-sheet-panel[aria-label="Publish"]') ? null : true;`), true);
      assert.equal(await until(session, `return [...document.querySelectorAll(".stack-sheet-panel button")].some((e) => e.textContent.trim() === "Publish…" && !e.disabled) || null;`), true);
      // The sheets take no click while one moves or just moved: the press is timed once they do.
      await standStill(session);
      const before = await preflights();
      const answer = await timeInPage(
        session,
        `[...document.querySelectorAll(".stack-sheet-panel button")].find((e) => e.textContent.trim() === "Publish…").click();`,
        `const badges = [...document.querySelectorAll('.stack-sheet-panel[aria-label="Publish"] [data-lane]')]
           .map((lane) => lane.dataset.lane + " " + (lane.querySelector("[id$='-lane-" + lane.dataset.lane + "'] > :last-child")?.textContent ?? ""));
         box.last = badges.join(", ") || "no lanes";
         const checked = badges.length === ${PLATFORMS.length} && !badges.some((b) => b.endsWith(" Checking…") || b.endsWith(" Waiting for upload"));
         if (!checked) box.since = null;
         else if (box.since == null) box.since = now;
         else if (now - box.since > 1500) return { ms: box.since - box.started, lanes: box.last };
         return null;`,
        120_000,
      );
      assert.ok(!answer.failed, `round ${round}: ${answer.failed}`);
      checks.push((await preflights()) - before);
      if (round === 0) console.log(`Publish sheet: ${answer.lanes}`);
      else sheetTimes.push(answer.ms);
      // The header's last button closes the sheet.
      await session.execute(`[...document.querySelectorAll('.stack-sheet-panel[aria-label="Publish"] .stack-sheet-header .stack-sheet-button')].at(-1).click();`);
    }
    console.log(`preflights per opening: ${[...new Set(checks)].join(" or ")} for ${PLATFORMS.length * PER_PLATFORM} accounts (goal: one per account and settings)`);
    console.log(`Publish sheet of ${PLATFORMS.length} platforms × ${PER_PLATFORM} accounts, open to every lane checked: ${summary(sheetTimes)} (goal ≤ 600 ms)`);
    // The post's sheets, topmost first, each once the one before has gone:
    // a click while a sheet moves is dropped, and so would be the sidebar's.
    const closed = await until(session, `if (!document.querySelector(".stack-sheet-panel")) return true;
      if (document.body.classList.contains("projects-input-locked")) return null;
      [...document.querySelectorAll(".stack-sheet-panel")].at(-1).querySelector('.stack-sheet-header [aria-label="Close panel"]').click();
      return null;`);
    assert.equal(closed, true, "the post's sheets closed");
    await standStill(session);

  }
  if (only !== "sheet") {
    // The calendar is the view the Publishing section opens with.
    await session.execute(`localStorage.setItem(arguments[0], "month");`, [`pellora.publishing-view.${pw.project.id}`]);
    const monthTimes = [];
    for (let round = 0; round <= rounds; round++) {
      await openSection(pw, "Content");
      await until(session, `return document.querySelector("[data-publishing-section]") ? null : true;`);
      await standStill(session);
      const answer = await timeInPage(
        session,
        `[...document.querySelectorAll("#project-nav button")].find((e) => e.textContent.trim().replace(/\\d+$/, "").trim() === "Publishing").click();`,
        `const calendar = document.querySelector("[data-publishing-calendar]");
         const rows = calendar?.querySelectorAll("[data-month-row]").length ?? 0;
         box.last = calendar ? rows + " of the month's rows" : "no calendar; the sidebar shows " + document.querySelector('#project-nav [aria-current="page"]')?.textContent;
         if (!calendar?.querySelector('[role="grid"]') || rows !== ${MONTH}) return null;
         return { ms: now - box.started, chips: calendar.querySelectorAll("[data-chip]").length };`,
        60_000,
      );
      assert.ok(!answer.failed, `round ${round}: ${answer.failed}`);
      if (round === 0) {
        // The chips are drawn in the same pass as the list, when the grid places them.
        console.log(`calendar: ${answer.chips} of ${MONTH} publications placed in the grid as chips, ${MONTH} in the month's list`);
        console.log(`first switch to the calendar (its code and the month loaded): ${answer.ms.toFixed(0)} ms`);
      } else monthTimes.push(answer.ms);
    }
    console.log(`Calendar month of ${MONTH} publications, section switch to the month drawn: ${summary(monthTimes)}`);
  }
} finally {
  await pw.end();
}
