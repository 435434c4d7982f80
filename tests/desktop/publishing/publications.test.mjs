// End to end: following publications in the real app against the
// development backend, with the channel tokens in the real keyring. A held
// Facebook post past its time reads "Time passed · checking…" while the app
// asks Facebook through channels_call; an unclear outcome is sent again only
// once the person ticks that it may post twice; a held post moves to a new
// time and is then cancelled; Refresh in Performance brings the platforms'
// counts; and once this computer forgets a channel its checks stop with the
// authorize banner until the channel is authorized again.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { invoke, appears, pressWhenReady, settled, until } from "../support/page.mjs";
import { waitFor } from "../support/world.mjs";
import { backendRequests, linkAccount, openSection, publishingWorld, seedPublications } from "../support/publishing_world.mjs";

const MINUTE = 60_000;
const DAY = 24 * 60 * MINUTE;
// Two days ahead at 10:00 UTC: inside Facebook's window for a held post.
const HELD_DAY = new Date(Date.now() + 2 * DAY).toISOString().slice(0, 10);
const HELD_AT = Date.parse(`${HELD_DAY}T10:00:00.000Z`);
let pw;
let session;
let shop;
let channel;

const iso = (ms) => new Date(ms).toISOString();

// A publication of one account, as the backend keeps it for this person.
function publication(id, title, target, extra = {}) {
  return {
    id, userId: pw.person.userId, version: 1, title, format: "video", media: [{ name: "clip.mp4", held: true }],
    mode: "scheduled", timeZone: "UTC", createdAt: iso(Date.now() - DAY), revisionNumber: 2, scheduling: true,
    dueAt: target.dueAt ?? null, ...extra,
    targets: [{ version: 1, attempts: [], ...target }],
  };
}
const target = (id, account, provider, name, fields) =>
  ({ id, provider, connectionId: account.connectionId, destinationId: account.destinationId, destinationName: name, ...fields });
const facebook = (id, fields) => target(id, shop, "facebook", "Tea Shop", fields);
const youtube = (id, fields) => target(id, channel, "youtube", "Tea Channel", fields);

const stored = (id) => pw.api("GET", `/publications/${id}`);
// How often the backend was asked for the project's list.
const listLoads = async () => (await received("GET", `/projects/${pw.project.id}/publications`)).length;

// The JSON bodies of the requests the backend received for that method and path.
const received = async (method, path) =>
  (await backendRequests(pw)).filter((r) => r.method === method && r.path === path).map((r) => r.json);

// The Publishing section in its list view (the view chosen last is kept).
async function openPublishing() {
  await openSection(pw, "Publishing");
  await pressWhenReady(session, "List", { scope: "[data-publishing-section]", done: "[data-publishing-list]" });
}

// The text of a publication's row in the list, once it contains `text`.
const rowSays = (id, text) =>
  until(session, `const row = document.querySelector('[data-publishing-list] tr[data-row-id="' + args[0] + '"]'); return row && row.textContent.includes(args[1]) ? row.textContent : null;`, [id, text]);

// Opens a publication from its row. Sheets take no opening while one is
// still sliding away, so the row is clicked until its sheet is there.
async function openSheet(id) {
  const opened = await until(
    session,
    `if (document.querySelector('[data-publication-sheet="' + args[0] + '"]')) return true;
     document.querySelector('[data-publishing-list] tr[data-row-id="' + args[0] + '"]')?.click();
     return null;`,
    [id],
  );
  assert.equal(opened, true, `the sheet of ${id}`);
}
const inSheet = (id) => `[data-publication-sheet="${id}"]`;

// Whether the button of that text inside `scope` comes to be "enabled" or "disabled".
const buttonIs = async (scope, text, state) =>
  (await until(session, `const b = [...document.querySelectorAll(args[0] + " button")].find((e) => e.textContent.trim() === args[1]); return b && !b.disabled === args[2] ? true : null;`, [scope, text, state === "enabled"])) === true;
// Ticks the checkbox inside `scope` once the sheets stand still: a sheet
// still sliding in is inert and takes no click, so a click that didn't take
// is made again a second later.
async function tick(scope) {
  await settled(session);
  return until(
    session,
    `const box = document.querySelector(args[0] + ' [role="checkbox"]');
     if (!box) return null;
     if (box.getAttribute("data-state") === "checked") return true;
     const last = Number(box.dataset.tickedAt ?? 0);
     if (Date.now() - last > 1000) { box.dataset.tickedAt = String(Date.now()); box.click(); }
     return null;`,
    [scope],
  );
}
const windowNotice = (text) =>
  until(session, `const n = document.querySelector('[data-testid="workspace-notice"]'); return n && n.textContent.includes(args[0]) ? n.textContent : null;`, [text]);
