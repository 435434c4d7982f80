// End to end: publishing from the real app with tokens in the real keyring.
// "Publish…" on a landscape video ticks YouTube and Facebook only; each
// account is checked with its own tokens, which the shell adds to the call;
// the button waits for YouTube's choices and both consents; Facebook's answer
// is lost after the backend stored its publication, and trying Facebook again
// resends the very same request, which makes no second publication. An agent
// in a session terminal asks for a Facebook post; the person reaches it from
// Publishing's banner, approves it in the Facebook review, and the request
// reads "Approved · job created"; it names the terminal that asked. The
// session's built-in agent asks for a post through its tool, and the request
// names that agent and its session as the sessions list does. An agent's
// direct send to a Threads account opened to agents carries that account's
// sign-in token, which is what the platform takes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { scriptedAgent } from "../support/chat_ui_world.mjs";
import { waitFor } from "../support/world.mjs";
import { pressWhenReady, until } from "../support/page.mjs";
import { backendRequests, landscapeVideoPost, linkAccount, openSection, publishingWorld, sessionTerminal } from "../support/publishing_world.mjs";

let pw;

// The built-in agent is played by the scripted pellora-agent; a test writes
// what its first start plays before starting it.
let agentScript;

before(async () => {
  pw = await publishingWorld("publish-send", {
    prepare: (world) => {
      agentScript = path.join(world.root, "agent", "script.1");
      return scriptedAgent(process.env.PELLORA_BIN, world, "auto snapshot\nready\nsnapshot\n").env;
    },
  });
});

after(() => pw?.end());

const sheet = (title) => `.stack-sheet-panel[aria-label="${title}"]`;
const PUBLISH = sheet("Publish");

// What the keyring holds for a channel record, as another program sees it.
function stored(kind, id) {
  try {
    const origin = new URL(pw.backend.base).origin;
    return JSON.parse(execFileSync("secret-tool", ["lookup", "service", "app.pellora.channels", "account", `${origin}|${kind}|${pw.person.userId}|${id}`], { encoding: "utf8", timeout: 10_000 }));
  } catch {
    return null;
  }
}

// Waits (up to about 20 s: a loaded machine) until `css` matches an element
// whose text holds `text`; true when it did.
const shows = (css, text) =>
  until(pw.session, `return [...document.querySelectorAll(args[0])].some((e) => e.textContent.includes(args[1])) || null;`, [css, text]);

// The badge of a platform's lane once it reads `text`.
const laneReads = (platform, text) => shows(`${PUBLISH} [data-lane="${platform}"] span`, text);

// Ticks a checkbox of the sheet once it takes clicks; true once ticked.
const tick = (css) =>
  until(pw.session, `const box = document.querySelector(args[0]);
    if (!box || box.disabled) return null;
    if (box.getAttribute("data-state") !== "checked") box.click();
    return box.getAttribute("data-state") === "checked" ? true : null;`, [css]);

// Chooses an option of a settings list; the lane redraws while its checks
// settle and may close an open list, so it is opened again until the choice holds.
const choose = (css, option) =>
  until(pw.session, `const [css, option] = args;
    const trigger = document.querySelector(css);
    if (!trigger) return null;
    if (trigger.textContent.trim().endsWith(option)) return true;
    const found = [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.trim() === option);
    if (found) found.click(); else trigger.click();
    return null;`, [css, option]);

// Clicks the control once it is enabled; its text.
const pressEnabled = (css) =>
  until(pw.session, `const b = document.querySelector(args[0]); if (!b || b.disabled) return null; b.click(); return b.textContent;`, [css]);

const publishSends = async (destinationId) =>
  (await backendRequests(pw)).filter((r) => r.method === "POST" && r.path === `/projects/${pw.project.id}/publications` && r.json?.targets?.[0]?.destinationId === destinationId);

