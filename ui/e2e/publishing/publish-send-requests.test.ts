// Agents' publication requests in a browser against a development backend of
// this file's own: the counter and list of the Publishing section, one
// request's sheet with the agent's words as plain text, continuing to the
// platform's review with the accounts still linked, approving through it
// (channel calls through the stand-in bridge of publish-send-bridge), and
// declining.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { personWorld, signedInPage } from "../support/world";
import { inputUnlocked, showIn } from "../support/browser";
import { clippedTexts, insetWithin, scrollsSideways } from "../support/fit";
import { installBridge, linkAccount, type Tokens } from "../support/publish-send-bridge";

const { world, person, call, control } = personWorld("r");
type Logged = { method: string; path: string; body?: string };
const sent = async (method: string, path: string) =>
  ((await call("GET", "/__control/requests", undefined, "")).body as Logged[]).filter((r) => r.method === method && r.path === path).map((r) => JSON.parse(r.body || "{}") as Record<string, unknown>);

const HOUR = 3_600_000;
function agentRequest(projectId: string, over: Record<string, unknown>) {
  return {
    version: 1,
    state: "awaiting_review",
    projectId,
    contentId: "c-missing",
    content: { title: "Spring launch", stale: false, currentRevisionId: "r-1" },
    revisionNumber: 1,
    variantKey: "shared",
    provider: "facebook",
    destinations: [{ id: "d-1", name: "Acme Page" }],
    mode: "now",
    note: null,
    requestedBy: { client: "cli", host: "studio-mac" },
    createdAt: new Date(Date.now() - HOUR).toISOString(),
    expiresAt: new Date(Date.now() + 6 * 24 * HOUR).toISOString(),
    ...over,
  };
}

const panel = (page: Page, title: string) => page.locator(`.stack-sheet-panel[aria-label="${title}"]`);

async function openRequests(page: Page, projectName: string, counter = "1 agent request is waiting for your approval") {
  await page.locator("#project-nav").getByRole("button", { name: projectName }).click();
  await page.locator("#project-nav").getByRole("button", { name: /^Publishing/ }).click();
  await page.getByText(counter).waitFor();
  await page.getByRole("button", { name: "Review requests" }).click();
  const list = panel(page, "Requests from agents");
  await list.locator("[data-requests-list]").waitFor();
  return list;
}

async function showOnly(page: Page, list: ReturnType<typeof panel>, label: string) {
  await list.getByRole("combobox").first().click();
  await page.getByRole("option", { name: label, exact: true }).click();
}