// The toolbar's Refresh (an icon button) inside `scope`.
const pressRefresh = (scope) =>
  until(session, `const b = document.querySelector(args[0] + ' button[aria-label="Refresh"]'); if (!b || b.disabled) return null; b.click(); return true;`, [scope]);

before(async () => {
  pw = await publishingWorld("publications", { projectName: "Tea House" });
  session = pw.session;
  shop = await linkAccount(pw, "facebook", "Tea Shop");
  channel = await linkAccount(pw, "youtube", "Tea Channel");

  const now = Date.now();
  await seedPublications(pw, [
    publication("pub-passed", "Spring menu", facebook("t-passed", { state: "scheduled_on_platform", publishId: "fb-held-1", dueAt: iso(now - MINUTE) })),
    publication("pub-unclear", "Tea tasting", facebook("t-unclear", { state: "unknown", publishId: "fb-maybe-1" }), { mode: "now" }),
    publication("pub-held", "Harvest video", facebook("t-held", { state: "scheduled_on_platform", publishId: "fb-held-2", dueAt: iso(HELD_AT) })),
    publication("pub-out", "Brewing guide", youtube("t-out", {
      state: "published", publishId: "yt-video-1", publicPostIds: ["yt-video-1"], settledAt: iso(now - DAY),
    }), { mode: "now" }),
    // Waiting to be sent for now; the last test holds them past their time.
    publication("pub-video", "Autumn video", youtube("t-video", { state: "queued" }), { mode: "now" }),
    publication("pub-late", "Winter blend", facebook("t-late", { state: "queued" }), { mode: "now" }),
  ]);
});

after(() => pw?.end());

test("a held post past its time reads “Time passed · checking…” while Facebook is asked with the Page's token, then its new state", { timeout: 240_000 }, async () => {
  // Facebook hasn't published it yet when first asked: the row keeps saying so.
  await pw.control("publishing/targets/t-passed", { next: {} });
  await openPublishing();
  assert.ok(await rowSays("pub-passed", "Time passed · checking…"));
  const asked = await waitFor(async () => {
    const checks = await received("POST", "/publications/pub-passed/targets/t-passed/actions");
    return checks.length > 0 ? checks : null;
  }, "the status check", 200);
  assert.equal(asked[0].action, "check_status");
  assert.equal(asked[0].version, 1);
  assert.ok(asked[0].credentials?.destinations?.[shop.destinationId]?.token, "the Page's own token went with the check");
  assert.ok(await rowSays("pub-passed", "Time passed · checking…"));
  await openSheet("pub-passed");
  const sheet = inSheet("pub-passed");
  assert.equal(await appears(session, sheet, "The time passed. Checking with Facebook…"), true);

  // The next check, 30 s after the first and at the next 10 s offer, finds
  // it published (until waits about 20 s a round); list and sheet follow.
  let published = null;
  for (let round = 0; round < 4 && !published; round++) published = await rowSays("pub-passed", "Published");
  assert.ok(published, "the row shows the post published after the next check");
  assert.equal(await appears(session, sheet, "Published on Facebook as fb-held-1."), true);
  assert.equal((await stored("pub-passed")).targets[0].state, "published");
  await pressWhenReady(session, "Done", { scope: sheet });
});

test("“Send again” after an unclear outcome waits for the tick that it may post twice, then sends with that acknowledgement", { timeout: 180_000 }, async () => {
  await openPublishing();
  await openSheet("pub-unclear");
  const sheet = inSheet("pub-unclear");
  assert.equal(await appears(session, sheet, "Pellora may have sent this post."), true);
  assert.equal(await buttonIs(sheet, "Send again", "disabled"), true);
  assert.deepEqual(await received("POST", "/publications/pub-unclear/targets/t-unclear/actions"), []);

  assert.equal(await tick(sheet), true);
  assert.equal(await buttonIs(sheet, "Send again", "enabled"), true);
  await pressWhenReady(session, "Send again", { scope: sheet });
  assert.equal(await appears(session, sheet, "Queued to send again as a new attempt. The unclear attempt stays in the history."), true);

  const [sent, ...more] = await received("POST", "/publications/pub-unclear/targets/t-unclear/actions");
  assert.equal(more.length, 0);
  assert.equal(sent.action, "send_again");
  assert.equal(sent.acknowledgeDuplicateRisk, true);
  assert.ok(sent.credentials?.destinations?.[shop.destinationId]?.token, "the Page's own token went with it");
  const target = (await stored("pub-unclear")).targets[0];
  assert.equal(target.state, "processing");
  assert.equal(target.attempts.length, 1);
  await pressWhenReady(session, "Done", { scope: sheet });
});

