// The Publish sheet in a browser against a development backend of this
// file's own, through a stand-in for the desktop bridge (publish-send-bridge).
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { personWorld, signedInPage } from "../support/world";
import { inputUnlocked, showIn } from "../support/browser";
import { installBridge, linkAccount, type Tokens } from "../support/publish-send-bridge";

const { world, person, call, control } = personWorld("s");

async function landscapeVideoPost(projectId: string, title: string) {
  const mediaId = crypto.randomUUID();
  await call("POST", `/projects/${projectId}/media`, { id: mediaId, originalName: "launch.mp4", mimeType: "video/mp4", size: 1000, sha256: "0".repeat(64) });
  await control("media", { id: mediaId, state: "accessible", width: 1920, height: 1080, durationMs: 240_000 });
  return (
    await call("POST", `/projects/${projectId}/content`, {
      internalTitle: title,
      contentType: "video",
      variants: { shared: { body: "Our launch", publicTitle: "Launch day", media: [{ mediaId }] } },
      mutationId: crypto.randomUUID(),
    })
  ).body as { id: string };
}

const panel = (page: Page, title: string) => page.locator(`.stack-sheet-panel[aria-label="${title}"]`);
const settle = (page: Page) => page.waitForTimeout(320);

async function openProjectSection(page: Page, projectName: string, section: string) {
  await page.locator("#project-nav").getByRole("button", { name: projectName }).click();
  await page.locator("#project-nav").getByRole("button", { name: section, exact: true }).click();
}

// Signed in, the post opened from Content and its Publish sheet opened; only
// the sheet opened from here on talks to the stand-in shell.
async function openPublishSheet(projectName: string, title: string, tokens: Tokens) {
  const page = await signedInPage(world, person.email);
  await openProjectSection(page, projectName, "Content");
  await page.getByRole("button", { name: `Open ${title}`, exact: true }).click();
  await settle(page);
  await installBridge(page, world.api, tokens);
  await page.getByRole("button", { name: "Publish…" }).click();
  return { page, sheet: panel(page, "Publish") };
}

async function choose(page: Page, sheet: ReturnType<typeof panel>, label: string, option: string) {
  await sheet.getByRole("combobox", { name: label }).click();
  await page.getByRole("option", { name: option, exact: true }).click();
}

