// Both roads to a post (the person's own Publish sheet and an agent's
// request through its platform's review) against a development backend of
// this file's own, with channel calls through the stand-in bridge: where the
// post already went out, this revision or an earlier version, is said beside
// the copy that will be posted, before consent, in English and Vietnamese at
// 1,200 and 1,600 px; a post that went out meanwhile stops the send and is
// named; the person may still post again. The request's own sheet says it
// before the person decides, and names the session's agent that asked.
import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { personWorld, signedInPage } from "../support/world";
import { showIn } from "../support/browser";
import { clippedTexts } from "../support/fit";
import { installBridge, linkAccount, type Tokens } from "../support/publish-send-bridge";

const { world, person, call, control } = personWorld("t");
const panel = (page: Page, title: string) => page.locator(`.stack-sheet-panel[aria-label="${title}"]`);
const HOUR = 3_600_000;
const BODY = "Spring is here.\nHalf price until Sunday.";

// The words each language says a post already went out with ({account}, then any time).
const said = {
  en: {
    published: /^This revision already went out on Acme Page at .+\. Publishing it again posts it twice\.$/,
    processing: /^This revision is already on its way to Acme Page \(confirmed .+\)\. Publishing it again may post it twice\.$/,
    scheduled_on_platform: /^This revision is already scheduled on Acme Page for .+\. Publishing it again posts it twice\.$/,
    earlier: /^An earlier version of this post went out on Acme Page at .+\. Publishing this version posts it there again\.$/,
    stopped: "Nothing was sent: read what the review now says of Acme Page, then confirm again.",
    copy: "What will be posted",
  },
  vi: {
    published: /^Bản sửa đổi này đã được đăng lên Acme Page lúc .+\. Đăng lại sẽ đăng nó hai lần\.$/,
    processing: /^Bản sửa đổi này đang được gửi lên Acme Page \(xác nhận lúc .+\)\. Đăng lại có thể đăng nó hai lần\.$/,
    scheduled_on_platform: /^Bản sửa đổi này đã được lên lịch trên Acme Page vào .+\. Đăng lại sẽ đăng nó hai lần\.$/,
    earlier: /^Một phiên bản trước của bài này đã được đăng lên Acme Page lúc .+\. Đăng phiên bản này sẽ đăng bài lên đó thêm lần nữa\.$/,
    stopped: "Chưa gửi gì: hãy đọc điều phần xem xét giờ nói về Acme Page, rồi xác nhận lại.",
    copy: "Nội dung sẽ được đăng",
  },
} as const;
type State = "published" | "processing" | "scheduled_on_platform";

// A project with a Facebook Page opened to agents and a text post on it.
async function postWithPage() {
  const project = (await call("POST", "/projects", { name: "Acme" })).body as { id: string };
  const tokens: Tokens = { connections: {}, destinations: {} };
  const page = await linkAccount(world.api, person.token, person.userId, project.id, "facebook", "Acme Page", tokens, { agentPublishing: true });
  const post = (
    await call("POST", `/projects/${project.id}/content`, { internalTitle: "Spring launch", contentType: "post", variants: { shared: { body: BODY, media: [] } }, mutationId: crypto.randomUUID() })
  ).body as { id: string; version: number };
  const agents = (await call("POST", "/auth/cli/sessions", {})).body.accessToken as string;
  return { project, tokens, page, post, agents };
}
type World = Awaited<ReturnType<typeof postWithPage>>;

// The post sent to the Page by an agent, as the content stands, then moved
// on as the platform would: {publicationId}.
async function sentByAgent({ project, tokens, page, post, agents }: World, state: State) {
  const made = (
    await call(
      "POST",
      `/projects/${project.id}/publications`,
      { contentId: post.id, destinationIds: [page], settings: {}, credentials: { destinations: { [page]: { token: tokens.destinations[page] } } }, mutationId: crypto.randomUUID() },
      agents,
    )
  ).body as { id: string; targets: { id: string }[] };
  const moved = {
    published: { state: "published", settledAt: new Date(Date.now() - 2 * HOUR).toISOString() },
    processing: { state: "processing" },
    scheduled_on_platform: { state: "scheduled_on_platform", dueAt: new Date(Date.now() + 48 * HOUR).toISOString() },
  }[state];
  await control(`publishing/targets/${made.targets[0]!.id}`, moved);
  return made.id;
}

const publicationsTo = async (page: string) =>
  ((await call("GET", "/__control/social/publications", undefined, "")).body.publications as { targets: { destinationId: string }[] }[]).filter((p) => p.targets.some((t) => t.destinationId === page)).length;

