// The project overview, the Publishing item's review count and the
// publishing pieces of the gallery page in browser mode, against a
// development backend of this file's own: the steps' states, what needs the
// person and what comes next, the error and archived forms; the TikTok
// settings form, the agent preset card and the local channel check.
import type { ChildProcess } from "node:child_process";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { baseUrl, followInputLock, inputUnlocked, launch } from "../support/browser";
import { clippedTexts, inEveryLook } from "../support/fit";
import { callBackend, ownBackend } from "../support/backend";
import { calls, installBridge } from "../support/providers-bridge";
import { setPageHidden } from "../support/world";

const PASSWORD = "correct horse battery";
let backend: ChildProcess;
let api = "";
let browser: Browser;
let email = "";
let token = "";
let userId = "";

beforeAll(async () => {
  ({ child: backend, url: api } = await ownBackend());
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
  backend?.kill("SIGTERM");
});

const call = (method: string, path: string, body?: unknown, bearer = token) => callBackend(api, method, path, body, bearer);
const control = (path: string, body: unknown) => call("POST", `/__control/${path}`, body, "");
const logged = async (method: string, path: string) =>
  ((await call("GET", "/__control/requests", undefined, "")).body as { method: string; path: string; body?: string }[]).filter((r) => r.method === method && r.path === path);

beforeEach(async () => {
  email = `o${Math.random().toString(36).slice(2, 10)}@example.test`;
  await control("auth/users", { email, password: PASSWORD });
  token = (await call("POST", "/auth/native/password", { email, password: PASSWORD }, "")).body.accessToken;
  userId = (await call("GET", "/auth/me")).body.user.id;
});

const BRAND = { description: "Loose-leaf tea", audience: "Tea lovers", voice: "Warm" };
const projectWith = async (fields: Record<string, string> = {}) =>
  (await call("POST", "/projects", { name: `Tea ${Math.random().toString(36).slice(2, 6)}`, ...BRAND, ...fields })).body as { id: string; name: string; version: number };
const newPost = async (projectId: string, internalTitle: string) =>
  (await call("POST", `/projects/${projectId}/content`, { internalTitle, contentType: "post", variants: { shared: { body: "Hello", media: [] } }, mutationId: crypto.randomUUID() })).body as { id: string };
const connect = async (projectId: string, provider: string, destinations: { name: string }[]) =>
  (await control("social/connections", { userId, provider, projects: [projectId], destinations })).body as { connectionId: string; destinationIds: string[] };
const publications = (projectId: string, items: unknown[]) => control("publications", { projectId, items });
const hoursFromNow = (hours: number) => new Date(Date.now() + hours * 3_600_000).toISOString();

async function signedIn(setup?: (page: Page) => Promise<void>) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addInitScript((base) => (window.__PELLORA_API_BASE__ = base), api);
  const page = await context.newPage();
  await followInputLock(page);
  await setup?.(page);
  await page.goto(baseUrl() + "/");
  await page.fill("#auth-email", email);
  await page.fill("#auth-password", PASSWORD);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  await page.getByTestId("workspace").waitFor();
  return page;
}

async function openOverview(projectName: string, setup?: (page: Page) => Promise<void>) {
  const page = await signedIn(setup);
  await page.locator("#project-nav").getByRole("button", { name: projectName }).click();
  await page.locator("[data-overview]").waitFor();
  return page;
}

const block = (page: Page, id: "overview-needs" | "overview-coming") => page.locator(`[data-overview-block="${id}"]`);
const rowTitles = (page: Page, id: "overview-needs" | "overview-coming") =>
  block(page, id).locator("[data-overview-link], [data-overview-row]").evaluateAll((rows) => rows.map((r) => r.querySelector("[data-overview-title]")?.textContent ?? ""));
const step = (page: Page, title: string) => page.locator("ol > li").filter({ has: page.getByRole("heading", { name: title, exact: true }) });