test("a held Facebook post moves to a new time with consent, then its schedule is cancelled", { timeout: 180_000 }, async () => {
  await openPublishing();
  await openSheet("pub-held");
  let sheet = inSheet("pub-held");
  await pressWhenReady(session, "Change time…", { scope: sheet });
  const form = `${sheet} [role="group"][aria-label="Change time"]`;
  assert.equal(await appears(session, form, "Moves to the new time"), true);
  // The picker starts at the post's own time; the person types 14:30 once
  // the sheets stand still (a form still sliding in keeps its value, so the
  // typing is made again until it takes).
  await settled(session);
  const typed = await until(
    session,
    `const input = document.querySelector(args[0] + ' input[type="time"]');
     if (!input) return null;
     if (input.value !== "10:00") return "started at " + input.value;
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "14:30");
     input.dispatchEvent(new Event("input", { bubbles: true }));
     return input.value === "14:30" ? input.value : null;`,
    [form],
  );
  assert.equal(typed, "14:30");
  assert.equal(await buttonIs(form, "Save new time", "disabled"), true, "no new time without consent");
  assert.equal(await appears(session, form, "Confirm consent for the new time."), true);
  assert.equal(await tick(form), true);
  await pressWhenReady(session, "Save new time", { scope: form });
  assert.ok(await windowNotice("Harvest video is scheduled on Facebook for"));
  assert.equal(await until(session, `return document.querySelector(args[0]) ? null : true;`, [sheet]), true, "the sheet closed");

  const [moved] = await received("POST", "/publications/pub-held/reschedule");
  assert.equal(moved.wallTime, `${HELD_DAY}T14:30`);
  assert.equal(moved.timeZone, "UTC");
  assert.deepEqual(moved.consent, { textVersion: "facebook-page-post-2026-11-27", accepted: true });
  assert.ok(moved.credentials?.destinations?.[shop.destinationId]?.token);
  assert.equal((await stored("pub-held")).targets[0].dueAt, `${HELD_DAY}T14:30:00.000Z`);

  await openSheet("pub-held");
  sheet = inSheet("pub-held");
  await pressWhenReady(session, "Cancel schedule…", { scope: sheet });
  assert.equal(await appears(session, sheet, "Cancel the schedule for Harvest video?"), true);
  await pressWhenReady(session, "Cancel post", { scope: sheet });
  assert.equal(await appears(session, sheet, "Cancelled 1 account for Harvest video. Check the post for the actual result of each account."), true);
  const [cancelled] = await received("POST", "/publications/pub-held/cancel");
  assert.ok(cancelled.credentials?.destinations?.[shop.destinationId]?.token, "Facebook is told to drop it with the Page's token");
  assert.equal((await stored("pub-held")).targets[0].state, "cancelled");
  await pressWhenReady(session, "Done", { scope: sheet });
});

test("Refresh in Performance asks YouTube for the counts with the channel's token and shows them", { timeout: 180_000 }, async () => {
  await pw.control("publishing/stats", { targetId: "t-out", nextCounts: { views: 123_456, likes: 99_999, comments: 7 } });
  await openPublishing();
  await pressWhenReady(session, "Performance", { scope: "[data-publishing-section]", done: "[data-performance]" });
  const row = '[data-performance] tr[data-row-id="t-out"]';
  assert.equal(await appears(session, row), true);
  assert.equal(await pressRefresh("[data-performance]"), true);
  const counts = await until(
    session,
    `const cells = [...(document.querySelector(args[0])?.querySelectorAll("td") ?? [])].map((c) => c.textContent.trim());
     return cells.includes("123.5K") ? cells : null;`,
    [row],
  );
  assert.ok(counts, "the counts show after Refresh");
  assert.ok(counts.includes("99,999") && counts.includes("7"), JSON.stringify(counts));
  assert.equal(counts.some((c) => c.includes("Not fetched yet")), false, JSON.stringify(counts));
  // The background refresh may be reading the counts as Refresh is pressed;
  // Refresh then leaves the post to it. Either way the counts came with the
  // channel's sign-in.
  const refresh = (await received("POST", "/publication-stats/refresh")).findLast((r) => r.targetIds?.includes("t-out"));
  assert.ok(refresh, "a refresh asked for the post's counts");
  assert.ok(refresh.credentials?.connections?.[channel.connectionId]?.accessToken, "the channel's sign-in went with it");
});