test("a landscape video goes to YouTube and Facebook, each checked with its own tokens, and Facebook's lost answer is resent as the same request", { timeout: 300_000 }, async () => {
  const youtube = await linkAccount(pw, "youtube", "Acme Channel");
  const facebook = await linkAccount(pw, "facebook", "Acme Page");
  const tiktok = await linkAccount(pw, "tiktok", "acme.tok");
  const threads = await linkAccount(pw, "threads", "acme.threads");
  const post = await landscapeVideoPost(pw, "Launch video");

  await openSection(pw, "Content");
  assert.equal(await until(pw.session, `const b = document.querySelector('button[aria-label="Open Launch video"]'); if (!b) return null; b.click(); return true;`), true);
  await pressWhenReady(pw.session, "Publish…", { done: `${PUBLISH} [data-lane]` });

  const ticks = await until(pw.session, `const state = (id) => document.querySelector('${PUBLISH} [id$="-tick-' + id + '"]')?.getAttribute("data-state");
    const all = args.map(state);
    return all.every(Boolean) ? all : null;`, [youtube.destinationId, facebook.destinationId, tiktok.destinationId, threads.destinationId]);
  assert.deepEqual(ticks, ["checked", "checked", "unchecked", "unchecked"]);

  // Each account's check went out with that account's own tokens, which the
  // shell read from the keyring; the unticked platforms weren't checked.
  assert.equal(await laneReads("facebook", "Confirm"), true);
  const checks = (await backendRequests(pw)).filter((r) => r.path === "/social/preflight" || r.path === "/social/tiktok/preflight");
  assert.deepEqual([...new Set(checks.map((c) => c.json.destinationId))].sort(), [youtube.destinationId, facebook.destinationId].sort());
  const facebookCheck = checks.find((c) => c.json.destinationId === facebook.destinationId);
  assert.equal(facebookCheck.json.contentId, post.id);
  assert.equal(facebookCheck.json.credentials.destinations[facebook.destinationId].token, stored("destination", facebook.destinationId).token);
  const youtubeCheck = checks.find((c) => c.json.destinationId === youtube.destinationId);
  assert.ok(JSON.stringify(youtubeCheck.json.credentials).includes(stored("connection", youtube.connectionId).accessToken), "YouTube's check carries its sign-in's token");

  // YouTube waits for the person's own choices; then both consents are asked.
  assert.equal(await until(pw.session, `return document.querySelector('${PUBLISH} [data-publish-send]')?.disabled ? true : null;`), true);
  assert.equal(await shows(PUBLISH, "Choose YouTube visibility"), true);
  await pressWhenReady(pw.session, "YouTube settings", { scope: `${PUBLISH} [data-lane="youtube"]`, done: '[id$="-youtube-privacy"]' });
  assert.equal(await choose('[id$="-youtube-privacy"]', "Public"), true);
  assert.equal(await choose('[id$="-youtube-kids"]', "No, it’s not made for kids"), true);
  assert.equal(await choose('[id$="-youtube-synthetic"]', "No"), true);
  assert.equal(await shows(PUBLISH, "Confirm YouTube and Facebook to publish"), true);
  assert.equal(await laneReads("youtube", "Confirm"), true);
  assert.equal(await tick(`${PUBLISH} [id$="-consent-youtube"]`), true);
  assert.equal(await shows(PUBLISH, "Confirm Facebook to publish"), true);
  assert.equal(await tick(`${PUBLISH} [id$="-consent-facebook"]`), true);

  // Facebook stores the publication, then the connection drops before its answer.
  await pw.control("publishing/lose-answer", { provider: "facebook" });
  assert.equal(await pressEnabled(`${PUBLISH} [data-publish-send]`), "Publish now to 2 channels");
  assert.equal(await shows(`${PUBLISH} button`, "Try Facebook again"), true);
  assert.equal(await laneReads("youtube", "Sent"), true);
  assert.equal(await shows(PUBLISH, "No answer came back, so it isn’t known yet whether Facebook got this post."), true);
  const [lost] = await publishSends(facebook.destinationId);
  assert.ok(lost, "Facebook's publish went out");

  assert.equal(await shows('[data-testid="workspace-notice"]', "Launch video is being sent to YouTube. Follow each account’s result in Publishing."), true);

  await pressWhenReady(pw.session, "Try Facebook again", { scope: PUBLISH });
  assert.equal(await laneReads("facebook", "Sent"), true);
  assert.equal(await shows('[data-testid="workspace-notice"]', "Launch video is being sent to Facebook. Follow each account’s result in Publishing."), true);
  const sends = await publishSends(facebook.destinationId);
  assert.equal(sends.length, 2);
  assert.equal(sends[1].body, sends[0].body, "the retry is the very same request");
  assert.ok(sends[0].json.mutationId);
  const { publications } = await pw.control("social/publications");
  assert.equal(publications.filter((p) => p.targets.some((t) => t.destinationId === facebook.destinationId)).length, 1);
  assert.equal(publications.filter((p) => p.targets.some((t) => t.destinationId === youtube.destinationId)).length, 1);
});