describe("project overview", () => {
  it("names the first missing brand field and leads to finishing it; steps count only the first page of 25", async () => {
    const project = await projectWith({ audience: "" });
    await connect(project.id, "tiktok", Array.from({ length: 40 }, (_, i) => ({ name: `Shop ${i}` })));
    const page = await openOverview(project.name);
    const brand = step(page, "Brand context");
    await brand.getByText("Missing audience", { exact: true }).waitFor();
    await brand.getByRole("button", { name: "Finish brand context", exact: true }).waitFor();
    await step(page, "Channels").getByText("25 connected", { exact: true }).waitFor();
    await step(page, "Channels").getByRole("button", { name: "Manage", exact: true }).waitFor();
    await step(page, "Content").getByRole("button", { name: "Add a post", exact: true }).waitFor();
    await page.context().close();
  });

  it("shows eight waiting matters as 8 with the first six in their order", async () => {
    const project = await projectWith();
    const drafts = ["First draft", "Second draft", "Third draft"];
    for (const title of drafts) await newPost(project.id, title);
    const published = await newPost(project.id, "Already out");
    const { connectionId } = await connect(project.id, "facebook", [{ name: "Tea Page" }]);
    await control(`social/connections/${connectionId}`, { state: "reconnect_required" });
    await publications(project.id, [
      { id: "p0", contentId: published.id, summary: "published", title: "Already out", targets: [{ state: "published", provider: "tiktok" }] },
      { id: "p1", title: "Missed launch", targets: [{ state: "action_required", reason: "missed", provider: "tiktok", destinationName: "Shop" }] },
      { id: "p2", title: "Moved sale", targets: [{ state: "action_required", reason: "needs_rescheduling", provider: "youtube", destinationName: "Tube" }] },
      { id: "p3", title: "Broken post", targets: [{ state: "failed", provider: "threads", destinationName: "Threads shop" }] },
      { id: "p4", title: "Another broken post", targets: [{ state: "failed", provider: "tiktok", destinationName: "Shop" }] },
    ]);
    const listed = ((await call("GET", `/projects/${project.id}/content?status=active&limit=25`)).body.items as { internalTitle: string }[])
      .map((item) => item.internalTitle)
      .filter((title) => title !== "Already out");

    const page = await openOverview(project.name);
    const needs = block(page, "overview-needs");
    await needs.locator("[data-overview-count]").getByText("8", { exact: true }).waitFor();
    expect(await rowTitles(page, "overview-needs")).toEqual([...listed, "Needs rescheduling · Missed launch", "Needs rescheduling · Moved sale", "Broken post"]);
    expect(await needs.locator('[data-overview-row="needs-rescheduling"]').count()).toBe(2);
    await page.context().close();
  });

  it("says a schedule on the platform whose time passed needs checking", async () => {
    const project = await projectWith();
    await publications(project.id, [
      { id: "u1", title: "Spring teaser", dueAt: hoursFromNow(-2), timeZone: "Europe/Berlin", targets: [{ state: "scheduled_on_platform", provider: "tiktok", dueAt: hoursFromNow(-2) }] },
      { id: "u2", title: "Summer menu", dueAt: hoursFromNow(30), timeZone: "UTC", targets: [{ state: "scheduled", provider: "youtube" }] },
    ]);
    const page = await openOverview(project.name);
    const coming = block(page, "overview-coming");
    await coming.getByText("Scheduled on TikTok · Spring teaser", { exact: true }).waitFor();
    await coming.getByText("Its time passed. Open Publishing to check what happened.", { exact: true }).waitFor();
    expect(await rowTitles(page, "overview-coming")).toEqual(["Scheduled on TikTok · Spring teaser", "Summer menu"]);
    await coming.getByText("Summer menu").click();
    await page.getByRole("heading", { name: "Publishing", level: 1 }).waitFor();
    await page.context().close();
  });

  it("puts a failure of the placements alone in the error state, and Retry loads again", async () => {
    const project = await projectWith();
    await newPost(project.id, "Only post");
    const page = await openOverview(project.name, async (p) => {
      await p.route(/\/publications\?filter=all/, (route) => route.fulfill({ status: 500, body: "{}", contentType: "application/json" }));
    });
    const notice = page.getByRole("alert").filter({ hasText: "Could not load this project’s status" });
    await notice.filter({ hasText: "Publishing state could not be loaded. Nothing was changed." }).waitFor();
    expect(await step(page, "Content").getByRole("button", { name: "Open", exact: true }).isEnabled()).toBe(true);
    expect(await block(page, "overview-needs").count()).toBe(0);
    await page.unroute(/\/publications\?filter=all/);
    await notice.getByRole("button", { name: "Retry", exact: true }).click();
    await block(page, "overview-needs").getByText("Only post", { exact: true }).waitFor();
    expect(await notice.count()).toBe(0);
    await page.context().close();
  });

  it("shows an archived project's notice and disabled steps, still listing what needs the person", async () => {
    const project = await projectWith();
    await newPost(project.id, "Kept draft");
    const page = await openOverview(project.name);
    await block(page, "overview-needs").getByText("Kept draft", { exact: true }).waitFor();
    // Archived elsewhere; the remembered place opens it again after a reload.
    await call("POST", `/projects/${project.id}/archive`, { version: project.version });
    await page.reload();
    const notice = page.getByRole("status").filter({ hasText: "This project is archived" });
    await notice.filter({ hasText: "Content, media and history stay readable. Restore the project before saving, uploading, linking channels or publishing." }).waitFor();
    for (const [title, button] of [["Brand context", "Edit"], ["Channels", "Connect a channel"], ["Content", "Open posts"]])
      expect(await step(page, title).getByRole("button", { name: button, exact: true }).isDisabled()).toBe(true);
    await block(page, "overview-needs").getByText("Kept draft", { exact: true }).waitFor();
    await notice.getByRole("button", { name: "Restore project", exact: true }).click();
    await page.locator('.stack-sheet-panel[aria-label="Restore project"]').waitFor();
    await page.context().close();
  });
});

