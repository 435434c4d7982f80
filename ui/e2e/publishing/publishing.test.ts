// The Publishing section in a browser against a development backend of this
// file's own: the list with its filter and attention banner, the month with
// its chips and list, and a publication sheet that moves a held Facebook
// post to a new time and then cancels it. A stand-in for the desktop bridge
// forwards channel calls with the tokens a handoff gave, as the shell does.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { inputUnlocked, showIn } from "../support/browser";
import { clippedTexts, inEveryLook, outsideTheirCard, scrollsSideways } from "../support/fit";
import { openAtBackend, personWorld, setPageHidden, signedInPage, submitSignIn } from "../support/world";

const { world, person, call, control } = personWorld("pub");

type Tokens = { connections: Record<string, { accessToken: string }>; destinations: Record<string, string> };

// Channel calls go to the backend with the tokens this computer holds; the
// store files live in memory, the browser's sign-in staying the page's.
async function installChannelBridge(page: Page, tokens: Tokens) {
  await page.evaluate(
    ({ base, held }) => {
      const files: Record<string, Record<string, unknown>> = {};
      (window as unknown as { __channelCalls: unknown[] }).__channelCalls = [];
      (window as unknown as { __PELLORA_IPC__: unknown }).__PELLORA_IPC__ = {
        async invoke(name: string, args: Record<string, unknown> = {}) {
          if (name.startsWith("plugin:store|")) {
            const path = String(args.path);
            const file = (files[path] ??= path === "session.json" ? { session: JSON.parse(localStorage.getItem("session") ?? "null") } : {});
            const key = String(args.key);
            switch (name.slice("plugin:store|".length)) {
              case "get":
                return { exists: key in file, value: file[key] };
              case "set":
                file[key] = args.value;
                return null;
              case "delete":
                return delete file[key];
              case "entries":
                return Object.entries(file);
              default:
                return null;
            }
          }
          if (name === "auth_session_set") return { stored: false };
          if (name === "channels_probe") {
            const a = args as { connections: string[]; destinations: string[] };
            return { connections: Object.fromEntries(a.connections.map((id) => [id, held.connections[id] ? "ok" : "missing"])), destinations: Object.fromEntries(a.destinations.map((id) => [id, held.destinations[id] ? "ok" : "missing"])) };
          }
          if (name !== "channels_call") throw { code: "internal", message: `no answer for ${name}` };
          const request = args.request as { path: string; body: Record<string, unknown>; bearer: string; needs?: { connections: string[]; destinations: string[] } };
          const credentials = {
            connections: Object.fromEntries((request.needs?.connections ?? []).filter((id) => held.connections[id]).map((id) => [id, held.connections[id]])),
            destinations: Object.fromEntries((request.needs?.destinations ?? []).filter((id) => held.destinations[id]).map((id) => [id, { token: held.destinations[id] }])),
          };
          (window as unknown as { __channelCalls: unknown[] }).__channelCalls.push({ path: request.path, body: request.body });
          const response = await fetch(base + request.path, {
            method: "POST",
            headers: { Authorization: `Bearer ${request.bearer}`, "Content-Type": "application/json" },
            body: JSON.stringify({ ...request.body, credentials }),
          });
          const text = await response.text();
          return { status: response.status, body: text ? JSON.parse(text) : null, stored: null };
        },
        listen() {
          return Object.assign(() => undefined, { ready: Promise.resolve() });
        },
      };
    },
    { base: world.api, held: tokens },
  );
}

async function linkAccount(projectId: string, provider: string, name: string, tokens: Tokens) {
  const made = await control("social/connections", { userId: person.userId, provider, name, projects: [projectId], destinations: [{ name }] });
  const handoff = (await call("POST", `/social/attempts/${made.attemptId}/handoff`, {})).body;
  tokens.connections[handoff.connection.id] = { accessToken: handoff.connection.grant.accessToken };
  for (const d of handoff.destinations) tokens.destinations[d.destinationId] = d.token;
  return made.destinationIds[0] as string;
}

const credentialsOf = (tokens: Tokens) => ({
  connections: tokens.connections,
  destinations: Object.fromEntries(Object.entries(tokens.destinations).map(([id, t]) => [id, { token: t }])),
});

// A text post held by Facebook until `hours` from now, made through the backend as the Publish sheet would.
async function heldPost(projectId: string, destinationId: string, title: string, hours: number, tokens: Tokens) {
  const content = (await call("POST", `/projects/${projectId}/content`, { internalTitle: title, variants: { shared: { body: title } }, mutationId: crypto.randomUUID() })).body;
  const checked = (await call("POST", "/social/preflight", { contentId: content.id, revisionId: content.currentRevisionId, variantKey: "shared", destinationId, settings: {}, credentials: credentialsOf(tokens) })).body;
  const at = new Date(Date.now() + hours * 3_600_000);
  const wallTime = at.toISOString().slice(0, 16);
  const made = await call("POST", `/projects/${projectId}/publications`, {
    contentId: content.id,
    revisionId: content.currentRevisionId,
    variantKey: "shared",
    mode: "scheduled",
    wallTime,
    timeZone: "UTC",
    targets: [{ destinationId, settings: {}, dependencyToken: checked.dependencyToken }],
    consent: { textVersion: "facebook-page-post-2026-11-27", accepted: true },
    mutationId: crypto.randomUUID(),
    credentials: credentialsOf(tokens),
  });
  expect(made.status, JSON.stringify(made.body)).toBe(201);
  return made.body as { id: string; dueAt: string; targets: { id: string }[] };
}

// A post published on a Facebook Page of a new project, with the counts
// `stats` gives.
async function countedPost(projectName: string, pageName: string, title: string, stats: Record<string, unknown>) {
  const project = (await call("POST", "/projects", { name: projectName })).body as { id: string };
  const tokens: Tokens = { connections: {}, destinations: {} };
  const destination = await linkAccount(project.id, "facebook", pageName, tokens);
  const held = await heldPost(project.id, destination, title, 2, tokens);
  const target = held.targets[0]!.id;
  await control(`publishing/targets/${target}`, { state: "published", settledAt: new Date().toISOString() });
  await control("publishing/stats", { targetId: target, ...stats });
  return { held, target };
}