test("once this computer forgets a channel, checks of posts past their time stop with the authorize banner until it is authorized again", { timeout: 240_000 }, async () => {
  const forgotten = await invoke(session, "channels_forget", { userId: pw.person.userId, connections: [channel.connectionId], destinations: [channel.destinationId] });
  assert.equal(forgotten.error, undefined, JSON.stringify(forgotten.error));
  const heldAndPassed = (targetId) =>
    pw.control(`publishing/targets/${targetId}`, { state: "scheduled_on_platform", publishId: `post-${targetId}`, dueAt: iso(Date.now() - MINUTE) });
  await heldAndPassed("t-video");
  await openPublishing();
  assert.equal(await pressRefresh("[data-publishing-list]"), true);
  assert.equal(await appears(session, "[data-publishing-section]", "can’t check what became of posts past their time until you authorize the account on this computer."), true);
  assert.ok(await rowSays("pub-video", "Time passed · not checked"));
  assert.equal((await received("POST", "/publications/pub-video/targets/t-video/actions")).length, 1);
  assert.equal(await buttonIs("[data-publishing-section]", "Authorize on this computer", "enabled"), true);

  // A post of an account still authorized here, past its time too: with the
  // checks stopped nobody asks about it, not even once the window regains
  // focus (this computer is asked again, and the channel is still missing),
  // through more than one round of offers: each Refresh offers the list it
  // loads, and Refresh takes no press while the last list is still loading.
  await heldAndPassed("t-late");
  assert.equal(await pressRefresh("[data-publishing-list]"), true);
  assert.ok(await rowSays("pub-late", "Time passed · not checked"));
  await session.execute(`window.dispatchEvent(new FocusEvent("focus"));`);
  for (let round = 0; round < 3; round++) {
    const before = await listLoads();
    assert.equal(await pressRefresh("[data-publishing-list]"), true);
    await waitFor(async () => ((await listLoads()) > before ? true : null), "the list loaded again", 200);
  }
  assert.equal(await pressRefresh("[data-publishing-list]"), true, "the last list was read and offered");
  assert.ok(await rowSays("pub-late", "Time passed · not checked"));
  assert.deepEqual(await received("POST", "/publications/pub-late/targets/t-late/actions"), []);
  assert.equal((await received("POST", "/publications/pub-video/targets/t-video/actions")).length, 1);

  // The post's sheet says nothing checks it and offers the same Authorize,
  // which opens the channel's panel; once its tokens are back and the window
  // has focus again, the checks resume.
  await openSheet("pub-video");
  const sheet = inSheet("pub-video");
  assert.equal(await appears(session, sheet, "The time passed. Nothing checks it until the account is authorized on this computer."), true);
  await pressWhenReady(session, "Authorize on this computer", { scope: sheet, done: "[data-authorize]" });
  assert.equal(await appears(session, '.stack-sheet-panel[aria-label="Tea Channel"] [data-authorize]', "connected on another computer"), true);
  const { attemptId } = await pw.control(`social/connections/${channel.connectionId}/attempt`, {});
  const handed = await invoke(session, "channels_call", {
    request: { method: "POST", path: `/social/attempts/${attemptId}/handoff`, body: {}, bearer: pw.person.token, userId: pw.person.userId, needs: null },
  });
  assert.deepEqual(handed.value?.stored?.connections, [channel.connectionId], JSON.stringify(handed));
  await session.execute(`window.dispatchEvent(new FocusEvent("focus"));`);
  assert.ok(await rowSays("pub-late", "Published"), "the post of the Page still authorized here is checked at last");
  assert.equal(await until(session, `return document.querySelector("[data-publishing-section]").textContent.includes("until you authorize the account on this computer") ? null : true;`), true, "the banner is gone");
  const [late] = await received("POST", "/publications/pub-late/targets/t-late/actions");
  assert.equal(late.action, "check_status");
});