describe("the Publishing item", () => {
  it("lists the agents' requests that wait for review first, not that nothing waits, and opens them, in English and Vietnamese", async () => {
    const project = await projectWith();
    const other = await projectWith();
    const asked = (projectId: string, title: string, state = "awaiting_review") => ({
      projectId,
      state,
      content: { title, stale: false, currentRevisionId: "r-1" },
      revisionNumber: 1,
      variantKey: "shared",
      provider: "facebook",
      destinations: [{ id: "d-1", name: "Tea Page" }],
      mode: "now",
      requestedBy: { client: "cli" },
    });
    await control("social/publication-requests", {
      userId,
      items: [asked(project.id, "Spring tea"), asked(project.id, "Summer tea"), asked(project.id, "Old tea", "declined"), asked(other.id, "Other tea")],
    });
    const page = await openOverview(project.name);
    const needs = block(page, "overview-needs");
    for (const [language, title] of [
      ["en", "2 requests from your agent are waiting for your review"],
      ["vi", "2 yêu cầu từ agent của bạn đang chờ bạn xem xét"],
    ] as const) {
      await page.evaluate((lang) => window.pellora!.activateLanguage(lang), language);
      await page.waitForFunction((lang) => document.documentElement.lang === lang, language);
      await expect.poll(() => rowTitles(page, "overview-needs"), { message: language }).toEqual([title]);
      expect(await needs.textContent(), language).not.toContain(language === "en" ? "Nothing waiting on you." : "Không có gì");
    }
    await page.evaluate(() => window.pellora!.activateLanguage("en"));
    await page.waitForFunction(() => document.documentElement.lang === "en");
    await needs.locator("[data-overview-link]").click();
    await page.locator('.stack-sheet-panel[aria-label="Requests from agents"] [data-requests-list]').waitFor();
    await page.context().close();
  });

  it("shows a request that came while it was open as soon as the sidebar counts it", async () => {
    const project = await projectWith();
    const page = await openOverview(project.name, (p) => p.clock.install());
    const needs = block(page, "overview-needs");
    await needs.getByText("Nothing waiting on you.", { exact: true }).waitFor();
    await control("social/publication-requests", { userId, items: [{ projectId: project.id }] });
    await page.clock.runFor(60_000);
    await page.locator("#project-nav [data-awaiting-review]").getByText("1", { exact: true }).waitFor();
    await needs.getByText("1 request from your agent is waiting for your review", { exact: true }).waitFor();
    expect(await needs.getByText("Nothing waiting on you.").count()).toBe(0);
    await page.context().close();
  });

  it("counts the requests awaiting review, the command line's too, and stops asking while the page is hidden", async () => {
    const project = await projectWith();
    await control("social/publication-requests", { userId, items: [{}, {}, { state: "declined" }] });
    const account = (await control("social/connections", { userId, provider: "facebook", name: "Acme", destinations: [{ name: "Acme Page" }] })).body as { destinationIds: string[] };
    await call("POST", "/publication-requests", { contentId: "c1", destinationIds: account.destinationIds });
    const page = await openOverview(project.name, (p) => p.clock.install());
    const count = page.locator("#project-nav [data-awaiting-review]");
    await count.getByText("3", { exact: true }).waitFor();

    const asked = async () => (await logged("GET", "/publication-requests")).length;
    const first = await asked();
    await page.clock.runFor(60_000);
    await expect.poll(asked).toBe(first + 1);
    await setPageHidden(page, true);
    await page.clock.runFor(180_000);
    await page.waitForTimeout(500);
    expect(await asked()).toBe(first + 1);
    await setPageHidden(page, false);
    await page.clock.runFor(60_000);
    await expect.poll(asked).toBe(first + 2);
    await page.context().close();
  });
});