async function openPublishing(page: Page, projectName: string) {
  await page.locator("#project-nav").getByRole("button", { name: projectName }).click();
  await page.locator("#project-nav").getByRole("button", { name: "Publishing", exact: true }).click();
  await page.locator("[data-publishing-section]").waitFor();
}

const sheet = (page: Page) => page.locator(".stack-sheet-panel[aria-label=\"Publication\"]");

describe("publishing section", () => {
  it("lists the project's posts with the attention banner and filter, and draws the month with its chips", async () => {
    const project = (await call("POST", "/projects", { name: "Tea Garden" })).body as { id: string; name: string };
    const tokens: Tokens = { connections: {}, destinations: {} };
    const page_ = await linkAccount(project.id, "facebook", "Tea Page", tokens);
    await heldPost(project.id, page_, "Spring sale", 3, tokens);
    await control("publications", {
      projectId: project.id,
      items: [{ id: "seeded-1", title: "Broken teaser", format: "video", createdAt: new Date().toISOString(), summary: "attention", targets: [{ id: "s-t", version: 1, provider: "tiktok", destinationName: "Shop", state: "unknown" }] }],
    });

    const page = await signedInPage(world, person.email);
    await openPublishing(page, "Tea Garden");
    const list = page.locator("[data-publishing-list]");
    await list.getByText("Spring sale").waitFor();
    await list.getByText("Broken teaser").waitFor();
    await page.getByText("1 post needs your decision", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Show posts that need attention", exact: true }).click();
    await expect.poll(() => list.getByText("Spring sale").count()).toBe(0);
    await list.getByText("Broken teaser").waitFor();
    await page.getByText(/Times in this computer’s time zone/).waitFor();

    await page.getByRole("button", { name: "Calendar", exact: true }).click();
    const month = page.locator("[data-publishing-calendar]");
    const chip = month.locator("[data-chip]").filter({ hasText: "Spring sale" });
    await chip.waitFor();
    expect(await chip.getAttribute("data-look")).toBe("scheduled");
    expect(await chip.textContent()).toContain("Facebook · Spring sale");
    await month.getByText("Scheduled on the platform", { exact: true }).waitFor();
    await month.locator("[data-month-row]").filter({ hasText: "Spring sale" }).waitFor();
    // The view is kept for the project.
    expect(await page.evaluate((id) => localStorage.getItem(`pellora.publishing-view.${id}`), project.id)).toBe("month");
    await page.context().close();
  });

  it("at 1,200 px a calendar chip shows its time and platform over the whole title, a published one in the published look, and beside a sheet the month keeps its chips whole or shows as its list, in English and Vietnamese", async () => {
    const project = (await call("POST", "/projects", { name: "Tea Month" })).body as { id: string };
    const now = new Date();
    const on = (day: number, hour: number) => new Date(now.getFullYear(), now.getMonth(), day, hour).toISOString();
    const seeded = (id: string, title: string, dueAt: string, provider: string, summary: string, state: string) => ({
      id, title, format: "text", createdAt: new Date().toISOString(), summary, dueAt, timeZone: "UTC",
      targets: [{ id: `${id}-t`, version: 1, provider, destinationName: "Tea Page", state, publishId: `${id}-p`, dueAt }],
    });
    await control("publications", {
      projectId: project.id,
      items: [
        seeded("spring", "Spring launch video", on(10, 9), "facebook", "scheduled", "scheduled_on_platform"),
        seeded("hours", "Opening hours", on(12, 8), "threads", "published", "published"),
        seeded("fair", "Autumn harvest festival announcement for the whole valley", on(14, 8), "facebook", "scheduled", "scheduled_on_platform"),
      ],
    });
    const page = await signedInPage(world, person.email, { width: 1200, height: 800 });
    await openPublishing(page, "Tea Month");
    await page.getByRole("button", { name: "Calendar", exact: true }).click();
    const month = page.locator("[data-publishing-calendar]");
    const chip = month.locator('[data-chip="spring"]');
    await chip.waitFor();
    for (const language of ["en", "vi"] as const) {
      await showIn(page, language);
      // Nothing in the chip cuts its words, across or down.
      const cut = await chip.evaluate((el) =>
        [el, ...Array.from(el.querySelectorAll<HTMLElement>("*"))]
          .filter((part) => getComputedStyle(part).overflow !== "visible" && !part.closest(".sr-only") && (part.scrollWidth > part.clientWidth || part.scrollHeight > part.clientHeight))
          .map((part) => part.textContent),
      );
      expect(cut, language).toEqual([]);
      await expect(chip.innerText(), language).resolves.toMatch(/Spring launch video$/);
      expect(await outsideTheirCard(month.locator('[role="gridcell"]:has([data-chip])')), language).toEqual([]);
      const published = await month.locator('[data-chip="hours"]').evaluate((el) => {
        const probe = el.parentElement!.appendChild(document.createElement("span"));
        probe.className = "text-accent";
        const accent = getComputedStyle(probe).color;
        probe.remove();
        return getComputedStyle(el).color === accent;
      });
      expect(published, language).toBe(true);
    }
    // With a sheet beside it the page gives way: at 1,600 px the days keep
    // a chip's words whole and inside its day; at 1,200 px a day would leave
    // a title a few letters, and the month shows as its list.
    await showIn(page, "en");
    await chip.click();
    await page.locator(".stack-sheet-panel").first().waitFor();
    await inputUnlocked(page);
    const rows = month.locator('[data-month-row="spring"], [data-month-row="fair"]');
    for (const width of [1200, 1600]) {
      await page.setViewportSize({ width, height: 800 });
      for (const language of ["en", "vi"] as const) {
        await showIn(page, language);
        const where = `${language} at ${width}`;
        if (width === 1200) {
          await expect.poll(() => month.getByRole("grid").count(), { message: where }).toBe(0);
          for (const row of await rows.all()) expect(await clippedTexts(row), where).toEqual([]);
          continue;
        }
        await chip.waitFor();
        const split = await chip.locator("span.font-medium").evaluate((el) => {
          const text = el.firstChild!;
          const broken: string[] = [];
          let at = 0;
          for (const word of (el.textContent ?? "").split(" ")) {
            const range = document.createRange();
            range.setStart(text, at);
            range.setEnd(text, at + word.length);
            // A word split over two lines has boxes at two heights; one cut off at the end of the clamp doesn't.
            const tops = new Set(Array.from(range.getClientRects()).filter((box) => box.width > 0).map((box) => Math.round(box.top)));
            if (tops.size > 1) broken.push(word);
            at += word.length + 1;
          }
          return broken;
        });
        expect(split, where).toEqual([]);
        expect(await clippedTexts(chip), where).toEqual([]);
        expect(await outsideTheirCard(month.locator('[role="gridcell"]:has([data-chip])')), where).toEqual([]);
      }
    }
    await page.context().close();
  });

  it("beside a sheet shows the list whole, every post with its status, at 1,200 and 1,600 px, in English and Vietnamese, light and dark", async () => {
    const project = (await call("POST", "/projects", { name: "Tea List" })).body as { id: string };
    const dueAt = new Date(Date.now() + 26 * 3_600_000).toISOString();
    const seeded = (id: string, title: string, summary: string, targets: { provider: string; destinationName: string; state: string }[]) => ({
      id, title, format: "text", createdAt: new Date().toISOString(), summary, dueAt, timeZone: "UTC",
      targets: targets.map((target, i) => ({ id: `${id}-${i}`, version: 1, publishId: `${id}-p${i}`, dueAt, ...target })),
    });
    await control("publications", {
      projectId: project.id,
      items: [
        seeded("spring", "Spring launch", "scheduled", [{ provider: "facebook", destinationName: "Tea Page", state: "scheduled_on_platform" }]),
        seeded("hours", "Opening hours", "partly_published", [
          { provider: "threads", destinationName: "Tea Threads", state: "published" },
          { provider: "tiktok", destinationName: "Tea Shop", state: "failed" },
        ]),
      ],
    });
    const page = await signedInPage(world, person.email, { width: 1600, height: 800 });
    await openPublishing(page, "Tea List");
    const list = page.locator("[data-publishing-list]");
    await list.getByText("Spring launch").click();
    await sheet(page).waitFor();
    await inputUnlocked(page);
    const frame = list.locator('[data-table-id="publishing.jobs"]');
    await inEveryLook(page, [1200, 1600], async (where) => {
      expect(await scrollsSideways(frame), where).toBe(false);
      expect(await clippedTexts(frame, { down: true }), where).toEqual([]);
      const rows = frame.locator("tbody tr");
      expect(await rows.count(), where).toBe(2);
      for (const row of await rows.all()) expect(await row.locator("[data-part=badge-label]").count(), where).toBe(1);
    });
    await page.context().close();
  });

  it("moves a held Facebook post to a new time with consent, then cancels its schedule", async () => {
    const project = (await call("POST", "/projects", { name: "Herb Shop" })).body as { id: string };
    const tokens: Tokens = { connections: {}, destinations: {} };
    const destination = await linkAccount(project.id, "facebook", "Herb Page", tokens);
    const held = await heldPost(project.id, destination, "Summer menu", 5, tokens);

    const page = await signedInPage(world, person.email);
    await openPublishing(page, "Herb Shop");
    await installChannelBridge(page, tokens);
    await page.locator("[data-publishing-list]").getByText("Summer menu").click();
    const open = sheet(page);
    await open.getByText("Scheduled on Facebook", { exact: true }).first().waitFor();

    await open.getByRole("button", { name: "Change time…", exact: true }).click();
    // An hour later the same day in the publication's zone (UTC), or earlier when that crosses midnight.
    const due = new Date(held.dueAt);
    const hour = due.getUTCHours() < 23 ? due.getUTCHours() + 1 : due.getUTCHours() - 1;
    await open.getByLabel("Time", { exact: true }).fill(`${String(hour).padStart(2, "0")}:${String(due.getUTCMinutes()).padStart(2, "0")}`);
    const save = open.getByRole("button", { name: "Save new time", exact: true });
    expect(await save.isDisabled()).toBe(true);
    await open.getByText("Confirm consent for the new time.", { exact: true }).waitFor();
    await open.getByRole("checkbox", { name: "I consent to Facebook publishing this approved post at the new time instead." }).click();
    await save.click();
    await open.waitFor({ state: "detached" });

    const moved = (await call("GET", `/publications/${held.id}`)).body;
    expect(new Date(moved.dueAt).getUTCHours()).toBe(hour);
    expect(moved.targets[0].state).toBe("scheduled_on_platform");
    const calls = (await page.evaluate(() => (window as unknown as { __channelCalls: { path: string; body: Record<string, unknown> }[] }).__channelCalls)).filter((c) => c.path.endsWith("/reschedule"));
    expect(calls).toHaveLength(1);
    expect(calls[0]!.body).toMatchObject({ consent: { textVersion: "facebook-page-post-2026-11-27", accepted: true } });

    await page.locator("[data-publishing-list]").getByText("Summer menu").click();
    await sheet(page).getByRole("button", { name: "Cancel schedule…", exact: true }).click();
    await sheet(page).getByText("Cancel the schedule for Summer menu?", { exact: true }).waitFor();
    await sheet(page).getByRole("button", { name: "Cancel post", exact: true }).click();
    await sheet(page).getByText("Cancelled 1 account for Summer menu. Check the post for the actual result of each account.", { exact: true }).waitFor();
    expect((await call("GET", `/publications/${held.id}`)).body.targets[0].state).toBe("cancelled");
    await page.context().close();
  });

  it("shows counts in the Performance view, compact from 100,000, and keeps its filters when the view is left and opened again", async () => {
    await countedPost("Tea Films", "Film Page", "Trailer", { freshness: "current", updatedAt: new Date().toISOString(), counts: { views: 123_456, reactions: 99_999, comments: null, shares: 3 } });

    const page = await signedInPage(world, person.email);
    await openPublishing(page, "Tea Films");
    await page.getByRole("button", { name: "Performance", exact: true }).click();
    const view = page.locator("[data-performance]");
    await view.getByText("Trailer").waitFor();
    await view.getByText("123.5k", { exact: true }).waitFor();
    await view.getByText("99,999", { exact: true }).waitFor();
    await view.getByText("Not available", { exact: true }).first().waitFor();

    await view.getByRole("combobox", { name: /Project/ }).click();
    await page.getByRole("option", { name: "All projects", exact: true }).click();
    await view.getByText("Trailer").waitFor();
    await page.getByRole("button", { name: "List", exact: true }).click();
    await page.locator("[data-publishing-list]").waitFor();
    await page.getByRole("button", { name: "Performance", exact: true }).click();
    await expect.poll(async () => (await page.locator("[data-performance]").getByRole("combobox", { name: /Project/ }).textContent()) ?? "").toContain("All projects");
    await page.context().close();
  });

  it.each([
    ["an account whose tokens aren't here offers to authorize it, and Refresh asks nothing for it", { freshness: "stale" }, "This account isn’t authorized on this computer. Authorize it to update these counts.", "Authorize on this computer", "Count Page"],
    ["a connection that can't read counts offers to reconnect it", { freshness: "stale", issue: { code: "permission_missing", at: null } }, "This connection can’t read counts. Reconnect Facebook to allow it; publishing still works.", "Reconnect", "Connect a channel"],
  ])("%s", async (_, stats, sentence, fix, panelTitle) => {
    const { target } = await countedPost("Tea Counts", "Count Page", "Counted post", { updatedAt: new Date(Date.now() - 3 * 3_600_000).toISOString(), counts: { views: 12, reactions: 3, comments: 1, shares: 0 }, ...stats });

    const page = await signedInPage(world, person.email);
    // This computer holds no tokens for the account.
    await installChannelBridge(page, { connections: {}, destinations: {} });
    await openPublishing(page, "Tea Counts");
    await page.locator("[data-publishing-list]").getByText("Counted post").click();
    const counts = sheet(page).locator(`[data-counts="${target}"]`);
    await counts.getByText(sentence, { exact: false }).waitFor();
    await counts.getByText("Updated", { exact: false }).waitFor();
    await sheet(page).getByRole("button", { name: "Refresh", exact: true }).click();
    await counts.getByRole("button", { name: fix, exact: true }).click();
    await page.locator(`.stack-sheet-panel[aria-label="${panelTitle}"]`).waitFor();
    const refreshes = (await page.evaluate(() => (window as unknown as { __channelCalls: { path: string }[] }).__channelCalls)).filter((c) => c.path === "/publication-stats/refresh");
    // Waiting to be authorized here: no refresh. A lasting issue: no refresh either.
    expect(refreshes).toHaveLength(0);
    await page.context().close();
  });

  it("a held post's cancel refused for lack of authorization here says so and waits for it; an erased account's post and cancel say what can't be known, and a post that waits for authorization here offers it", async () => {
    const project = (await call("POST", "/projects", { name: "Tea Cancel" })).body as { id: string };
    const tokens: Tokens = { connections: {}, destinations: {} };
    const destination = await linkAccount(project.id, "facebook", "Cancel Page", tokens);
    await heldPost(project.id, destination, "Held post", 4, tokens);
    await control("publications", {
      projectId: project.id,
      items: [
        {
          id: "erased-1",
          title: "Erased post",
          format: "text",
          createdAt: new Date().toISOString(),
          summary: "attention",
          targets: [
            { id: "e-t", version: 1, provider: "tiktok", destinationName: "Gone Shop", state: "unknown", identityErased: true },
            { id: "e-p", version: 1, provider: "facebook", destinationName: "Gone Page", state: "published", identityErased: true },
            { id: "e-c", version: 1, provider: "facebook", destinationName: "Held Page", state: "cancelled", publishId: "facebook-held" },
            { id: "e-a", version: 1, provider: "facebook", destinationId: destination, destinationName: "Cancel Page", state: "action_required", reason: "authorize_on_this_computer" },
          ],
        },
      ],
    });

    const page = await signedInPage(world, person.email);
    await installChannelBridge(page, { connections: {}, destinations: {} });
    await openPublishing(page, "Tea Cancel");
    await page.locator("[data-publishing-list]").getByText("Held post").click();
    await sheet(page).getByRole("button", { name: "Cancel schedule…", exact: true }).click();
    await sheet(page).getByRole("button", { name: "Cancel post", exact: true }).click();
    await sheet(page).getByText("Facebook didn’t cancel this post.", { exact: true }).waitFor();
    await sheet(page).getByText(/Cancel Page isn’t authorized on this computer\. The post is still scheduled for .+ UTC\./).waitFor();
    await sheet(page).getByText("Authorize the Page here, then cancel again.", { exact: true }).waitFor();
    expect(await sheet(page).getByRole("button", { name: "Cancel schedule…", exact: true }).isDisabled()).toBe(true);
    await sheet(page).getByRole("button", { name: "Authorize on this computer", exact: true }).click();
    const authorize = page.locator('.stack-sheet-panel[aria-label="Cancel Page"]');
    await authorize.waitFor();
    // Sheets ignore input while they move: each Escape once the last one has settled.
    await inputUnlocked(page);
    await page.keyboard.press("Escape");
    await authorize.waitFor({ state: "detached" });
    await inputUnlocked(page);
    await page.keyboard.press("Escape");
    await expect.poll(() => sheet(page).count()).toBe(0);

    await page.locator("[data-publishing-list]").getByText("Erased post").click();
    const target = (id: string) => sheet(page).locator(`[data-target="${id}"]`);
    await target("e-p").getByText("Published. Its post ID was erased after a data deletion request.", { exact: true }).waitFor();
    await target("e-c").getByText("Cancelled on Facebook before its time.", { exact: true }).waitFor();
    await target("e-a").getByRole("button", { name: "Authorize on this computer", exact: true }).waitFor();
    await target("e-a").getByRole("button", { name: "Resume", exact: true }).waitFor();
    await sheet(page).getByRole("button", { name: "Cancel unsent", exact: true }).click();
    await sheet(page).getByText("Gone Shop may already have this post. Cancelling only closes it here.", { exact: true }).waitFor();
    await page.context().close();
  });

  it("says a post whose content was deleted keeps the snapshot you approved, and says nothing of it for one whose content is there, in English and Vietnamese", async () => {
    const project = (await call("POST", "/projects", { name: "Tea Deleted" })).body as { id: string };
    const post = (id: string, title: string, contentId: string | null) => ({
      id,
      version: 1,
      contentId,
      title,
      format: "text",
      mode: "now",
      createdAt: new Date().toISOString(),
      summary: "published",
      targets: [{ id: `${id}-t`, version: 1, provider: "facebook", destinationName: "Tea Page", state: "published", publicPostIds: ["1"] }],
    });
    await control("publications", { projectId: project.id, items: [post("gone-1", "Old promo", null), post("kept-1", "New promo", crypto.randomUUID())] });

    const page = await signedInPage(world, person.email);
    await openPublishing(page, "Tea Deleted");
    const said = {
      en: "Its content was deleted; the snapshot you approved is kept with this post.",
      vi: "Nội dung của bài này đã bị xóa; bản chụp bạn đã duyệt vẫn được giữ cùng bài đăng.",
    };
    for (const language of ["en", "vi"] as const) {
      await page.evaluate((lang) => window.pellora!.activateLanguage(lang), language);
      await page.waitForFunction((lang) => document.documentElement.lang === lang, language);
      for (const [id, title, shown] of [["gone-1", "Old promo", said[language]], ["kept-1", "New promo", null]] as const) {
        await page.locator("[data-publishing-list]").getByText(title).click();
        // Found by what it holds: the sheet's title changes with the language.
        const open = page.locator(`[data-publication-sheet="${id}"]`);
        await open.waitFor();
        if (shown) expect(await open.locator("[data-deleted-content]").textContent(), language).toBe(shown);
        else expect(await open.locator("[data-deleted-content]").count(), language).toBe(0);
        await inputUnlocked(page);
        await page.keyboard.press("Escape");
        await open.waitFor({ state: "detached" });
      }
    }
    await page.context().close();
  });

  it("reloads the list every 30 seconds while the window shows it, and keeps the last list with the stale text when a reload fails", async () => {
    const project = (await call("POST", "/projects", { name: "Tea Clock" })).body as { id: string };
    const tokens: Tokens = { connections: {}, destinations: {} };
    const destination = await linkAccount(project.id, "facebook", "Clock Page", tokens);
    await heldPost(project.id, destination, "First post", 3, tokens);

    const page = await openAtBackend(world);
    await page.clock.install();
    await submitSignIn(page, person.email);
    const asked: string[] = [];
    page.on("request", (r) => r.url().includes(`/projects/${project.id}/publications?filter=`) && asked.push(r.url()));
    await openPublishing(page, "Tea Clock");
    const list = page.locator("[data-publishing-list]");
    await list.getByText("First post").waitFor();
    const loaded = asked.length;

    await heldPost(project.id, destination, "Second post", 4, tokens);
    // The clock also moves with real time between steps: the check before the reload leaves room for that.
    await page.clock.runFor(25_000);
    expect(asked.length).toBe(loaded);
    await page.clock.runFor(5_000);
    await list.getByText("Second post").waitFor();
    expect(asked.length).toBe(loaded + 1);

    await page.route(/\/publications\?filter=all/, (route) => route.fulfill({ status: 500, body: "{}", contentType: "application/json" }));
    await page.clock.runFor(30_000);
    await page.getByText(/Could not refresh\. Showing the last list this computer loaded; times and states may be out of date\./).waitFor();
    await list.getByText("Second post").waitFor();
    await page.unroute(/\/publications\?filter=all/);

    // A hidden window asks nothing; shown again, the next tick reloads.
    await setPageHidden(page, true);
    const hiddenAt = asked.length;
    await page.clock.runFor(120_000);
    expect(asked.length).toBe(hiddenAt);
    await setPageHidden(page, false);
    await page.clock.runFor(30_000);
    await expect.poll(() => asked.length).toBe(hiddenAt + 1);
    await expect.poll(() => page.getByText(/Could not refresh\. Showing the last list/).count()).toBe(0);
    await page.context().close();
  });

  it("draws a post at 00:30 on the 1st of this computer's zone on the 1st, and reloads the month every 60 seconds", async () => {
    const project = (await call("POST", "/projects", { name: "Tea Tokyo" })).body as { id: string };
    // 00:30 on the 1st in Tokyo is still the day before in UTC.
    const seeded = (id: string, title: string, dueAt: string) => ({
      id,
      title,
      format: "text",
      createdAt: new Date().toISOString(),
      summary: "scheduled",
      dueAt,
      timeZone: "Asia/Tokyo",
      targets: [{ id: `${id}-t`, version: 1, provider: "facebook", destinationName: "Tokyo Page", state: "scheduled_on_platform", publishId: `${id}-p`, dueAt }],
    });
    // The 1st of next month in Tokyo (UTC+9 all year), and its 20th.
    const tokyoNow = new Date(Date.now() + 9 * 3_600_000);
    const [year, next] = [tokyoNow.getUTCFullYear(), tokyoNow.getUTCMonth() + 1];
    const day = (d: number, hour: number, minute: number) => new Date(Date.UTC(year, next, d, hour - 9, minute));
    const key = (d: number) => day(d, 12, 0).toISOString().slice(0, 10);
    const newYear = seeded("first", "First of the month", day(1, 0, 30).toISOString());
    await control("publications", { projectId: project.id, items: [newYear] });

    const page = await openAtBackend(world, undefined, "Asia/Tokyo");
    await page.clock.install();
    await submitSignIn(page, person.email);
    await openPublishing(page, "Tea Tokyo");
    await page.getByRole("button", { name: "Calendar", exact: true }).click();
    const month = page.locator("[data-publishing-calendar]");
    await month.getByRole("grid").waitFor();
    await month.getByRole("button", { name: "Next month", exact: true }).click();
    await month.locator(`[data-day="${key(1)}"] [data-chip="first"]`).waitFor();
    expect(await month.locator('[data-chip="first"]').textContent()).toContain("00:30 Facebook · First of the month");

    await control("publications", { projectId: project.id, items: [newYear, seeded("later", "Later post", day(20, 10, 0).toISOString())] });
    // The clock also moves with real time between steps: the check before the reload leaves room for that.
    await page.clock.runFor(50_000);
    expect(await month.locator('[data-chip="later"]').count()).toBe(0);
    await page.clock.runFor(10_000);
    await month.locator(`[data-day="${key(20)}"] [data-chip="later"]`).waitFor();
    await page.context().close();
  });

  it("a Performance page that no longer exists when the view is opened again returns to the first page", async () => {
    const project = (await call("POST", "/projects", { name: "Tea Pages" })).body as { id: string };
    const tokens: Tokens = { connections: {}, destinations: {} };
    const destination = await linkAccount(project.id, "facebook", "Pages Page", tokens);
    const targets: string[] = [];
    // One after another, so that the newest is listed first.
    for (let n = 1; n <= 26; n++) {
      const held = await heldPost(project.id, destination, `Post ${String(n).padStart(2, "0")}`, 2, tokens);
      targets.push(held.targets[0]!.id);
      await control(`publishing/targets/${held.targets[0]!.id}`, { state: "published", settledAt: new Date().toISOString() });
    }

    const page = await signedInPage(world, person.email);
    await openPublishing(page, "Tea Pages");
    await page.getByRole("button", { name: "Performance", exact: true }).click();
    const view = page.locator("[data-performance]");
    await view.getByText("Post 26", { exact: true }).waitFor();
    await view.getByRole("button", { name: "Next page", exact: true }).click();
    await view.getByText("Post 01", { exact: true }).waitFor();

    // Two posts leave the published ones: the second page's cursor now points past the end.
    for (const id of targets.slice(-2)) await control(`publishing/targets/${id}`, { state: "processing" });
    await page.getByRole("button", { name: "List", exact: true }).click();
    await page.locator("[data-publishing-list]").waitFor();
    await page.getByRole("button", { name: "Performance", exact: true }).click();
    await view.getByText("Post 24", { exact: true }).waitFor();
    await view.getByText("Post 01", { exact: true }).waitFor();
    expect(await view.getByRole("navigation", { name: "Performance pages" }).count()).toBe(0);
    expect(await page.getByText("This page is no longer available.").count()).toBe(0);
    await page.context().close();
  });

  it("reloads an open publication every 15 seconds while an account's post is on its way", async () => {
    const project = (await call("POST", "/projects", { name: "Tea Sheet" })).body as { id: string };
    const tokens: Tokens = { connections: {}, destinations: {} };
    const destination = await linkAccount(project.id, "facebook", "Sheet Page", tokens);
    const held = await heldPost(project.id, destination, "Processing post", 2, tokens);
    const target = held.targets[0]!.id;
    // Its next check is an hour away, so no status check runs meanwhile.
    await control(`publishing/targets/${target}`, { state: "processing", nextAt: new Date(Date.now() + 3_600_000).toISOString() });

    const page = await openAtBackend(world);
    await page.clock.install();
    await submitSignIn(page, person.email);
    await openPublishing(page, "Tea Sheet");
    await page.locator("[data-publishing-list]").getByText("Processing post").click();
    const story = sheet(page).locator(`[data-target="${target}"]`);
    await story.getByText("Facebook accepted it and is processing it. Pellora checks while Publishing is open.", { exact: true }).waitFor();

    await control(`publishing/targets/${target}`, { state: "published", publicPostIds: ["facebook-public-1"], settledAt: new Date().toISOString() });
    expect(await story.getByText("Published on Facebook as facebook-public-1.", { exact: true }).count()).toBe(0);
    await page.clock.runFor(15_000);
    await story.getByText("Published on Facebook as facebook-public-1.", { exact: true }).waitFor();
    await page.context().close();
  });

  it("says the checks passed only after a resume that ran them again", async () => {
    const project = (await call("POST", "/projects", { name: "Tea Resume" })).body as { id: string };
    const tokens: Tokens = { connections: {}, destinations: {} };
    const destination = await linkAccount(project.id, "facebook", "Resume Page", tokens);
    const rows = [
      ["send_interrupted", "Resume", false],
      ["missed", "Publish now", false],
      ["media", "Check again and resume", true],
    ] as const;
    const targets: string[] = [];
    for (const [reason] of rows) {
      const held = await heldPost(project.id, destination, `Stopped ${reason}`, 2, tokens);
      targets.push(held.targets[0]!.id);
      await control(`publishing/targets/${held.targets[0]!.id}`, { state: "action_required", reason, publishId: null });
    }

    const page = await signedInPage(world, person.email);
    await installChannelBridge(page, tokens);
    await openPublishing(page, "Tea Resume");
    for (const [i, [reason, button, checked]] of rows.entries()) {
      await page.locator("[data-publishing-list]").getByText(`Stopped ${reason}`).click();
      const story = sheet(page).locator(`[data-target="${targets[i]}"]`);
      await story.getByRole("button", { name: button, exact: true }).click();
      await story.getByText("Facebook accepted it and is processing it. Pellora checks while Publishing is open.", { exact: true }).waitFor();
      expect(await sheet(page).getByText("Checks passed. Sending it to Facebook again; its result shows here.", { exact: true }).count(), reason).toBe(checked ? 1 : 0);
      // Sheets ignore input while they move: Escape once the last one has settled.
      await inputUnlocked(page);
      await page.keyboard.press("Escape");
      await expect.poll(() => sheet(page).count()).toBe(0);
    }
    await page.context().close();
  });

  it("reloads an open publication's counts every 60 seconds only while no other sheet covers it", async () => {
    const { held, target } = await countedPost("Tea Top", "Top Page", "Counted on top", { freshness: "stale", updatedAt: new Date(Date.now() - 3_600_000).toISOString(), counts: { views: 12, reactions: 3, comments: 1, shares: 0 } });

    const page = await openAtBackend(world);
    await page.clock.install();
    await submitSignIn(page, person.email);
    // No tokens here: the counts offer to authorize the account, in a sheet above.
    await installChannelBridge(page, { connections: {}, destinations: {} });
    const asked: string[] = [];
    page.on("request", (r) => r.url().endsWith(`/publications/${held.id}/stats`) && asked.push(r.url()));
    await openPublishing(page, "Tea Top");
    await page.locator("[data-publishing-list]").getByText("Counted on top").click();
    const counts = sheet(page).locator(`[data-counts="${target}"]`);
    await counts.getByText("This account isn’t authorized on this computer.", { exact: false }).waitFor();
    await expect.poll(() => asked.length).toBeGreaterThan(0);
    const first = asked.length;

    await counts.getByRole("button", { name: "Authorize on this computer", exact: true }).click();
    const above = page.locator('.stack-sheet-panel[aria-label="Top Page"]');
    await above.waitFor();
    await page.clock.runFor(60_000);
    await page.waitForTimeout(500);
    expect(asked.length).toBe(first);

    // On top again: the counts load at once, then every 60 seconds. Escape
    // once the sheet above has settled closes only that one.
    await inputUnlocked(page);
    await page.keyboard.press("Escape");
    await above.waitFor({ state: "detached" });
    await expect.poll(() => asked.length).toBe(first + 1);
    await page.clock.runFor(60_000);
    await expect.poll(() => asked.length).toBe(first + 2);
    expect(await sheet(page).count()).toBe(1);
    await page.context().close();
  });

  it("opens one sheet for a post clicked twice while the page was too busy to draw between the clicks", async () => {
    const project = (await call("POST", "/projects", { name: "Tea Twice" })).body as { id: string };
    const tokens: Tokens = { connections: {}, destinations: {} };
    const destination = await linkAccount(project.id, "facebook", "Twice Page", tokens);
    await heldPost(project.id, destination, "Clicked twice", 2, tokens);

    const page = await signedInPage(world, person.email);
    await openPublishing(page, "Tea Twice");
    const row = page.locator("[data-publishing-list]").getByText("Clicked twice");
    // Both clicks in one task, longer apart than the sheets' quiet time: nothing is drawn in between.
    await row.evaluate((element) => {
      (element as HTMLElement).click();
      const until = performance.now() + 400;
      while (performance.now() < until);
      (element as HTMLElement).click();
    });
    await sheet(page).first().getByText("Scheduled on Facebook", { exact: true }).first().waitFor();
    await page.waitForTimeout(600);
    expect(await sheet(page).count()).toBe(1);
    await page.context().close();
  });

  it("says a mark as published against a changed post is stale", async () => {
    const project = (await call("POST", "/projects", { name: "Tea Notes" })).body as { id: string };
    const tokens: Tokens = { connections: {}, destinations: {} };
    const destination = await linkAccount(project.id, "facebook", "Notes Page", tokens);
    const held = await heldPost(project.id, destination, "Unclear post", 2, tokens);
    const target = held.targets[0]!.id;
    await control(`publishing/targets/${target}`, { state: "unknown" });

    const page = await signedInPage(world, person.email);
    await openPublishing(page, "Tea Notes");
    await installChannelBridge(page, tokens);
    await page.locator("[data-publishing-list]").getByText("Unclear post").click();
    const open = sheet(page);
    await open.getByText("Pellora may have sent this post.", { exact: true }).waitFor();
    const again = open.getByRole("button", { name: "Send again", exact: true });
    expect(await again.isDisabled()).toBe(true);
    // Meanwhile the post changes elsewhere.
    await control(`publishing/targets/${target}`, { reason: "checked_elsewhere" });
    await open.getByRole("button", { name: "It is on Facebook", exact: true }).click();
    await open.getByText("This post changed in the meantime. Reload it and try again.", { exact: true }).waitFor();
    expect((await call("GET", `/publications/${held.id}`)).body.targets[0].state).toBe("unknown");
    await page.context().close();
  });

  it("with a draft and nothing sent, the list offers Publish a post, which chooses the post over the Publishing screen, in English and Vietnamese", async () => {
    const project = (await call("POST", "/projects", { name: "Tea Compose" })).body as { id: string };
    await call("POST", `/projects/${project.id}/content`, { internalTitle: "Autumn blend", variants: { shared: { body: "Autumn" } }, mutationId: crypto.randomUUID() });
    const page = await signedInPage(world, person.email, { width: 1200, height: 800 });
    await openPublishing(page, "Tea Compose");
    const list = page.locator("[data-publishing-list]");
    for (const [language, publish, picked] of [["vi", "Đăng một bài", "Chọn bài để đăng"], ["en", "Publish a post", "Choose the post to publish"]] as const) {
      await showIn(page, language);
      await list.getByRole("button", { name: publish, exact: true }).click();
      const picker = page.locator(".stack-sheet-panel").filter({ hasText: picked });
      await picker.getByText("Autumn blend").waitFor();
      expect(await page.locator("#project-nav button[aria-current=page]").textContent()).toMatch(language === "en" ? /^Publishing/ : /^Đăng bài/);
      await page.locator("[data-publishing-section]").waitFor();
      await inputUnlocked(page);
      await page.keyboard.press("Escape");
      await picker.waitFor({ state: "detached" });
    }
    await page.context().close();
  });

  it("says an empty list is empty and a failed one is not, and a month too full for one view leads to the list", async () => {
    const project = (await call("POST", "/projects", { name: "Tea Empty" })).body as { id: string };
    const page = await signedInPage(world, person.email);
    await openPublishing(page, "Tea Empty");
    await page.getByText("Nothing sent or scheduled from Tea Empty yet", { exact: true }).waitFor();
    // The empty list offers it; the header doesn't.
    expect(await page.locator("[data-publishing-section] > header").getByRole("button", { name: "Publish a post", exact: true }).count()).toBe(0);
    await page.locator("[data-publishing-list]").getByRole("button", { name: "Publish a post", exact: true }).waitFor();

    await page.route(/\/publications\?filter=all/, (route) => route.fulfill({ status: 500, body: "{}", contentType: "application/json" }));
    await page.getByRole("button", { name: "Calendar", exact: true }).click();
    await page.getByRole("button", { name: "List", exact: true }).click();
    await page.getByText(/^Could not load publishing jobs\. This is not an empty schedule\./).waitFor();
    await page.unroute(/\/publications\?filter=all/);

    const tokens: Tokens = { connections: {}, destinations: {} };
    const destination = await linkAccount(project.id, "facebook", "Empty Page", tokens);
    await heldPost(project.id, destination, "First of two", 2, tokens);
    await heldPost(project.id, destination, "Second of two", 3, tokens);
    await control("publishing/config", { calendarLimit: 1 });
    try {
      await page.setViewportSize({ width: 640, height: 900 });
      await page.getByRole("button", { name: "Calendar", exact: true }).click();
      const month = page.locator("[data-publishing-calendar]");
      await month.getByText("Posts this month", { exact: true }).waitFor();
      expect(await month.getByRole("grid").count()).toBe(0);
      await month.getByText(/This month has more posts than one view shows\./).waitFor();
      await month.getByRole("button", { name: "Open All jobs", exact: true }).click();
      await page.locator("[data-publishing-list]").getByText("Second of two").waitFor();
    } finally {
      await control("publishing/config", { calendarLimit: 200 });
    }
    await page.context().close();
  });

  // Answers a load of the list, the month, the counts or one post can't read:
  // a page of text where JSON belongs, and JSON without what the screen shows.
  it.each([
    ["the list", "text", /\/publications\?filter=all/, null],
    ["the list", "JSON", /\/publications\?filter=all/, null],
    ["the month", "text", /\/publications\/calendar\?/, "Calendar"],
    ["the month", "JSON", /\/publications\/calendar\?/, "Calendar"],
    ["the counts", "text", /\/publication-stats\?limit=25/, "Performance"],
    ["the counts", "JSON", /\/publication-stats\?limit=25/, "Performance"],
    ["a post", "text", /\/publications\/pub-unreadable$/, null],
    ["a post", "JSON", /\/publications\/pub-unreadable$/, null],
  ] as const)("says %s couldn't load when its answer is %s it can't read, not that a save didn't go through", async (_, kind, path, view) => {
    const name = `Tea Unread ${Math.random().toString(36).slice(2, 6)}`;
    const project = (await call("POST", "/projects", { name })).body as { id: string };
    await control("publications", { projectId: project.id, items: [{ id: "pub-unreadable", userId: person.userId, title: "Harvest fair", summary: "scheduled", targets: [{ id: "t-unreadable", provider: "facebook", destinationName: "Fair Page", state: "scheduled" }] }] });
    const page = await signedInPage(world, person.email);
    const answer = kind === "text" ? { contentType: "text/html", body: "<html>Gateway</html>" } : { contentType: "application/json", body: JSON.stringify({ id: "pub-unreadable", title: "Harvest fair" }) };
    await page.route(path, (route) => route.fulfill({ status: 200, ...answer }));
    await openPublishing(page, name);
    if (view) await page.getByRole("button", { name: view, exact: true }).click();
    else if (path.source.includes("pub-unreadable")) await page.locator("[data-publishing-list]").getByRole("button", { name: "Harvest fair" }).click();
    await page.getByText(/This couldn’t load: Pellora sent an answer this app can’t read\. Nothing was changed; try again\./).first().waitFor();
    expect(await page.getByText(/The save didn’t go through/).count()).toBe(0);
    await page.context().close();
  });

  it.each([
    ["with the account authorized here, checks a held post past its time and shows what became of it", true],
    ["without the account's tokens here, stops the checks and asks to authorize", false],
  ])("%s", async (_, authorized) => {
    const project = (await call("POST", "/projects", { name: `Tea Due ${authorized ? "A" : "B"}` })).body as { id: string; name: string };
    const tokens: Tokens = { connections: {}, destinations: {} };
    const destination = await linkAccount(project.id, "facebook", "Due Page", tokens);
    const held = await heldPost(project.id, destination, "Morning post", 2, tokens);
    await control(`publishing/targets/${held.targets[0]!.id}`, { dueAt: new Date(Date.now() - 60_000).toISOString() });

    const page = await signedInPage(world, person.email);
    await installChannelBridge(page, authorized ? tokens : { connections: {}, destinations: {} });
    await openPublishing(page, project.name);
    const list = page.locator("[data-publishing-list]");
    if (authorized) {
      await list.getByText("Published", { exact: true }).first().waitFor();
      expect((await call("GET", `/publications/${held.id}`)).body.targets[0].state).toBe("published");
    } else {
      await list.getByText("Time passed · not checked", { exact: true }).waitFor();
      await page.getByText("Pellora can’t check what became of posts past their time until you authorize the account on this computer.", { exact: true }).first().waitFor();
      await page.getByRole("button", { name: "Authorize on this computer", exact: true }).first().waitFor();
    }
    const checks = (await page.evaluate(() => (window as unknown as { __channelCalls: { path: string; body: Record<string, unknown> }[] }).__channelCalls)).filter((c) => c.path.endsWith("/actions"));
    expect(checks[0]?.body).toMatchObject({ action: "check_status", version: expect.any(Number) });
    await page.context().close();
  });
});
