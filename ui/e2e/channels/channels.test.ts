// The Channels screen in a browser against a development backend of this
// file's own, with a stand-in for the desktop bridge: its channel broker
// forwards channel calls to the backend, keeps the tokens a handoff brings
// in a keyring of its own and answers the local check from it, and its
// opener records the addresses it was asked to open. The backend plays the
// platform through its consent control.
import { beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { callBackend } from "../support/backend";
import { fileWorld, newAccount, setPageHidden, signedInPage } from "../support/world";

const world = fileWorld();
let email = "";
let token = "";
let userId = "";

const call = (method: string, path: string, body?: unknown, bearer = token) => callBackend(world.api, method, path, body, bearer);
const control = (path: string, body: unknown) => call("POST", `/__control/${path}`, body, "");

beforeEach(async () => {
  ({ email, token } = await newAccount(world.api, "c"));
  userId = (await call("GET", "/auth/me")).body.user.id;
});

interface Keyring {
  connections: Record<string, unknown>;
  destinations: Record<string, unknown>;
}
interface StandIn {
  keyring: Keyring;
  opened: string[];
  calls: { name: string; args: unknown }[];
  // Set to play a desktop whose default browser won't start.
  noBrowser?: boolean;
}
declare global {
  interface Window {
    __channels?: StandIn;
  }
}

// The desktop bridge as far as the channel screens use it, with store files
// in memory that start with the sign-in the page made in browser mode.
// Tokens never go back to the page: a handoff's answer loses them on the
// way, as the native broker's does.
async function installChannelBridge(page: Page, keyring: Keyring = { connections: {}, destinations: {} }) {
  await page.evaluate(
    ({ base, held }) => {
      const standIn: StandIn = { keyring: held, opened: [], calls: [] };
      window.__channels = standIn;
      const files: Record<string, Record<string, unknown>> = { "session.json": { session: JSON.parse(localStorage.getItem("session") ?? "null") } };
      const file = (path: unknown) => (files[path as string] ??= {});
      const status = (kind: "connections" | "destinations", id: string) => (standIn.keyring[kind][id] ? "ok" : "missing");
      const handlers: Record<string, (args: Record<string, unknown>) => Promise<unknown>> = {
        async channels_probe(args) {
          const answer = { connections: {} as Record<string, string>, destinations: {} as Record<string, string> };
          for (const id of args.connections as string[]) answer.connections[id] = status("connections", id);
          for (const id of args.destinations as string[]) answer.destinations[id] = status("destinations", id);
          return answer;
        },
        async channels_forget(args) {
          for (const id of args.connections as string[]) delete standIn.keyring.connections[id];
          for (const id of args.destinations as string[]) delete standIn.keyring.destinations[id];
          return null;
        },
        async channels_call(args) {
          const request = args.request as { path: string; body: Record<string, unknown> | null; bearer: string; needs?: { connections: string[]; destinations: string[] } };
          const credentials = {
            connections: Object.fromEntries((request.needs?.connections ?? []).map((id) => [id, standIn.keyring.connections[id]])),
            destinations: Object.fromEntries((request.needs?.destinations ?? []).map((id) => [id, standIn.keyring.destinations[id]])),
          };
          const response = await fetch(base + request.path, {
            method: "POST",
            headers: { Authorization: `Bearer ${request.bearer}`, "Content-Type": "application/json" },
            body: JSON.stringify({ ...(request.body ?? {}), credentials }),
          });
          const text = await response.text();
          let body: Record<string, unknown> | null = text ? JSON.parse(text) : null;
          if (response.ok && request.path.endsWith("/handoff") && body) {
            const connection = body.connection as { id: string; grant: unknown };
            standIn.keyring.connections[connection.id] = connection.grant;
            for (const d of body.destinations as { destinationId: string; token: unknown }[]) standIn.keyring.destinations[d.destinationId] = d.token;
            body = { connection: { id: connection.id } };
          }
          return { status: response.status, body, stored: null };
        },
        "plugin:store|load": async () => null,
        "plugin:store|save": async () => null,
        "plugin:store|get": async (args) => ({ exists: (args.key as string) in file(args.path), value: file(args.path)[args.key as string] }),
        "plugin:store|set": async (args) => void (file(args.path)[args.key as string] = args.value),
        "plugin:store|delete": async (args) => delete file(args.path)[args.key as string],
        "plugin:store|entries": async (args) => Object.entries(file(args.path)),
        async "plugin:opener|open_url"(args) {
          if (standIn.noBrowser) throw { code: "opener_failed", message: "no browser" };
          standIn.opened.push(args.url as string);
          return null;
        },
      };
      (window as unknown as { __PELLORA_IPC__: unknown }).__PELLORA_IPC__ = {
        invoke(name: string, args: Record<string, unknown> = {}) {
          standIn.calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
          const handler = handlers[name];
          return handler ? handler(args) : Promise.reject({ code: "internal", message: `no answer for ${name}` });
        },
        listen() {
          return Object.assign(() => undefined, { ready: Promise.resolve() });
        },
      };
    },
    { base: world.api, held: keyring },
  );
}

const keyring = (page: Page) => page.evaluate(() => window.__channels!.keyring);
const opened = (page: Page) => page.evaluate(() => window.__channels!.opened);

async function channelsOf(projectName: string, held?: Keyring) {
  const page = await signedInPage(world, email);
  await installChannelBridge(page, held);
  const nav = page.locator("#project-nav");
  await nav.getByRole("button", { name: projectName }).click();
  await nav.getByRole("button", { name: "Channels", exact: true }).click();
  await page.locator("[data-channels-section]").waitFor();
  return page;
}

const newProject = async () => (await call("POST", "/projects", { name: `Tea ${Math.random().toString(36).slice(2, 6)}`, description: "Tea", audience: "Tea lovers", voice: "Warm" })).body as { id: string; name: string };
const sheet = (page: Page, title: string) => page.locator(`.stack-sheet-panel[aria-label="${title}"]`);
const row = (page: Page, name: string) => page.locator("[data-channel-row]").filter({ has: page.getByText(name, { exact: true }) });

// Opens the account sheet of a row in the disconnected group. The fold is a
// toggle: open it only while it reads closed (a reload may have drawn the
// group again after an earlier click).
async function manageDisconnected(page: Page, foldName: string, rowName: string) {
  const fold = page.getByRole("button", { name: foldName });
  const manage = row(page, rowName).getByRole("button", { name: "Manage" });
  await expect.poll(async () => {
    if ((await fold.getAttribute("aria-expanded")) !== "true") await fold.click();
    return manage.isVisible();
  }, { timeout: 30000 }).toBe(true);
  await manage.click();
}
const latestAttempt = async () => ((await call("GET", "/social/attempts")).body.items as { id: string; authorizeUrl?: string }[])[0]!;
const notice = (page: Page) => page.getByTestId("workspace-notice");
const logged = async (method: string, path: string) =>
  ((await call("GET", "/__control/requests", undefined, "")).body as { method: string; path: string; body?: string }[]).filter((r) => r.method === method && r.path === path);

describe("channels", () => {
  it("connects Facebook: the sign-in page opens in the browser, two Pages are chosen and their tokens reach this computer's keyring", async () => {
    const project = await newProject();
    const page = await channelsOf(project.name);
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    const connect = sheet(page, "Connect a channel");
    await connect.locator('[data-platform="facebook"]').getByRole("button", { name: "Connect" }).click();
    await connect.locator('[data-connect-step="pending"]').waitFor();
    await expect.poll(() => opened(page)).toHaveLength(1);
    const address = new URL((await opened(page))[0]!);
    expect([address.protocol, address.hostname]).toEqual(["https:", "www.facebook.com"]);

    // A second Connect while this one is unfinished brings it back instead.
    await page.keyboard.press("Escape");
    await connect.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    await notice(page).filter({ hasText: "Resume or discard the unfinished Channels action first." }).waitFor();
    await page.locator('[data-platform-group="facebook"]').getByText("Sign-in not finished", { exact: true }).waitFor();

    const attempt = await latestAttempt();
    await control(`social/attempts/${attempt.id}/consent`, {
      outcome: "selection",
      name: "Ana Tea",
      candidates: [
        { remoteId: "p1", name: "Tea Shop" },
        { remoteId: "p2", name: "Tea Bar" },
      ],
    });
    const choices = connect.locator("[data-candidates]");
    await choices.getByText("Tea Bar", { exact: true }).waitFor();
    await connect.getByRole("button", { name: "Confirm", exact: true }).click();
    await connect.getByRole("alert").filter({ hasText: "Choose at least one. Nothing is chosen for you." }).waitFor();
    await choices.getByRole("checkbox", { name: "Tea Shop" }).click();
    await choices.getByRole("checkbox", { name: "Tea Bar" }).click();
    await connect.getByText("2 selected · up to 20 at a time.", { exact: true }).waitFor();
    await connect.getByRole("button", { name: "Confirm", exact: true }).click();

    await row(page, "Tea Shop").getByText("Connected", { exact: true }).waitFor();
    await row(page, "Tea Bar").getByText("Connected", { exact: true }).waitFor();
    await connect.waitFor({ state: "detached" });
    const held = await keyring(page);
    const { items } = (await call("GET", "/social/destinations")).body as { items: { destination: { id: string }; connection: { id: string } }[] };
    expect(Object.keys(held.connections)).toEqual([items[0]!.connection.id]);
    expect(Object.keys(held.destinations).sort()).toEqual(items.map((i) => i.destination.id).sort());
    const grant = Object.values(held.connections)[0] as { accessToken: string };
    expect(await page.content()).not.toContain(grant.accessToken);
    await page.context().close();
  });

  it("a Page is ticked from anywhere on its row, and the browser notice goes once consent came back", async () => {
    const project = await newProject();
    const page = await channelsOf(project.name);
    await page.evaluate(() => (window.__channels!.noBrowser = true));
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    const connect = sheet(page, "Connect a channel");
    await connect.locator('[data-platform="facebook"]').getByRole("button", { name: "Connect" }).click();
    const noBrowser = connect.getByText("Could not open the system browser. Keep this attempt and retry opening consent.");
    await noBrowser.waitFor();

    const attempt = await latestAttempt();
    await control(`social/attempts/${attempt.id}/consent`, { outcome: "selection", name: "Ana Tea", candidates: [{ remoteId: "p1", name: "Tea Shop" }, { remoteId: "p2", name: "Tea Bar" }] });
    const choices = connect.locator("[data-candidates]");
    await choices.getByText("Tea Bar", { exact: true }).waitFor();
    expect(await noBrowser.count()).toBe(0);

    const count = connect.locator("[data-selection-count]");
    const shop = choices.locator('[data-candidate="p1"]');
    const box = (await shop.boundingBox())!;
    await shop.click({ position: { x: box.width - 12, y: box.height / 2 } });
    await expect.poll(() => count.textContent()).toBe("1 selected · up to 20 at a time.");
    await choices.getByText("Tea Bar", { exact: true }).click();
    await expect.poll(() => count.textContent()).toBe("2 selected · up to 20 at a time.");
    expect(await choices.getByRole("checkbox", { name: "Tea Bar" }).getAttribute("aria-checked")).toBe("true");
    await shop.click({ position: { x: box.width - 12, y: box.height / 2 } });
    await expect.poll(() => count.textContent()).toBe("1 selected · up to 20 at a time.");
    expect(await choices.getByRole("checkbox", { name: "Tea Shop" }).getAttribute("aria-checked")).toBe("false");
    await page.context().close();
  });

  it("says which post formats each platform takes, in the platform choice and above its accounts", async () => {
    const project = await newProject();
    await control("social/connections", { userId, provider: "tiktok", name: "Ana Tea", projects: [project.id], destinations: [{ name: "anatea", remoteId: "t1" }] });
    const page = await channelsOf(project.name);
    const tiktok = page.locator('[data-platform-group="tiktok"]').getByRole("list", { name: "What TikTok takes" });
    await tiktok.waitFor();
    expect(await tiktok.getByRole("listitem").evaluateAll((items) => items.map((item) => [item.getAttribute("aria-label"), item.textContent]))).toEqual([
      ["Post: Photo post — needs at least one photo", "Post"],
      ["Short video: TikTok video", "Short video"],
      ["Video: Goes as a TikTok video", "Video as TikTok video"],
    ]);

    await page.getByRole("button", { name: "Connect", exact: true }).click();
    const youtube = sheet(page, "Connect a channel").locator('[data-platform="youtube"]').getByRole("list", { name: "What YouTube takes" });
    const post = youtube.getByRole("listitem", { name: "Post: not taken. Takes videos only" });
    await post.waitFor();
    expect(await post.getAttribute("title")).toBe("Takes videos only");
    expect(await post.locator("[data-part=badge-label]").evaluate((label) => getComputedStyle(label.parentElement!).textDecorationLine)).toBe("line-through");
    await youtube.getByRole("listitem", { name: "Short video: Short: vertical or square, up to 3:00" }).waitFor();
    await page.context().close();
  });

  it("authorizes on this computer a connection made on another one", async () => {
    const project = await newProject();
    await control("social/connections", { userId, provider: "facebook", name: "Ana Tea", projects: [project.id], destinations: [{ name: "Page A", remoteId: "rA" }] });
    const page = await channelsOf(project.name);
    const pageA = row(page, "Page A");
    await pageA.getByRole("button", { name: "Authorize on this computer" }).click();
    const authorize = sheet(page, "Page A");
    await authorize.getByRole("button", { name: "Authorize on this computer" }).click();
    await authorize.locator('[data-platform="facebook"]').getByRole("button", { name: "Connect" }).click();
    await authorize.locator('[data-connect-step="pending"]').waitFor();
    const attempt = await latestAttempt();
    await control(`social/attempts/${attempt.id}/consent`, { outcome: "confirmed", name: "Ana Tea", candidates: [{ remoteId: "rA", name: "Page A" }] });
    await notice(page).filter({ hasText: "Ana Tea is authorized on this computer." }).waitFor();
    await pageA.getByText("Connected", { exact: true }).waitFor();
    expect(Object.keys((await keyring(page)).connections)).toHaveLength(1);
    await page.context().close();
  });

  it("disconnects a sign-in of five Pages only once that is acknowledged, lets go of their tokens, and then removes it", async () => {
    const project = await newProject();
    const made = (await control("social/connections", {
      userId,
      provider: "facebook",
      name: "Ana Tea",
      projects: [project.id],
      destinations: [1, 2, 3, 4, 5].map((n) => ({ name: `Page ${n}` })),
    })).body as { connectionId: string; destinationIds: string[] };
    const held: Keyring = { connections: { [made.connectionId]: { accessToken: "a" } }, destinations: Object.fromEntries(made.destinationIds.map((id) => [id, { token: "t" }])) };
    const page = await channelsOf(project.name, held);
    await row(page, "Page 1").getByText("Connected", { exact: true }).waitFor();
    await row(page, "Page 1").getByRole("button", { name: "Manage" }).click();
    const account = sheet(page, "Account");
    await account.getByRole("button", { name: "Disconnect" }).click();
    const disconnect = sheet(page, "Disconnect");
    const tick = disconnect.getByRole("checkbox", { name: "I understand all 5 Pages of Ana Tea stop posting, not just Page 1" });
    await tick.waitFor();
    expect(await disconnect.getByRole("button", { name: "Disconnect", exact: true }).isDisabled()).toBe(true);
    await tick.click();
    await disconnect.getByRole("button", { name: "Disconnect", exact: true }).click();
    await notice(page).filter({ hasText: "Page 1 disconnected" }).waitFor();
    await expect.poll(() => keyring(page)).toEqual({ connections: {}, destinations: {} });

    await manageDisconnected(page, "5 disconnected", "Page 1");
    await sheet(page, "Account").getByRole("button", { name: "Remove" }).click();
    await sheet(page, "Remove").getByRole("button", { name: "Remove", exact: true }).click();
    await notice(page).filter({ hasText: "Page 1 removed" }).waitFor();
    await expect.poll(() => page.locator("[data-channel-row]").count()).toBe(0);
    await page.context().close();
  });

  it("confirms a removal the platform couldn't be told of only once the person ticks that they removed Pellora there", async () => {
    const project = await newProject();
    const made = (await control("social/connections", { userId, provider: "facebook", name: "Ana Tea", projects: [project.id], destinations: [{ name: "Tea Page" }] })).body as { connectionId: string };
    await control(`social/connections/${made.connectionId}`, { state: "disconnected", revocation: "failed" });
    const page = await channelsOf(project.name);
    await manageDisconnected(page, "1 disconnected", "Tea Page");
    const account = sheet(page, "Account");
    await account.getByText("Remove Pellora in Facebook’s app settings, then confirm here.").waitFor();
    await account.getByRole("button", { name: "I removed it" }).click();
    const confirm = sheet(page, "Confirm the removal");
    const tick = confirm.getByRole("checkbox", { name: "I removed Pellora in Facebook’s settings" });
    await tick.waitFor();
    expect(await confirm.getByRole("button", { name: "Confirm", exact: true }).isDisabled()).toBe(true);
    await tick.click();
    await confirm.getByRole("button", { name: "Confirm", exact: true }).click();
    await confirm.waitFor({ state: "detached" });
    expect((await call("GET", `/social/connections/${made.connectionId}`)).body.revocation).toBe("confirmed");
    await page.context().close();
  });

  it("lists the accounts by platform, folds the disconnected ones, searches and says what isn't on offer", async () => {
    const project = await newProject();
    await control("social/connections", { userId, provider: "tiktok", name: "Tik Tea", projects: [project.id], destinations: [{ name: "Tea Tok" }] });
    const gone = (await control("social/connections", { userId, provider: "youtube", name: "Old Tube", projects: [project.id], destinations: [{ name: "Old Channel" }] })).body as { connectionId: string };
    await control(`social/connections/${gone.connectionId}`, { state: "disconnected" });
    await call("POST", "/social/attempts", { provider: "threads" });
    const page = await channelsOf(project.name);
    await page.locator('[data-platform-group="tiktok"]').getByText("Tea Tok", { exact: true }).waitFor();
    await page.locator('[data-platform-group="threads"]').getByText("Sign-in not finished", { exact: true }).waitFor();
    const youtube = page.locator('[data-platform-group="youtube"]');
    expect(await youtube.getByText("Old Channel").count()).toBe(0);
    await youtube.getByRole("button", { name: "1 disconnected" }).waitFor();
    await page.locator('[data-platform-group="x"]').getByText("Coming soon to Pellora", { exact: true }).waitFor();

    await page.getByLabel("Search accounts").fill("old");
    await youtube.getByText("Old Channel", { exact: true }).waitFor();
    await page.getByLabel("Search accounts").fill("nothing like it");
    await page.getByText("No accounts match “nothing like it”", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Clear search" }).click();
    await page.locator('[data-platform-group="tiktok"]').waitFor();
    await page.context().close();
  });

  it("lets agents publish only once the person ticks the consent, and sends the consent's version with it", async () => {
    const project = await newProject();
    const made = (await control("social/connections", { userId, provider: "facebook", name: "Ana Tea", projects: [project.id], destinations: [{ name: "Tea Shop", agentPublishingAvailable: true }] })).body as { connectionId: string; destinationIds: string[] };
    const page = await channelsOf(project.name, { connections: { [made.connectionId]: { accessToken: "a" } }, destinations: { [made.destinationIds[0]!]: { token: "t" } } });
    await row(page, "Tea Shop").getByRole("button", { name: "Manage" }).click();
    const account = sheet(page, "Account");
    await account.getByText("Agents ask you to review each post. Turn on to let them publish to this Page themselves.", { exact: true }).waitFor();
    await account.getByRole("switch", { name: "Let agents publish" }).click();
    const consent = sheet(page, "Let agents publish");
    const turnOn = consent.getByRole("button", { name: "Turn on agent publishing" });
    await turnOn.waitFor();
    expect(await turnOn.isDisabled()).toBe(true);
    await consent.getByRole("checkbox", { name: "I let agents publish to Tea Shop on Facebook without my review of each post." }).click();
    await turnOn.click();
    await row(page, "Tea Shop").getByText("Agents publish", { exact: true }).waitFor();
    const puts = await logged("PUT", `/social/destinations/${made.destinationIds[0]}/agent-publishing`);
    expect(puts.map((r) => JSON.parse(r.body!))).toEqual([{ enabled: true, textVersion: "agent-publishing-2026-10-25" }]);
    await page.context().close();
  });

  it("keeps an archived project from gaining an account it was taken out of", async () => {
    const project = await newProject();
    const archived = await newProject();
    const made = (await control("social/connections", { userId, provider: "tiktok", name: "Tik Tea", projects: [project.id, archived.id], destinations: [{ name: "Tea Tok" }] })).body as { destinationIds: string[] };
    const linkPath = `/projects/${archived.id}/destinations/${made.destinationIds[0]}`;
    const link = (await call("GET", linkPath)).body as { version: number };
    expect((await call("PUT", linkPath, { active: false, expectedVersion: link.version })).status).toBe(200);
    const version = ((await call("GET", `/projects/${archived.id}`)).body as { version: number }).version;
    expect((await call("POST", `/projects/${archived.id}/archive`, { version })).status).toBe(200);
    const page = await channelsOf(project.name);
    await row(page, "Tea Tok").getByRole("button", { name: "Manage" }).click();
    const account = sheet(page, "Account");
    const entry = account.locator(`[data-project-link="${archived.id}"]`);
    await entry.getByText(`${archived.name} · Taken out · archived`, { exact: true }).waitFor();
    await account.getByText(project.name, { exact: true }).waitFor();
    await entry.getByRole("button", { name: "Change" }).click();
    const box = page.locator(`[data-link-sheet="${archived.id}"]`).getByRole("checkbox", { name: `Post to this account from ${archived.name}` });
    await box.waitFor();
    expect(await box.isDisabled()).toBe(true);
    await page.context().close();
  });

  it("lists the first 2,000 of 2,500 accounts with a notice, and keeps them when a reload finds the computer offline", async () => {
    const project = await newProject();
    await control("social/connections", { userId, provider: "tiktok", name: "Tik Tea", projects: [project.id], destinations: Array.from({ length: 2500 }, (_, i) => ({ name: `Shop ${i}` })) });
    const page = await channelsOf(project.name);
    await page.getByText("Showing the first 2,000 accounts. Search to find the others.", { exact: true }).waitFor();
    // Every account is listed; only those near the view are in the page,
    // and scrolling to the end brings the last one.
    const listed = () => page.locator("[data-channels-section] [data-rows]").evaluateAll((lists) => lists.reduce((n, list) => n + Number((list as HTMLElement).dataset.rows), 0));
    expect(await listed()).toBe(2000);
    expect(await page.locator("[data-channel-row]").count()).toBeLessThan(200);
    await page.locator("[data-channels-section] [data-rows] > li").last().evaluate((end) => end.scrollIntoView({ block: "end" }));
    await row(page, "Shop 1999").waitFor();
    await page.context().setOffline(true);
    await page.getByRole("button", { name: "All my channels" }).click();
    await page.getByRole("alert").filter({ hasText: "You are offline. Showing the accounts loaded last." }).waitFor();
    expect(await listed()).toBe(2000);
    await page.context().close();
  });

  it("keeps the choices when a confirm meets a newer attempt, and ends a sign-in whose cancel the backend no longer knows", async () => {
    const project = await newProject();
    const page = await channelsOf(project.name);
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    const connect = sheet(page, "Connect a channel");
    await connect.locator('[data-platform="tiktok"]').getByRole("button", { name: "Connect" }).click();
    await connect.locator('[data-connect-step="pending"]').waitFor();
    const attempt = await latestAttempt();
    await control(`social/attempts/${attempt.id}/consent`, { outcome: "selection", name: "Tik Tea", candidates: [{ remoteId: "t1", name: "Tea Tok" }, { remoteId: "t2", name: "Tea Talk" }] });
    const choices = connect.locator("[data-candidates]");
    await choices.getByRole("checkbox", { name: "Tea Tok" }).click();

    await page.route(`**/social/attempts/${attempt.id}/confirm`, (route) => route.fulfill({ status: 409, contentType: "application/json", body: JSON.stringify({ error: "version_conflict" }) }));
    await connect.getByRole("button", { name: "Confirm", exact: true }).click();
    await connect.getByRole("alert").filter({ hasText: "Saved state changed. Reload and review the current identity, project and versions before retrying." }).waitFor();
    expect(await choices.getByRole("checkbox", { name: "Tea Tok" }).getAttribute("aria-checked")).toBe("true");
    await connect.getByText("1 selected · up to 20 at a time.", { exact: true }).waitFor();

    await page.route(`**/social/attempts/${attempt.id}/cancel`, (route) => route.fulfill({ status: 404, contentType: "application/json", body: JSON.stringify({ error: "not_found" }) }));
    await connect.getByRole("button", { name: "Cancel", exact: true }).click();
    await notice(page).filter({ hasText: "Cancelled — nothing was connected." }).waitFor();
    await connect.waitFor({ state: "detached" });
    await page.context().close();
  });
});

describe("following a sign-in in the browser", () => {
  // The page's clock is the test's, and every question about the attempt is
  // counted and answered by the test: still waiting for the browser, unless
  // `busy` says the backend turns it away.
  const waiting = { status: 200, body: { id: "att-waiting", provider: "tiktok", phase: "pending", version: 1 } };
  async function pollingSignIn(busy: () => boolean = () => false) {
    const project = await newProject();
    const page = await channelsOf(project.name);
    // Time stands still but for what the test lets run; the sheets' own
    // short waits are let run after each press.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1_000);
    const polls = { count: 0 };
    await page.route("**/social/attempts/*", async (route) => {
      if (route.request().method() !== "GET") return route.continue();
      polls.count += 1;
      const given = busy() ? { status: 429, body: { error: "rate_limited", message: "Slow down", details: { retryAfter: 30 } } } : waiting;
      // The backend is of another origin: the page may read its answer only
      // when the answer says so.
      const origin = route.request().headers()["origin"] ?? "*";
      return route.fulfill({ status: given.status, contentType: "application/json", headers: { "Access-Control-Allow-Origin": origin }, body: JSON.stringify(given.body) });
    });
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    await page.clock.runFor(500);
    await sheet(page, "Connect a channel").locator('[data-platform="tiktok"]').getByRole("button", { name: "Connect" }).click();
    await page.locator('[data-connect-step="pending"]').waitFor();
    // The first question goes at once.
    await expect
      .poll(async () => {
        await page.clock.runFor(1);
        return polls.count;
      })
      .toBe(1);
    await page.waitForTimeout(200);
    return { page, polls };
  }

  it("asks every 2 seconds while the window is seen, not while it is hidden, and waits the 30 seconds a busy backend asks for", async () => {
    let busy = false;
    const { page, polls } = await pollingSignIn(() => busy);
    // Each poll must be answered before the clock moves on, or its next one
    // would be set from a later time.
    const after = async (ms: number, expected: number) => {
      await page.clock.runFor(ms);
      await expect.poll(() => polls.count).toBe(expected);
      await page.waitForTimeout(200);
    };
    await after(1_000, 1);
    await after(1_000, 2);
    await after(2_000, 3);
    await after(2_000, 4);
    expect(await page.getByText("Could not check the connection", { exact: true }).count()).toBe(0);

    await setPageHidden(page, true);
    await page.clock.runFor(30_000);
    await page.waitForTimeout(300);
    expect(polls.count).toBe(4);
    // Seen again, it asks at once.
    await setPageHidden(page, false);
    await after(1, 5);

    busy = true;
    await after(2_000, 6);
    await page.getByText("Please wait 30 seconds before checking again.").waitFor();
    busy = false;
    await page.clock.runFor(29_000);
    await page.waitForTimeout(300);
    expect(polls.count).toBe(6);
    await after(1_000, 7);
    await page.context().close();
  });

  it("stops asking after 300 polls", async () => {
    const { page, polls } = await pollingSignIn();
    for (let round = 0; polls.count < 300 && round < 2_000; round++) {
      await page.clock.runFor(2_000);
      await page.waitForTimeout(5);
    }
    expect(polls.count).toBe(300);
    await page.clock.runFor(120_000);
    await page.waitForTimeout(300);
    expect(polls.count).toBe(300);
    await page.context().close();
  });
});