describe("beside two stacked sheets", () => {
  it("reads whole at 1,200 and 1,600 px, in English and Vietnamese, light and dark", async () => {
    const project = await projectWith();
    await control("social/publication-requests", {
      userId,
      items: [{ projectId: project.id, state: "awaiting_review", content: { title: "Spring tea", stale: false, currentRevisionId: "r-1" }, provider: "facebook", destinations: [{ id: "d-1", name: "Tea Page" }], mode: "now" }],
    });
    await publications(project.id, [{ id: "u1", title: "Summer menu", dueAt: hoursFromNow(30), timeZone: "UTC", targets: [{ state: "scheduled", provider: "youtube" }] }]);
    const page = await openOverview(project.name);
    const needs = block(page, "overview-needs");
    await needs.locator("[data-overview-link]").click();
    const list = page.locator('.stack-sheet-panel[aria-label="Requests from agents"]');
    await list.getByRole("row").filter({ hasText: "Spring tea" }).click();
    await page.locator('.stack-sheet-panel[aria-label="Publication request"]').waitFor();
    await inputUnlocked(page);
    const overview = page.locator("[data-overview]");
    await inEveryLook(page, [1200, 1600], async (where) => expect(await clippedTexts(overview, { down: true }), where).toEqual([]));
    await page.context().close();
  });
});