describe("publish sheet", () => {
  it("ticks YouTube and Facebook for a landscape video, checks each account with its tokens, and resends Facebook's lost answer as the very same request", async () => {
    const project = (await call("POST", "/projects", { name: "Acme" })).body as { id: string };
    const tokens: Tokens = { connections: {}, destinations: {} };
    const youtube = await linkAccount(world.api, person.token, person.userId, project.id, "youtube", "Acme Channel", tokens);
    const facebook = await linkAccount(world.api, person.token, person.userId, project.id, "facebook", "Acme Page", tokens);
    const tiktok = await linkAccount(world.api, person.token, person.userId, project.id, "tiktok", "acme.tok", tokens);
    const threads = await linkAccount(world.api, person.token, person.userId, project.id, "threads", "acme.threads", tokens);
    await landscapeVideoPost(project.id, "Launch video");

    const { page, sheet } = await openPublishSheet("Acme", "Launch video", tokens);
    await sheet.locator("[data-lane]").first().waitFor();

    const ticked = async (id: string) => (await sheet.locator(`[id$="-tick-${id}"]`).getAttribute("data-state")) === "checked";
    expect([await ticked(youtube), await ticked(facebook), await ticked(tiktok), await ticked(threads)]).toEqual([true, true, false, false]);

    // Each account is checked through the shell with that account's own tokens.
    await sheet.locator('[data-lane="facebook"]').getByText("Confirm", { exact: true }).waitFor();
    const checks = await page.evaluate(() => window.__publishBridge!.calls.filter((c) => c.path === "/social/preflight"));
    const facebookCheck = checks.find((c) => c.body.destinationId === facebook)!;
    expect(facebookCheck.body).toMatchObject({ variantKey: "shared", credentials: { destinations: { [facebook]: { token: tokens.destinations[facebook] } } } });

    // YouTube waits for the person's own choices.
    const send = sheet.locator("[data-publish-send]");
    await expect(send.isDisabled()).resolves.toBe(true);
    await sheet.getByText("Choose YouTube visibility").waitFor();
    await sheet.locator('[data-lane="youtube"]').getByRole("button", { name: "YouTube settings" }).click();
    await choose(page, sheet, "Visibility", "Public");
    await choose(page, sheet, "Audience", "No, it’s not made for kids");
    await choose(page, sheet, "Altered or synthetic content", "No");
    await sheet.getByText("Confirm YouTube and Facebook to publish").waitFor();
    await sheet.locator('[data-lane="youtube"]').getByText("Confirm", { exact: true }).waitFor();
    await sheet.locator('[data-lane="youtube"]').getByRole("checkbox").last().click();
    await sheet.getByText("Confirm Facebook to publish").waitFor();
    await sheet.locator('[data-lane="facebook"]').getByRole("checkbox").last().click();

    // Facebook's publication is stored, but its answer never arrives.
    await control("publishing/lose-answer", { provider: "facebook" });
    await expect(send.textContent()).resolves.toBe("Publish now to 2 channels");
    await send.click();
    await sheet.getByRole("button", { name: "Try Facebook again" }).waitFor();
    await sheet.locator('[data-lane="youtube"]').getByText("Sent", { exact: true }).waitFor();
    await sheet.getByText("No answer came back, so it isn’t known yet whether Facebook got this post.", { exact: false }).waitFor();

    await sheet.getByRole("button", { name: "Try Facebook again" }).click();
    await sheet.locator('[data-lane="facebook"]').getByText("Sent", { exact: true }).waitFor();
    const sends = await page.evaluate(() => window.__publishBridge!.calls.filter((c) => c.path.endsWith("/publications")));
    const facebookSends = sends.filter((c) => (c.body.targets as { destinationId: string }[])[0]!.destinationId === facebook);
    expect(facebookSends).toHaveLength(2);
    expect(facebookSends[1]).toEqual(facebookSends[0]);
    const publications = (await call("GET", "/__control/social/publications", undefined, "")).body.publications as { targets: { destinationId: string }[] }[];
    expect(publications.filter((p) => p.targets.some((t) => t.destinationId === facebook))).toHaveLength(1);
    await page.context().close();
  });

  it("asks each account once per settings: the first answer brings the settings, and an edit asks every account once more", async () => {
    const project = (await call("POST", "/projects", { name: "Tea rooms" })).body as { id: string };
    const tokens: Tokens = { connections: {}, destinations: {} };
    const pages = [];
    for (const name of ["North Page", "South Page", "East Page"]) pages.push(await linkAccount(world.api, person.token, person.userId, project.id, "facebook", name, tokens));
    await call("POST", `/projects/${project.id}/content`, {
      internalTitle: "Tasting night",
      contentType: "post",
      variants: { shared: { body: "Tasting on Friday.", media: [] } },
      mutationId: crypto.randomUUID(),
    });

    const { page, sheet } = await openPublishSheet("Tea rooms", "Tasting night", tokens);
    const lane = sheet.locator('[data-lane="facebook"]');
    const checks = async () =>
      (await page.evaluate(() => window.__publishBridge!.calls.filter((c) => c.path === "/social/preflight").map((c) => c.body))).map(
        ({ destinationId, settings }) => ({ destinationId: destinationId as string, message: (settings as { message?: string } | undefined)?.message ?? null }),
      );
    const askedWith = (asked: { destinationId: string; message: string | null }[], message: string) =>
      asked.filter((c) => c.message === message).map((c) => c.destinationId).sort();

    await lane.getByText("Confirm", { exact: true }).waitFor();
    let asked = await checks();
    expect(asked.filter((c) => c.message === null)).toHaveLength(1);
    expect(askedWith(asked, "Tasting on Friday.")).toEqual([...pages].sort());

    await lane.getByRole("button", { name: "Facebook settings" }).click();
    await lane.getByLabel("Message").fill("Tasting on Friday at six.");
    await page.waitForFunction(() => window.__publishBridge!.calls.some((c) => (c.body.settings as { message?: string } | undefined)?.message === "Tasting on Friday at six."));
    await lane.getByText("Confirm", { exact: true }).waitFor();
    asked = await checks();
    expect(askedWith(asked, "Tasting on Friday at six.")).toEqual([...pages].sort());
    expect(asked).toHaveLength(1 + 2 * pages.length);
    await page.context().close();
  });

  it("schedules a Facebook post at a time of the person's own, each change of time withdrawing the confirmation", async () => {
    const project = (await call("POST", "/projects", { name: "Tea shop" })).body as { id: string };
    const tokens: Tokens = { connections: {}, destinations: {} };
    const facebook = await linkAccount(world.api, person.token, person.userId, project.id, "facebook", "Tea Page", tokens);
    await call("POST", `/projects/${project.id}/content`, {
      internalTitle: "Opening hours",
      contentType: "post",
      variants: { shared: { body: "Open at nine.", media: [] } },
      mutationId: crypto.randomUUID(),
    });

    const { page, sheet } = await openPublishSheet("Tea shop", "Opening hours", tokens);
    const lane = sheet.locator('[data-lane="facebook"]');
    const consent = lane.getByRole("checkbox").last();
    const send = sheet.locator("[data-publish-send]");
    await lane.getByText("Confirm", { exact: true }).waitFor();
    await consent.click();
    await expect(send.textContent()).resolves.toBe("Publish now to 1 channel");

    await lane.getByRole("radio", { name: /^Schedule on Facebook/ }).click();
    await expect(consent.getAttribute("data-state")).resolves.toBe("unchecked");
    await lane.getByText(/^Goes out at .* The server confirms the exact time when you save\.$/).waitFor();
    await consent.click();
    await lane.getByLabel("Time", { exact: true }).fill("11:30");
    await expect(consent.getAttribute("data-state")).resolves.toBe("unchecked");
    await consent.click();
    await expect(send.textContent()).resolves.toMatch(/^Schedule on Facebook for .*11:30$/);
    await send.click();
    await lane.getByText("Sent", { exact: true }).waitFor();

    const sends = await page.evaluate(() => window.__publishBridge!.calls.filter((c) => c.path.endsWith("/publications")));
    expect(sends).toHaveLength(1);
    expect(sends[0]!.body).toMatchObject({ mode: "scheduled", targets: [{ destinationId: facebook }] });
    expect(String(sends[0]!.body.wallTime)).toMatch(/T11:30$/);
    // The post's own sheet beside it says where the post stands now, without being left and opened again.
    const detail = page.locator(".stack-sheet-panel").first();
    for (const [language, state, title] of [["en", /^Scheduled · updated /, "Scheduled"], ["vi", /^Đã lên lịch · cập nhật /, "Đã lên lịch"]] as const) {
      await showIn(page, language);
      await expect.poll(() => detail.locator("h3 + p").first().textContent(), { message: language }).toMatch(state);
      await expect.poll(() => detail.getAttribute("aria-label"), { message: language }).toBe(title);
    }
    await page.context().close();
  });

  it("Open in Publishing goes to the Publishing section with the sent post's publication shown there, in English and Vietnamese", async () => {
    const project = (await call("POST", "/projects", { name: "Tea house" })).body as { id: string };
    const tokens: Tokens = { connections: {}, destinations: {} };
    await linkAccount(world.api, person.token, person.userId, project.id, "facebook", "Tea Page", tokens);
    for (const title of ["Opening hours", "Closing hours"])
      await call("POST", `/projects/${project.id}/content`, { internalTitle: title, contentType: "post", variants: { shared: { body: title, media: [] } }, mutationId: crypto.randomUUID() });

    const { page } = await openPublishSheet("Tea house", "Opening hours", tokens);
    // Found by what it holds: its title changes with the language.
    const sheet = page.locator(".stack-sheet-panel").filter({ has: page.locator("[data-lane]") });
    for (const [language, title] of [["en", "Opening hours"], ["vi", "Closing hours"]] as const) {
      if (language === "vi") {
        // The next post, from Content again: the sheets of the first are gone.
        await page.locator("#project-nav").getByRole("button", { name: "Content", exact: true }).click();
        await page.getByRole("button", { name: `Open ${title}`, exact: true }).click();
        await settle(page);
        await page.getByRole("button", { name: "Publish…" }).click();
      }
      const lane = sheet.locator('[data-lane="facebook"]');
      await lane.getByText("Confirm", { exact: true }).waitFor();
      await lane.getByRole("checkbox").last().click();
      await sheet.locator("[data-publish-send]").click();
      await lane.getByText("Sent", { exact: true }).waitFor();
      const sent = (await call("GET", `/projects/${project.id}/publications?filter=all&limit=25`)).body.items.find((p: { title: string }) => p.title === title) as { id: string };

      await showIn(page, language);
      await lane.getByRole("button", { name: language === "en" ? "Open in Publishing" : "Mở trong Đăng bài", exact: true }).click();
      await page.locator("[data-publishing-section]").waitFor();
      expect(await page.locator("#project-nav button[aria-current=page]").textContent(), language).toMatch(language === "en" ? /^Publishing/ : /^Đăng bài/);
      const shown = page.locator(`.stack-sheet-panel [data-publication-sheet="${sent.id}"]`);
      await shown.waitFor();
      // It alone: nothing of Content is left over it.
      await expect.poll(() => page.locator(".stack-sheet-panel").count(), { message: language }).toBe(1);
      await showIn(page, "en");
      await inputUnlocked(page);
      await page.keyboard.press("Escape");
      await shown.waitFor({ state: "detached" });
    }
    await page.context().close();
  });

  // A post of its own to each sheet: the Publish sheet opened from Content,
  // the review from an agent's request; the post's own record comes back
  // as a gateway's page.
  it.each(["the Publish sheet", "an agent's request review"])("%s whose load can't read its answer says it couldn't load", async (sheet) => {
    const project = (await call("POST", "/projects", { name: "Tea room" })).body as { id: string };
    const tokens: Tokens = { connections: {}, destinations: {} };
    const facebook = await linkAccount(world.api, person.token, person.userId, project.id, "facebook", "Tea Page", tokens);
    const post = (await call("POST", `/projects/${project.id}/content`, { internalTitle: "Opening hours", contentType: "post", variants: { shared: { body: "Open at nine.", media: [] } }, mutationId: crypto.randomUUID() })).body as { id: string };
    const garble = () => call("POST", "/__control/script", { method: "GET", path: `/content/${post.id}`, status: 200, body: "<html>Gateway</html>", times: -1 }, "");
    let page: Page;
    if (sheet === "the Publish sheet") {
      page = await signedInPage(world, person.email);
      await openProjectSection(page, "Tea room", "Content");
      await page.getByRole("button", { name: "Open Opening hours", exact: true }).click();
      await expect.poll(() => page.getByRole("button", { name: "Publish…" }).isEnabled()).toBe(true);
      await garble();
      await page.getByRole("button", { name: "Publish…" }).click();
    } else {
      const agents = (await call("POST", "/auth/cli/sessions", {})).body.accessToken as string;
      await call("POST", "/publication-requests", { contentId: post.id, destinationIds: [facebook], mutationId: crypto.randomUUID() }, agents);
      page = await signedInPage(world, person.email);
      await page.locator("#project-nav").getByRole("button", { name: "Tea room" }).click();
      await page.locator("#project-nav").getByRole("button", { name: /^Publishing/ }).click();
      await page.getByRole("button", { name: "Review requests" }).click();
      await panel(page, "Requests from agents").getByRole("row").filter({ hasText: "Opening hours" }).click();
      await garble();
      await panel(page, "Publication request").getByRole("button", { name: "Continue to Facebook review" }).click();
    }
    await page.locator(".stack-sheet-panel").last().getByText("This couldn’t load: Pellora sent an answer this app can’t read. Nothing was changed; try again.", { exact: true }).waitFor();
    await expect(page.getByText("The save didn’t go through", { exact: false }).count()).resolves.toBe(0);
    await page.context().close();
  });
});