// One road opened, up to its consent box: where it draws, how to consent and send.
interface Road {
  page: Page;
  sheet: Locator;
  consent: Locator;
  send: Locator;
  sent: () => Promise<void>;
}

async function publishRoad(w: World, width: number): Promise<Road> {
  const page = await signedInPage(world, person.email, { width, height: 900 });
  await page.locator("#project-nav").getByRole("button", { name: "Acme" }).click();
  await page.locator("#project-nav").getByRole("button", { name: "Content", exact: true }).click();
  await page.getByRole("button", { name: "Open Spring launch", exact: true }).click();
  await expect.poll(() => page.getByRole("button", { name: "Publish…" }).isEnabled()).toBe(true);
  await installBridge(page, world.api, w.tokens);
  await page.getByRole("button", { name: "Publish…" }).click();
  // Found by what it holds: its title changes with the language.
  const sheet = page.locator(".stack-sheet-panel").filter({ has: page.locator('[data-lane="facebook"]') }).locator('[data-lane="facebook"]');
  const consent = sheet.locator('[id$="-consent-facebook"]');
  await page.waitForFunction(() => document.querySelector('[id$="-consent-facebook"]')?.hasAttribute("disabled") === false);
  return { page, sheet, consent, send: page.locator("[data-publish-send]"), sent: () => sheet.getByText("Sent", { exact: true }).waitFor() };
}

async function requestRoad(w: World, width: number): Promise<Road> {
  await call("POST", "/publication-requests", { contentId: w.post.id, destinationIds: [w.page], mutationId: crypto.randomUUID() }, w.agents);
  const page = await signedInPage(world, person.email, { width, height: 900 });
  await page.locator("#project-nav").getByRole("button", { name: "Acme" }).click();
  await page.locator("#project-nav").getByRole("button", { name: /^Publishing/ }).click();
  await page.getByRole("button", { name: "Review requests" }).click();
  await installBridge(page, world.api, w.tokens);
  await panel(page, "Requests from agents").getByRole("row").filter({ hasText: "Spring launch" }).click();
  await panel(page, "Publication request").getByRole("button", { name: "Continue to Facebook review" }).click();
  const sheet = page.locator('[data-platform-review="facebook"]');
  await page.waitForFunction(() => document.querySelector('[data-platform-review] [id$="-consent"]')?.hasAttribute("disabled") === false);
  return {
    page,
    sheet,
    consent: sheet.locator('[id$="-consent"]'),
    send: sheet.locator("[data-review-send]"),
    sent: () => page.locator("[data-review-sent]").waitFor(),
  };
}

describe("a post that goes out again", () => {
  const roads = { "the Publish sheet": publishRoad, "an agent's request": requestRoad };
  it.each([
    ["the Publish sheet", "published", 1200],
    ["the Publish sheet", "processing", 1600],
    ["the Publish sheet", "scheduled_on_platform", 1200],
    ["an agent's request", "published", 1600],
    ["an agent's request", "processing", 1200],
    ["an agent's request", "scheduled_on_platform", 1600],
  ] as const)("through %s, a revision %s meanwhile stops the send, is named beside the copy before consent, and goes out again once confirmed (%i px)", async (road_, state, width) => {
    const w = await postWithPage();
    const road = await roads[road_](w, width);
    const { page, sheet, consent } = road;
    await expect(sheet.locator("[data-sent-before]").count()).resolves.toBe(0);
    await consent.click();

    // It goes out elsewhere while the person reads; their send stops on it.
    await sentByAgent(w, state);
    await road.send.click();
    await sheet.getByText(said.en.stopped, { exact: true }).waitFor();
    await expect(consent.getAttribute("data-state")).resolves.toBe("unchecked");
    expect(await publicationsTo(w.page)).toBe(1);

    const notice = sheet.locator(`[data-sent-before="${w.page}"]`);
    const copy = sheet.locator("[data-review-copy]");
    for (const size of [1200, 1600]) {
      await page.setViewportSize({ width: size, height: 900 });
      for (const language of ["en", "vi"] as const) {
        await showIn(page, language);
        await expect(notice.textContent()).resolves.toMatch(said[language][state]);
        await sheet.getByText(said[language].stopped, { exact: true }).waitFor();
        await copy.getByText(said[language].copy, { exact: true }).waitFor();
        await expect(copy.locator("p").textContent()).resolves.toBe(BODY);
        for (const part of [notice, copy]) expect(await clippedTexts(part), `${language} ${size}`).toEqual([]);
      }
    }
    // Beside the copy, above the consent sentence.
    await showIn(page, "en");
    const box = (await consent.boundingBox())!;
    expect((await notice.boundingBox())!.y).toBeLessThan(box.y);
    expect((await copy.boundingBox())!.y).toBeLessThan(box.y);

    // Having read it, the person may still post it again.
    await consent.click();
    await road.send.click();
    await road.sent();
    expect(await publicationsTo(w.page)).toBe(2);
    await page.context().close();
  });
});