describe("publishing pieces on the gallery page", () => {
  async function gallery(demo: Record<string, unknown>) {
    const context = await browser.newContext({ viewport: { width: 1100, height: 900 } });
    const signIn = { accessToken: token, refreshToken: "unused", expiresAt: Date.now() + 3_600_000, user: { id: userId, email } };
    await context.addInitScript(
      ([base, given]) => {
        window.__PELLORA_API_BASE__ = base as string;
        (window as unknown as { __publishingDemo: unknown }).__publishingDemo = given;
        // The backend client reads the sign-in where the sign-in screens keep it.
        localStorage.setItem("session", JSON.stringify((given as { signIn: unknown }).signIn));
      },
      [api, { signIn, settings: { format: "video" }, creator: { privacyOptions: [] }, unaudited: false, ...demo }] as const,
    );
    const page = await context.newPage();
    await followInputLock(page);
    await page.goto(baseUrl() + "/gallery.html#publishing");
    return page;
  }
  const ALL = ["PUBLIC_TO_EVERYONE", "MUTUAL_FOLLOW_FRIENDS", "FOLLOWER_OF_CREATOR", "SELF_ONLY"];
  const enabledChoices = async (page: Page) => {
    await page.getByRole("combobox", { name: "Who can view this post" }).click();
    const list = page.getByRole("listbox");
    const enabled = await list.locator('[role="option"]:not([aria-disabled])').allTextContents();
    await page.keyboard.press("Escape");
    return enabled;
  };

  it("offers an unaudited TikTok account only “Only me”, and nothing once branded content is on", async () => {
    const page = await gallery({ creator: { privacyOptions: ALL }, unaudited: true });
    await page.getByText("Only “Only me” (private) is available until TikTok approves Pellora for public posts.", { exact: true }).waitFor();
    expect(await enabledChoices(page)).toEqual(["Only me"]);
    await page.getByLabel("This post promotes a brand, product or service", { exact: true }).click();
    await page.getByLabel("Branded content · a third-party brand", { exact: true }).click();
    await page.getByText("Your video will be labeled “Paid partnership”.", { exact: true }).waitFor();
    expect(await enabledChoices(page)).toEqual([]);
    await page.context().close();
  });

  it("keeps comments the creator turned off changeable only until they are unticked", async () => {
    const page = await gallery({ creator: { privacyOptions: ALL, commentDisabled: true }, settings: { format: "video", allowComment: true, allowDuet: true } });
    const comments = page.getByLabel("Comments · turned off by this creator", { exact: true });
    await page.getByText("TikTok no longer allows Comments for this account. Turn it off to continue.", { exact: true }).waitFor();
    expect(await comments.isEnabled()).toBe(true);
    await comments.click();
    await page.getByText("TikTok does not allow Comments for this account right now.", { exact: true }).waitFor();
    expect(await comments.isDisabled()).toBe(true);
    expect(await page.getByLabel("Duet", { exact: true }).isEnabled()).toBe(true);
    await page.context().close();
  });

  it("revokes an agent preset with an empty body and shows the card again without it", async () => {
    const destination = { id: `d-${Math.random().toString(36).slice(2, 8)}`, name: "Tea Shop", provider: "tiktok" };
    await control("social/consent-presets", {
      destinationId: destination.id,
      preset: { provider: "tiktok", current: true, createdAt: "2026-03-04T10:00:00Z", via: "cli", settings: { privacyLevel: "SELF_ONLY", allowComment: true, allowDuet: false, allowStitch: false, commercial: null, aiGenerated: true } },
    });
    const page = await gallery({ destination });
    const card = page.locator("[data-agent-preset]");
    await card.getByText("In effect", { exact: true }).waitFor();
    await card.getByText("On · Off · Off", { exact: true }).waitFor();
    await card.getByText("No · Yes", { exact: true }).waitFor();
    expect(await card.getByText("Music on photos").count()).toBe(0);
    await card.getByText("Saved 4 Mar 2026 · at a terminal", { exact: true }).waitFor();
    await card.getByRole("button", { name: "Revoke preset" }).click();
    const panel = page.locator('.stack-sheet-panel[aria-label="Revoke the agent preset"]');
    await panel.getByText("Stop agents posting to Tea Shop without your review", { exact: true }).waitFor();
    await panel.getByRole("button", { name: "Revoke preset", exact: true }).click();
    await card.getByText("Off", { exact: true }).waitFor();
    expect(await card.getAttribute("data-agent-preset")).toBe("empty");
    const revokes = await logged("POST", `/social/destinations/${destination.id}/consent-preset/revoke`);
    expect(revokes.map((r) => r.body)).toEqual(["{}"]);
    expect((await logged("GET", `/social/destinations/${destination.id}/consent-preset`)).length).toBe(2);
    await page.context().close();
  });

  it("shows a connected account as uncheckable when channel commands are refused, and Retry asks again", async () => {
    const page = await gallery({
      channels: {
        connections: [{ id: "c1", provider: "tiktok", state: "connected", name: "Tea Shop" }],
        destinations: [{ id: "d1", connectionId: "c1", provider: "tiktok", name: "Tea Shop", permission: "observed" }],
      },
    });
    const row = page.locator('[data-demo-connection="c1"]');
    await row.getByText("Connected · can’t check this computer", { exact: true }).waitFor();
    const notice = page.getByRole("alert").filter({ hasText: "Couldn’t read this computer’s credential store." });
    await notice.filter({ hasText: "The system keyring is locked or Pellora was denied access. Unlock it or allow access, then retry. Your channels on Pellora are unchanged." }).waitFor();
    await installBridge(page, { channels_probe: [{ value: { connections: { c1: "missing" }, destinations: {} } }] });
    await notice.getByRole("button", { name: "Retry", exact: true }).click();
    await row.getByText("Authorize on this computer", { exact: true }).waitFor();
    expect(await calls(page, "channels_probe")).toEqual([{ name: "channels_probe", args: { userId, connections: ["c1"], destinations: [] } }]);
    await page.context().close();
  });
});