describe("publication requests", () => {
  it("the counter opens the list of waiting requests, which filters by state and says when a view is empty", async () => {
    const project = (await call("POST", "/projects", { name: "Acme" })).body as { id: string };
    await control("social/publication-requests", {
      userId: person.userId,
      items: [
        agentRequest(project.id, { id: "req-a", content: { title: "Spring launch", stale: true, currentRevisionId: "r-2" } }),
        agentRequest(project.id, { id: "req-b", content: null, mode: "scheduled", wallTime: "2030-03-01T09:30", timeZone: "Europe/Berlin" }),
        agentRequest(project.id, { id: "req-c", state: "declined", content: { title: "Old news", stale: false, currentRevisionId: "r-1" } }),
      ],
    });
    const page = await signedInPage(world, person.email);
    const list = await openRequests(page, "Acme", "2 agent requests are waiting for your approval");

    await list.getByText("2 requests from your agent are waiting for your review").waitFor();
    await list.getByText("Revision 1 · newer revision saved").waitFor();
    await list.getByText("Deleted content").first().waitFor();
    await list.getByText("“studio-mac”").first().waitFor();
    await list.getByText("1 Mar 2030", { exact: true }).waitFor();
    await list.getByText("09:30 CET", { exact: true }).waitFor();
    await expect(list.getByRole("row").filter({ hasText: "Waiting for your review" }).count()).resolves.toBe(2);

    await showOnly(page, list, "Declined");
    await list.getByText("Old news").waitFor();
    await expect(list.getByText("Spring launch").count()).resolves.toBe(0);
    await showOnly(page, list, "Expired");
    await list.getByText("No requests in this view.").waitFor();
    await list.getByRole("button", { name: "Show requests waiting for review" }).click();
    await list.getByText("Spring launch").first().waitFor();
    await page.context().close();
  });

  it("with none waiting, past requests open from the Publishing screen", async () => {
    const project = (await call("POST", "/projects", { name: "Quiet" })).body as { id: string };
    await control("social/publication-requests", {
      userId: person.userId,
      items: [
        agentRequest(project.id, { id: "req-x", state: "declined", content: { title: "Old news", stale: false, currentRevisionId: "r-1" } }),
        agentRequest(project.id, { id: "req-y", state: "expired", content: { title: "Summer promo", stale: false, currentRevisionId: "r-1" } }),
      ],
    });
    const page = await signedInPage(world, person.email);
    await page.locator("#project-nav").getByRole("button", { name: "Quiet" }).click();
    await page.locator("#project-nav").getByRole("button", { name: "Publishing", exact: true }).click();
    await page.locator("[data-publishing-section]").waitFor();
    expect(await page.getByRole("button", { name: "Review requests" }).count()).toBe(0);
    await page.getByRole("button", { name: "Requests from agents", exact: true }).click();
    const list = panel(page, "Requests from agents");
    await list.getByText("Nothing waiting. When an agent runs pellora publish request, it appears here for your review.").waitFor();
    await showOnly(page, list, "All requests");
    await list.getByText("Old news").waitFor();
    await list.getByText("Summer promo").waitFor();
    await showOnly(page, list, "Declined");
    await expect(list.getByText("Summer promo").count()).resolves.toBe(0);
    await list.getByText("Old news").waitFor();
    await page.context().close();
  });

  it("a request's sheet says what became of it in every state, and only a waiting request it can publish continues to review", async () => {
    const project = (await call("POST", "/projects", { name: "Acme" })).body as { id: string };
    const titled = (title: string) => ({ title, stale: false, currentRevisionId: "r-1" });
    const decidedAt = new Date(Date.now() - HOUR).toISOString();
    const cases: [Record<string, unknown>, string, boolean][] = [
      [{ id: "q-job", state: "admitted", jobId: "pub-gone", content: titled("Post with job") }, "Open the publishing job", false],
      [{ id: "q-nojob", state: "admitted", jobId: null, content: titled("Post without job") }, "Approved. The job was later removed.", false],
      [{ id: "q-declined", state: "declined", decidedAt, declineReason: "Not this week", content: titled("Declined post") }, "“Not this week”", false],
      [{ id: "q-expired", state: "expired", content: titled("Expired post") }, "No one reviewed this within 7 days. Nothing was sent. The agent can send a new request.", false],
      [{ id: "q-cancelled", state: "cancelled", content: titled("Cancelled post") }, "The agent cancelled this request. Nothing was sent.", false],
      [{ id: "q-archived", state: "superseded", content: titled("Archived post") }, "The content or its project was archived, which closed this request. Nothing was sent.", false],
      [{ id: "q-x", provider: "x", content: titled("Post for X") }, "is not available in this version of Pellora. Decline this request.", true],
      [{ id: "q-deleted", content: null }, "This content was deleted. Decline this request.", true],
    ];
    await control("social/publication-requests", { userId: person.userId, items: cases.map(([over]) => agentRequest(project.id, over)) });
    const page = await signedInPage(world, person.email);
    const list = await openRequests(page, "Acme", "2 agent requests are waiting for your approval");
    await showOnly(page, list, "All requests");
    for (const [over, text, waiting] of cases) {
      const title = (over.content as { title: string } | null)?.title ?? "Deleted content";
      await list.getByRole("row").filter({ hasText: title }).click();
      const sheet = panel(page, "Publication request");
      await sheet.locator(`[data-request-sheet="${over.id as string}"]`).waitFor();
      await sheet.getByText(text, { exact: false }).first().waitFor();
      // Neither way on is offered once decided; a waiting one that can't be published can only be declined.
      const onward = sheet.getByRole("button", { name: /^Continue to / });
      await expect(onward.count()).resolves.toBe(waiting ? 1 : 0);
      if (waiting) await expect(onward.isDisabled()).resolves.toBe(true);
      await expect(sheet.getByRole("button", { name: "Decline", exact: true }).count()).resolves.toBe(waiting ? 1 : 0);
      await sheet.getByRole("button", { name: "Not now" }).click();
      await sheet.waitFor({ state: "detached" });
    }
    await page.context().close();
  });

  it("a request's sheet shows the agent's note as text and opens the review with the two of three accounts still linked", async () => {
    const project = (await call("POST", "/projects", { name: "Acme" })).body as { id: string };
    const made = await control("social/connections", {
      userId: person.userId,
      provider: "facebook",
      name: "Acme Meta",
      projects: [project.id],
      destinations: [
        { name: "Acme Page", remoteId: "p1" },
        { name: "Acme Deals", remoteId: "p2" },
      ],
    });
    const [first, second] = made.destinationIds as string[];
    const post = (
      await call("POST", `/projects/${project.id}/content`, {
        internalTitle: "Spring launch",
        contentType: "post",
        variants: { shared: { body: "Spring is here", media: [] } },
        mutationId: crypto.randomUUID(),
      })
    ).body as { id: string; currentRevisionId: string };
    const note = `<img src=x onerror="window.__hit=1">Please post this`;
    await control("social/publication-requests", {
      userId: person.userId,
      items: [
        agentRequest(project.id, {
          id: "req-n",
          contentId: post.id,
          content: { title: "Spring launch", stale: false, currentRevisionId: post.currentRevisionId },
          variantKey: "facebook_page",
          destinations: [
            { id: "d-gone", name: null },
            { id: second, name: "Acme Deals" },
            { id: first, name: "Acme Page" },
          ],
          note,
        }),
      ],
    });
    const page = await signedInPage(world, person.email);
    const list = await openRequests(page, "Acme");
    await list.getByRole("row").filter({ hasText: "Spring launch" }).click();
    const sheet = panel(page, "Publication request");
    await expect(sheet.locator("[data-agent-note]").textContent()).resolves.toBe(note);
    await expect(page.evaluate(() => (window as unknown as { __hit?: number }).__hit)).resolves.toBeUndefined();
    await sheet.getByText("Removed account").first().waitFor();
    await sheet.getByText("The review offers only the accounts still linked.", { exact: false }).waitFor();

    await sheet.getByRole("button", { name: "Continue to Facebook review" }).click();
    const review = panel(page, "Publish to Facebook");
    await expect(review.getByRole("combobox", { name: "Account" }).textContent()).resolves.toContain("Acme Deals");
    await expect(review.getByRole("checkbox", { name: "Acme Page", exact: true }).getAttribute("data-state")).resolves.toBe("checked");
    await page.context().close();
  });

  it("declining with a reason of spaces sends no reason and says nothing was sent", async () => {
    const project = (await call("POST", "/projects", { name: "Acme" })).body as { id: string };
    await control("social/publication-requests", { userId: person.userId, items: [agentRequest(project.id, { id: "req-d" })] });
    const page = await signedInPage(world, person.email);
    const list = await openRequests(page, "Acme");
    await list.getByRole("row").filter({ hasText: "Spring launch" }).click();
    const sheet = panel(page, "Publication request");
    await sheet.getByRole("button", { name: "Decline", exact: true }).click();
    const decline = panel(page, "Decline request");
    await decline.getByLabel("Reason (optional)").fill("   ");
    await decline.getByRole("button", { name: "Decline request" }).click();
    await page.getByTestId("workspace-notice").getByText("Declined the request for Spring launch. Nothing was sent.").waitFor();
    expect(await sent("POST", "/publication-requests/req-d/decline")).toEqual([{ version: 1 }]);
    await page.context().close();
  });

  it("a request for an account the interface can't name reads as unknown, leaves the window standing, and is declined in the app", async () => {
    const project = (await call("POST", "/projects", { name: "Acme" })).body as { id: string };
    // What an agent's `--destination --json` once filed: no platform, and an id no account has.
    const unknown: Record<string, unknown> = agentRequest(project.id, { id: "req-u", content: { title: "Tea for two", stale: false, currentRevisionId: "r-1" }, destinations: [{ id: "--json", name: null }] });
    delete unknown.provider;
    await control("social/publication-requests", { userId: person.userId, items: [unknown] });
    const errors: string[] = [];
    const page = await signedInPage(world, person.email, { width: 1200, height: 800 });
    page.on("pageerror", (error) => errors.push(error.message));
    const list = await openRequests(page, "Acme");
    const row = list.getByRole("row").filter({ hasText: "Tea for two" });
    await expect(row.locator("[data-request-accounts]").innerText()).resolves.toBe("Unknown account\n--json");
    // The one row's accounts, found by what it holds in either language.
    for (const language of ["en", "vi"] as const) {
      await showIn(page, language);
      expect(await clippedTexts(page.locator("[data-request-accounts]")), language).toEqual([]);
    }
    await showIn(page, "en");
    await row.locator('[data-slot="platform-tile"][aria-label="Unknown platform"]').waitFor();
    await page.locator("#project-nav").getByRole("button", { name: /^Publishing/ }).waitFor();

    await row.click();
    const sheet = panel(page, "Publication request");
    await sheet.getByText("Pellora doesn’t know the account this request names, so it can’t be reviewed. Decline this request.").waitFor();
    await sheet.getByText("Unknown platform · Unknown account · --json").waitFor();
    expect(await sheet.getByRole("button", { name: "Continue to review", exact: true }).isDisabled()).toBe(true);
    await showIn(page, "vi");
    await page.locator("[data-request-sheet]").getByText("Pellora không biết tài khoản mà yêu cầu này nêu, nên không thể xem xét nó. Hãy từ chối yêu cầu này.").waitFor();
    await showIn(page, "en");
    await sheet.getByRole("button", { name: "Decline", exact: true }).click();
    await panel(page, "Decline request").getByRole("button", { name: "Decline request" }).click();
    await page.getByTestId("workspace-notice").getByText("Declined the request for Tea for two. Nothing was sent.").waitFor();
    expect(await sent("POST", "/publication-requests/req-u/decline")).toEqual([{ version: 1 }]);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("approving a scheduled request in the Facebook review starts at its time, withdraws consent when switched to now or to a time of the person's own, and sends one publication with that time and the request's id", async () => {
    const project = (await call("POST", "/projects", { name: "Acme" })).body as { id: string };
    const tokens: Tokens = { connections: {}, destinations: {} };
    const page_ = await linkAccount(world.api, person.token, person.userId, project.id, "facebook", "Acme Page", tokens);
    const post = (
      await call("POST", `/projects/${project.id}/content`, {
        internalTitle: "Spring launch",
        contentType: "post",
        variants: { shared: { body: "Spring is here", media: [] } },
        mutationId: crypto.randomUUID(),
      })
    ).body as { id: string; currentRevisionId: string };
    const day = new Date(Date.now() + 3 * 24 * HOUR).toISOString().slice(0, 10);
    await control("social/publication-requests", {
      userId: person.userId,
      items: [
        agentRequest(project.id, {
          id: "req-s",
          contentId: post.id,
          content: { title: "Spring launch", stale: false, currentRevisionId: post.currentRevisionId },
          destinations: [{ id: page_, name: "Acme Page" }],
          mode: "scheduled",
          wallTime: `${day}T10:00`,
          timeZone: "UTC",
        }),
      ],
    });
    const page = await signedInPage(world, person.email);
    const list = await openRequests(page, "Acme");
    await list.getByRole("row").filter({ hasText: "Spring launch" }).click();
    const sheet = panel(page, "Publication request");
    await sheet.getByRole("button", { name: "Continue to Facebook review" }).waitFor();
    await installBridge(page, world.api, tokens);
    await sheet.getByRole("button", { name: "Continue to Facebook review" }).click();

    const review = panel(page, "Publish to Facebook");
    const consent = review.locator('[id$="-consent"]');
    const send = review.locator("[data-review-send]");
    // Consent opens once the check of the settings made from the copy is back.
    await page.waitForFunction(() => document.querySelector('[id$="-consent"]')?.hasAttribute("disabled") === false);
    await expect(send.textContent()).resolves.toMatch(/^Schedule on Facebook for /);
    await consent.click();
    await expect(consent.getAttribute("data-state")).resolves.toBe("checked");
    const time = review.getByLabel("Time", { exact: true });
    await expect(time.inputValue()).resolves.toBe("10:00");
    await review.getByRole("radio", { name: "Publish now" }).click();
    await expect(consent.getAttribute("data-state")).resolves.toBe("unchecked");
    await expect(send.textContent()).resolves.toBe("Publish to Facebook");
    await consent.click();
    // Back to a time, and one of the person's own: consent goes again.
    await review.getByRole("radio", { name: /^Schedule on Facebook/ }).click();
    await expect(consent.getAttribute("data-state")).resolves.toBe("unchecked");
    await time.fill("11:30");
    await expect(send.textContent()).resolves.toMatch(/^Schedule on Facebook for .*11:30$/);
    await consent.click();
    await send.click();
    await page.getByTestId("workspace-notice").getByText(/^Spring launch is with Facebook, which holds it until .*11:30\. Follow each Page’s result in Publishing\.$/).waitFor();

    const sends = await page.evaluate(() => window.__publishBridge!.calls.filter((c) => c.path.endsWith("/publications")));
    expect(sends).toHaveLength(1);
    expect(sends[0]!.body).toMatchObject({ requestId: "req-s", mode: "scheduled", wallTime: `${day}T11:30`, timeZone: "UTC", contentId: post.id, targets: [{ destinationId: page_ }] });
    expect(sends[0]!.body).not.toHaveProperty("occurrence");
    expect((await call("GET", "/publication-requests/req-s")).body).toMatchObject({ state: "admitted" });
    const publication = panel(page, "Publication");
    await publication.waitFor();
    // Done uncovers the review as sent: no second form to send again, a way to follow it.
    await inputUnlocked(page);
    await publication.getByRole("button", { name: "Done", exact: true }).click();
    await publication.waitFor({ state: "detached" });
    const sentReview = page.locator("[data-review-sent]");
    for (const [language, words] of [
      ["en", { sent: "Sent", open: "Open in Publishing" }],
      ["vi", { sent: "Đã gửi", open: "Mở trong Đăng bài" }],
    ] as const) {
      await showIn(page, language);
      await sentReview.getByText(words.sent, { exact: true }).waitFor();
      await sentReview.getByRole("button", { name: words.open, exact: true }).waitFor();
      expect(await sentReview.locator('[id$="-consent"], [data-review-send]').count(), language).toBe(0);
    }
    await page.context().close();
  });

  it("a further Page that can't take the post stops the whole send, and nothing is posted", async () => {
    const project = (await call("POST", "/projects", { name: "Acme" })).body as { id: string };
    const tokens: Tokens = { connections: {}, destinations: {} };
    const main = await linkAccount(world.api, person.token, person.userId, project.id, "facebook", "Acme Page", tokens);
    const further = await linkAccount(world.api, person.token, person.userId, project.id, "facebook", "Acme Deals", tokens);
    await control("publishing/preflight", { destinationId: further, blockers: [{ code: "page_restricted", message: "This Page is restricted.", field: null, mediaId: null }] });
    const post = (
      await call("POST", `/projects/${project.id}/content`, {
        internalTitle: "Spring launch",
        contentType: "post",
        variants: { shared: { body: "Spring is here", media: [] } },
        mutationId: crypto.randomUUID(),
      })
    ).body as { id: string; currentRevisionId: string };
    await control("social/publication-requests", {
      userId: person.userId,
      items: [
        agentRequest(project.id, {
          id: "req-f",
          contentId: post.id,
          content: { title: "Spring launch", stale: false, currentRevisionId: post.currentRevisionId },
          destinations: [
            { id: main, name: "Acme Page" },
            { id: further, name: "Acme Deals" },
          ],
        }),
      ],
    });
    const page = await signedInPage(world, person.email);
    const list = await openRequests(page, "Acme");
    await list.getByRole("row").filter({ hasText: "Spring launch" }).click();
    const sheet = panel(page, "Publication request");
    await sheet.getByRole("button", { name: "Continue to Facebook review" }).waitFor();
    await installBridge(page, world.api, tokens);
    await sheet.getByRole("button", { name: "Continue to Facebook review" }).click();

    const review = panel(page, "Publish to Facebook");
    await expect(review.getByRole("checkbox", { name: "Acme Deals", exact: true }).getAttribute("data-state")).resolves.toBe("checked");
    await page.waitForFunction(() => document.querySelector('[id$="-consent"]')?.hasAttribute("disabled") === false);
    await review.locator('[id$="-consent"]').click();
    await review.locator("[data-review-send]").click();
    await review.getByText("Acme Deals cannot take this post: This Page is restricted. Untick it or review it on its own. Nothing was sent.").waitFor();
    const sends = await page.evaluate(() => window.__publishBridge!.calls.filter((c) => c.path.endsWith("/publications")));
    expect(sends).toHaveLength(0);
    expect((await call("GET", "/publication-requests/req-f")).body).toMatchObject({ state: "awaiting_review" });
    await page.context().close();
  });

  it("the TikTok review offers the agent preset only after consent and only without further accounts", async () => {
    const project = (await call("POST", "/projects", { name: "Acme" })).body as { id: string };
    const tokens: Tokens = { connections: {}, destinations: {} };
    const main = await linkAccount(world.api, person.token, person.userId, project.id, "tiktok", "acme.tok", tokens, { consentPresetAvailable: true });
    await linkAccount(world.api, person.token, person.userId, project.id, "tiktok", "acme.two", tokens);
    const mediaId = crypto.randomUUID();
    await call("POST", `/projects/${project.id}/media`, { id: mediaId, originalName: "tea.jpg", mimeType: "image/jpeg", size: 1000, sha256: "0".repeat(64) });
    await control("media", { id: mediaId, state: "accessible", width: 1080, height: 1350 });
    const post = (
      await call("POST", `/projects/${project.id}/content`, {
        internalTitle: "Tea time",
        contentType: "post",
        variants: { shared: { body: "Tea time", media: [{ mediaId }] } },
        mutationId: crypto.randomUUID(),
      })
    ).body as { id: string; currentRevisionId: string };
    await control("social/publication-requests", {
      userId: person.userId,
      items: [
        agentRequest(project.id, {
          id: "req-t",
          contentId: post.id,
          provider: "tiktok",
          content: { title: "Tea time", stale: false, currentRevisionId: post.currentRevisionId },
          destinations: [{ id: main, name: "acme.tok" }],
        }),
      ],
    });
    const page = await signedInPage(world, person.email);
    const list = await openRequests(page, "Acme");
    await list.getByRole("row").filter({ hasText: "Tea time" }).click();
    const sheet = panel(page, "Publication request");
    await sheet.getByRole("button", { name: "Continue to TikTok review" }).waitFor();
    await installBridge(page, world.api, tokens);
    await sheet.getByRole("button", { name: "Continue to TikTok review" }).click();

    // Privacy has no default: the person chooses it in the settings sheet.
    const review = panel(page, "Publish to TikTok");
    await review.getByRole("button", { name: "Settings", exact: true }).click();
    const settings = panel(page, "TikTok settings");
    await settings.getByRole("combobox").first().click();
    await page.getByRole("option", { name: "Only me", exact: true }).click();
    await settings.getByRole("button", { name: "Check and return to review" }).click();

    const consent = review.locator('[id$="-consent"]');
    const preset = review.locator('[id$="-preset"]');
    await page.waitForFunction(() => document.querySelector('[id$="-consent"]')?.hasAttribute("disabled") === false);
    await expect(preset.isDisabled()).resolves.toBe(true);
    await consent.click();
    await preset.click();
    await expect(preset.getAttribute("data-state")).resolves.toBe("checked");
    await review.getByRole("checkbox", { name: "acme.two", exact: true }).click();
    await expect(preset.count()).resolves.toBe(0);
    await expect(consent.getAttribute("data-state")).resolves.toBe("unchecked");
    await review.getByRole("checkbox", { name: "acme.two", exact: true }).click();
    await expect(preset.getAttribute("data-state")).resolves.toBe("unchecked");
    await page.context().close();
  });
});

describe("a post that already went out", () => {
  it("an agent's request naming one account twice names it once, and once approved and posted, a second request's review shows the copy that will be posted and says where this revision went out, in English and Vietnamese at 1,200 and 1,600 px", async () => {
    const project = (await call("POST", "/projects", { name: "Acme" })).body as { id: string };
    const tokens: Tokens = { connections: {}, destinations: {} };
    const page_ = await linkAccount(world.api, person.token, person.userId, project.id, "facebook", "Acme Page", tokens);
    const body = "---\nSpring is here.\nHalf price until Sunday.";
    const post = (
      await call("POST", `/projects/${project.id}/content`, {
        internalTitle: "Spring launch",
        contentType: "post",
        variants: { shared: { body, media: [] } },
        mutationId: crypto.randomUUID(),
      })
    ).body as { id: string };
    // The agents' own sign-in, as a session's command line has it.
    const agents = (await call("POST", "/auth/cli/sessions", {})).body.accessToken as string;
    const ask = async () => (await call("POST", "/publication-requests", { contentId: post.id, destinationIds: [page_, page_], mutationId: crypto.randomUUID() }, agents)).body as { id: string };
    const first = await ask();

    const page = await signedInPage(world, person.email, { width: 1600, height: 900 });
    let list = await openRequests(page, "Acme");
    await list.getByRole("row").filter({ hasText: "Spring launch" }).click();
    let sheet = panel(page, "Publication request");
    await sheet.getByText("Facebook · Acme Page", { exact: true }).waitFor();
    await installBridge(page, world.api, tokens);
    await sheet.getByRole("button", { name: "Continue to Facebook review" }).click();
    let review = panel(page, "Publish to Facebook");
    await page.waitForFunction(() => document.querySelector('[id$="-consent"]')?.hasAttribute("disabled") === false);
    await expect(review.locator("[data-review-copy] p").textContent()).resolves.toBe(body);
    await expect(review.locator("[data-sent-before]").count()).resolves.toBe(0);
    await review.locator('[id$="-consent"]').click();
    await review.locator("[data-review-send]").click();
    await page.getByTestId("workspace-notice").getByText("Spring launch is being published to Facebook. Follow each Page’s result in Publishing.").waitFor();
    expect((await call("GET", `/publication-requests/${first.id}`)).body).toMatchObject({ state: "admitted" });
    await page.context().close();

    // It went out; the agent asks again under an id of its own.
    const published = ((await call("GET", `/projects/${project.id}/publications`)).body.items as { targets: { id: string }[] }[])[0]!;
    const wentOut = new Date(Date.now() - 2 * HOUR).toISOString();
    await control(`publishing/targets/${published.targets[0]!.id}`, { state: "published", settledAt: wentOut });
    await ask();
    const again = await signedInPage(world, person.email, { width: 1200, height: 800 });
    list = await openRequests(again, "Acme");
    await list.getByRole("row").filter({ hasText: "Waiting for your review" }).click();
    sheet = panel(again, "Publication request");
    await sheet.getByRole("button", { name: "Continue to Facebook review" }).waitFor();
    await installBridge(again, world.api, tokens);
    await sheet.getByRole("button", { name: "Continue to Facebook review" }).click();
    // Found by what it holds: its title changes with the language.
    review = again.locator('[data-platform-review="facebook"]');
    const notice = review.locator(`[data-sent-before="${page_}"]`);
    // The time it went out, as this computer's clock reads it.
    const clock = await again.evaluate((at) => new Date(at).toLocaleTimeString("en-GB", { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }), wentOut);
    for (const width of [1200, 1600]) {
      await again.setViewportSize({ width, height: 900 });
      for (const [language, said] of [
        ["en", { went: new RegExp(`^This revision already went out on Acme Page at .*${clock}.*\\. Publishing it again posts it twice\\.$`), copy: "What will be posted" }],
        ["vi", { went: new RegExp(`^Bản sửa đổi này đã được đăng lên Acme Page lúc .*${clock}.*\\. Đăng lại sẽ đăng nó hai lần\\.$`), copy: "Nội dung sẽ được đăng" }],
      ] as const) {
        await showIn(again, language);
        await expect(notice.textContent()).resolves.toMatch(said.went);
        await review.locator("[data-review-copy]").getByText(said.copy, { exact: true }).waitFor();
        await expect(review.locator("[data-review-copy] p").textContent()).resolves.toBe(body);
        for (const part of [notice, review.locator("[data-review-copy]")]) expect(await clippedTexts(part), `${language} ${width}`).toEqual([]);
      }
    }
    // Said before consent: the notice stands above the consent sentence.
    await showIn(again, "en");
    const consent = (await review.locator('[id$="-consent"]').boundingBox())!;
    expect((await notice.boundingBox())!.y).toBeLessThan(consent.y);
    await again.context().close();
  });

  it("a request whose answer can't be read says it couldn't load, not that Pellora could not be reached", async () => {
    const project = (await call("POST", "/projects", { name: "Acme" })).body as { id: string };
    await control("social/publication-requests", { userId: person.userId, items: [agentRequest(project.id, { id: "req-garbled" })] });
    await call("POST", "/__control/script", { method: "GET", path: "/publication-requests/req-garbled", status: 200, body: "<html>Gateway</html>", times: -1 }, "");
    const page = await signedInPage(world, person.email);
    const list = await openRequests(page, "Acme");
    await list.getByRole("row").filter({ hasText: "Spring launch" }).click();
    const sheet = page.locator(".stack-sheet-panel").last();
    await sheet.getByText("This couldn’t load: Pellora sent an answer this app can’t read. Nothing was changed; try again.", { exact: true }).waitFor();
    // Asked again in Vietnamese, it says so in Vietnamese.
    await showIn(page, "vi");
    await sheet.getByRole("button", { name: "Thử lại", exact: true }).click();
    await sheet.getByText("Chưa tải được: Pellora gửi về một câu trả lời mà ứng dụng này không đọc được. Không có gì thay đổi; hãy thử lại.", { exact: true }).waitFor();
    await expect(page.getByText("Could not reach Pellora", { exact: false }).count()).resolves.toBe(0);
    await page.context().close();
  });
});

describe("publication requests at 1,200 px", () => {
  it("hold their table inside the sheet with each account's name, and three stacked sheets step back to leave the sidebar, in English and Vietnamese", async () => {
    const project = (await call("POST", "/projects", { name: "Acme" })).body as { id: string };
    await control("social/publication-requests", {
      userId: person.userId,
      items: [
        agentRequest(project.id, { id: "req-s", mode: "scheduled", wallTime: "2030-03-01T09:30", timeZone: "Europe/Berlin", destinations: [{ id: "d-1", name: "Acme Page" }, { id: "d-2", name: null }] }),
        agentRequest(project.id, { id: "req-n", content: { title: "Tea tasting night", stale: true, currentRevisionId: "r-2" }, requestedBy: { client: "desktop" } }),
      ],
    });
    const page = await signedInPage(world, person.email, { width: 1200, height: 800 });
    await openRequests(page, "Acme", "2 agent requests are waiting for your approval");
    // Found by what it holds: its title changes with the language.
    const list = page.locator(".stack-sheet-panel").filter({ has: page.locator("[data-requests-list]") });
    const frame = list.locator('[data-table-id="publishing.requests"]');
    await frame.locator("tbody tr").nth(1).waitFor();
    for (const language of ["en", "vi"] as const) {
      await showIn(page, language);
      expect(await scrollsSideways(frame), language).toBe(false);
      expect((await insetWithin(frame, list)).right, language).toBeGreaterThanOrEqual(20);
      expect(await clippedTexts(frame.locator("thead")), language).toEqual([]);
      expect(await clippedTexts(frame.locator("tbody")), language).toEqual([]);
      await expect(frame.locator("tbody tr").filter({ hasText: "Spring launch" }).locator("[data-request-accounts]").innerText()).resolves.toBe(language === "en" ? "Acme Page\nRemoved account" : "Acme Page\nTài khoản đã gỡ");
    }

    // The request, then its decline: the list and the request fold into strips.
    await showIn(page, "en");
    await list.getByRole("row").filter({ hasText: "Tea tasting night" }).click();
    await panel(page, "Publication request").getByRole("button", { name: "Decline", exact: true }).click();
    const decline = panel(page, "Decline request");
    await decline.waitFor();
    const stack = page.locator(".stack-sheet-panel");
    for (const language of ["en", "vi"] as const) {
      await showIn(page, language);
      await expect.poll(() => stack.evaluateAll((all) => all.map((p) => p.hasAttribute("data-folded")))).toEqual([true, true, false]);
      const sidebar = (await page.locator("#project-nav").boundingBox())!;
      await expect.poll(async () => (await page.locator(".stack-sheet-layer").boundingBox())!.x, { message: language }).toBeGreaterThanOrEqual(sidebar.x + sidebar.width);
    }
    await page.context().close();
  });
});