test("an agent's publish request from a session terminal is approved in the Facebook review and sent with its id", { timeout: 300_000 }, async () => {
  const page = await linkAccount(pw, "facebook", "Acme Deals");
  const post = await pw.api("POST", `/projects/${pw.project.id}/content`, {
    internalTitle: "Spring launch", contentType: "post", variants: { shared: { body: "Spring is here", media: [] } }, mutationId: randomUUID(),
  });
  const terminal = await sessionTerminal(pw, "Spring");
  const asked = await terminal.run("request", `pellora publish request --content ${post.id} --destination ${page.destinationId} --note 'Ready for Friday' --json | cat`);
  assert.equal(asked.code, 0, asked.err + asked.out);
  const request = JSON.parse(asked.out).data;
  assert.equal(request.state, "awaiting_review", asked.out);

  await openSection(pw, "Publishing");
  assert.equal(await shows("button", "Review requests"), true);
  assert.equal(await shows("body", "1 agent request is waiting for your approval"), true);
  await pressWhenReady(pw.session, "Review requests", { done: `${sheet("Requests from agents")} [data-requests-list]` });
  assert.equal(await shows(sheet("Requests from agents"), "1 request from your agent is waiting for your review"), true);
  await pressWhenReady(pw.session, "Spring launch", { scope: `${sheet("Requests from agents")} [data-requests-list]`, done: sheet("Publication request") });
  assert.equal(await shows(`${sheet("Publication request")} [data-agent-note]`, "Ready for Friday"), true);
  assert.equal(await shows(`${sheet("Publication request")} [data-requester]`, "Terminal · session “Spring”"), true);
  await pressWhenReady(pw.session, "Continue to Facebook review", { scope: sheet("Publication request"), done: sheet("Publish to Facebook") });

  const REVIEW = sheet("Publish to Facebook");
  assert.equal(await tick(`${REVIEW} [id$="-consent"]`), true);
  assert.equal(await pressEnabled(`${REVIEW} [data-review-send]`), "Publish to Facebook");
  assert.equal(await shows('[data-testid="workspace-notice"]', "Spring launch is being published to Facebook. Follow each Page’s result in Publishing."), true);
  const sends = await publishSends(page.destinationId);
  assert.equal(sends.length, 1);
  assert.equal(sends[0].json.requestId, request.id);
  assert.equal((await pw.api("GET", `/publication-requests/${request.id}`)).state, "admitted");

  // The approved post's publication opens; the list beneath says the request was approved.
  assert.equal(await shows(sheet("Publication"), "Spring launch"), true);
  await pw.session.execute(`document.querySelector('${sheet("Publication")} button[aria-label="Close panel"]')?.click();`);
  assert.equal(await choose(`${sheet("Requests from agents")} [role="combobox"]`, "Approved"), true);
  assert.equal(await shows(`${sheet("Requests from agents")} tr`, "Approved · job created"), true);
});