describe("an agent's request for a post that went out", () => {
  it("says where before the person decides, and an edited post says its earlier version went out, on the request and in both reviews", async () => {
    const w = await postWithPage();
    await sentByAgent(w, "published");
    // Edited since: revision 2 is what each road opens.
    await call("PUT", `/content/${w.post.id}`, { version: w.post.version, internalTitle: "Spring launch", variants: { shared: { body: BODY, media: [] } }, mutationId: crypto.randomUUID() });
    await call("POST", "/publication-requests", { contentId: w.post.id, destinationIds: [w.page], mutationId: crypto.randomUUID() }, w.agents);

    const page = await signedInPage(world, person.email, { width: 1200, height: 900 });
    await page.locator("#project-nav").getByRole("button", { name: "Acme" }).click();
    await page.locator("#project-nav").getByRole("button", { name: /^Publishing/ }).click();
    await page.getByRole("button", { name: "Review requests" }).click();
    await installBridge(page, world.api, w.tokens);
    await panel(page, "Requests from agents").getByRole("row").filter({ hasText: "Spring launch" }).click();
    const request = page.locator("[data-request-sheet]");
    const onward = request.getByRole("button", { name: "Continue to Facebook review" });
    for (const size of [1200, 1600]) {
      await page.setViewportSize({ width: size, height: 900 });
      for (const language of ["en", "vi"] as const) {
        await showIn(page, language);
        const notice = request.locator(`[data-sent-before="${w.page}"]`);
        await expect(notice.textContent()).resolves.toMatch(said[language].earlier);
        expect(await clippedTexts(notice), `${language} ${size}`).toEqual([]);
      }
    }
    await showIn(page, "en");
    await onward.click();
    const review = page.locator('[data-platform-review="facebook"]');
    await expect(review.locator(`[data-sent-before="${w.page}"]`).textContent()).resolves.toMatch(said.en.earlier);
    await page.context().close();

    // The person's own road says the same of the same post.
    const own = await publishRoad(w, 1600);
    await expect(own.sheet.locator(`[data-sent-before="${w.page}"]`).textContent()).resolves.toMatch(said.en.earlier);
    await own.page.context().close();
  });

  it("names the session's agent that asked, with its session, as this computer's sessions list does", async () => {
    const w = await postWithPage();
    const ask = (by: Record<string, string>) =>
      call("POST", "/publication-requests", { contentId: w.post.id, destinationIds: [w.page], mutationId: crypto.randomUUID(), host: "vm", ...by }, w.agents);
    await ask({ sessionId: "s1", agentId: "a2" });
    const page = await signedInPage(world, person.email, { width: 1200, height: 900 });
    await page.locator("#project-nav").getByRole("button", { name: "Acme" }).click();
    await page.locator("#project-nav").getByRole("button", { name: /^Publishing/ }).click();
    await installBridge(page, world.api, w.tokens, [{ id: "s1", name: "Launch week", agents: ["terminal", "pellora"], agentIds: ["a1", "a2"] }]);
    await page.getByRole("button", { name: "Review requests" }).click();
    // Found by what it holds: its title changes with the language.
    const list = page.locator(".stack-sheet-panel").filter({ has: page.locator("[data-requests-list]") });
    const cell = list.locator("tbody tr").first().locator("td").nth(3);
    const from = page.locator("[data-request-sheet] [data-requester]");
    const words = { en: ["Pellora agent", "session"], vi: ["Agent Pellora", "phiên"] } as const;
    for (const opened of [false, true]) {
      if (opened) await list.getByRole("row").filter({ hasText: "Spring launch" }).click();
      for (const size of [1200, 1600]) {
        await page.setViewportSize({ width: size, height: 900 });
        for (const language of ["en", "vi"] as const) {
          await showIn(page, language);
          const [agent, session] = words[language];
          const where = `${language} ${size}`;
          // The list's narrow column stands it on two lines, as it does a host.
          if (opened) await expect.poll(() => from.textContent(), { message: where }).toBe(`${agent} · ${session} “Launch week”`);
          else await expect.poll(() => cell.innerText(), { message: where }).toBe(`${agent}\n“Launch week”`);
          expect(await clippedTexts(opened ? from : cell), where).toEqual([]);
        }
      }
    }
    await page.context().close();
  });
});