test("the built-in agent's request names that agent and its session, in the list and on the request", { timeout: 300_000 }, async () => {
  const page = await linkAccount(pw, "facebook", "Acme Events");
  const post = await pw.api("POST", `/projects/${pw.project.id}/content`, {
    internalTitle: "Tea tasting", contentType: "post", variants: { shared: { body: "Tasting on Friday", media: [] } }, mutationId: randomUUID(),
  });
  // Its first start asks for the post through its tool, as a model's turn would.
  const call = { action: "publication_request", callId: "c-ask", args: { contentId: post.id, destinationIds: [page.destinationId], note: "For Friday" } };
  fs.writeFileSync(agentScript, ["auto snapshot", "ready", "snapshot", `req r1 pellora.call ${JSON.stringify(call)}`, 'expect done "id":"r1"', ""].join("\n"));
  const agent = await sessionTerminal(pw, "Tasting week", "pellora");

  // The agent's process starts, plays its turn and runs the command line: a loaded machine may take a while.
  const asked = await waitFor(
    async () => (await pw.api("GET", `/publication-requests?state=awaiting_review&project=${pw.project.id}&limit=25`)).items.find((r) => r.contentId === post.id),
    "the built-in agent's request",
    600,
  );
  assert.deepEqual({ sessionId: asked.requestedBy.sessionId, agentId: asked.requestedBy.agentId }, { sessionId: agent.sessionId, agentId: agent.agentId });

  await openSection(pw, "Publishing");
  await pressWhenReady(pw.session, "Review requests", { done: `${sheet("Requests from agents")} [data-requests-list]` });
  // The list may still stand from an earlier test, showing another view.
  assert.equal(await choose(`${sheet("Requests from agents")} [role="combobox"]`, "Waiting for review"), true);
  const row = `${sheet("Requests from agents")} tbody tr`;
  const from = await until(pw.session, `const row = [...document.querySelectorAll(args[0])].find((r) => r.textContent.includes("Tea tasting"));
    const text = row?.querySelectorAll("td")[3]?.innerText.trim();
    return text && text.startsWith("Pellora agent") ? text : null;`, [row]);
  assert.equal(from, "Pellora agent\n“Tasting week”");
  const opened = `[data-request-sheet="${asked.id}"]`;
  await pressWhenReady(pw.session, "Tea tasting", { scope: `${sheet("Requests from agents")} [data-requests-list]`, done: opened });
  assert.equal(await shows(`${opened} [data-requester]`, "Pellora agent · session “Tasting week”"), true);
});

test("an agent's send to a Threads account opened to agents carries its sign-in's token from the keyring", { timeout: 180_000 }, async () => {
  const threads = await linkAccount(pw, "threads", "acme.daily", { agentPublishing: true });
  const post = await pw.api("POST", `/projects/${pw.project.id}/content`, {
    internalTitle: "Daily tea", contentType: "post", variants: { shared: { body: "Tea time", media: [] } }, mutationId: randomUUID(),
  });
  const terminal = await sessionTerminal(pw, "Daily");
  const sent = await terminal.run("send", `pellora publish send --content ${post.id} --destination ${threads.destinationId} --settings '{}' --json | cat`);
  assert.equal(sent.code, 0, sent.err + sent.out);
  assert.equal(JSON.parse(sent.out).data.targets[0].destinationId, threads.destinationId);
  const token = stored("connection", threads.connectionId).accessToken;
  assert.ok(!sent.out.includes(token), "no token in the agent's answer");

  const [send] = (await backendRequests(pw)).filter((r) => r.path === `/projects/${pw.project.id}/publications` && r.json?.destinationIds?.[0] === threads.destinationId);
  assert.equal(send.json.credentials.connections[threads.connectionId].accessToken, token);
  assert.equal(send.json.credentials.destinations, undefined, "a Threads account's own token isn't what posts");
});
