// Sign-in in browser mode against the development backend.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { inject } from "vitest";
import type { Browser, Page } from "playwright-core";
import { baseUrl, followInputLock, launch } from "../support/browser";

const backend = () => inject("backendUrl");
const EMAIL = "ada@example.test";
const PASSWORD = "correct horse battery";

async function control(path: string, body?: unknown) {
  const response = await fetch(backend() + "/__control/" + path, {
    method: body === undefined ? "GET" : "POST",
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  expect(response.ok).toBe(true);
  return response.json();
}

const script = (path: string, status: number, extra: Record<string, unknown> = {}) =>
  control("script", { method: "POST", path, status, body: { error: "scripted" }, ...extra });

async function sent(method: string, path: string): Promise<number> {
  const log = (await control("requests")) as { method: string; path: string }[];
  return log.filter((r) => r.method === method && r.path === path).length;
}

// What a person does on the sign-in screens.
class SignIn {
  constructor(readonly page: Page) {}
  heading = () => this.page.locator("#auth-heading");
  async submit(email: string, password: string) {
    await this.page.fill("#auth-email", email);
    await this.page.fill("#auth-password", password);
    await this.page.getByRole("button", { name: "Sign in", exact: true }).click();
  }
  workspace = () => this.page.getByTestId("workspace");
  alert = () => this.page.locator('[data-tone="bad"]');
}

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser.close();
});

beforeEach(async () => {
  await control("reset", {});
  await control("auth/users", { email: EMAIL, password: PASSWORD });
});

async function open(): Promise<SignIn> {
  const context = await browser.newContext();
  await context.addInitScript((api) => {
    window.__PELLORA_API_BASE__ = api;
    // Every text the root showed, in order, from the first frame on.
    const seen: string[] = [];
    (window as unknown as { __seen: string[] }).__seen = seen;
    new MutationObserver(() => {
      const text = document.getElementById("root")?.textContent ?? "";
      if (text && seen[seen.length - 1] !== text) seen.push(text);
    }).observe(document, { childList: true, subtree: true, characterData: true });
  }, backend());
  const page = await context.newPage();
  await followInputLock(page);
  await page.goto(baseUrl() + "/");
  return new SignIn(page);
}

async function signedIn(): Promise<SignIn> {
  const screen = await open();
  await screen.submit(EMAIL, PASSWORD);
  await screen.workspace().waitFor();
  // The workspace's first calls settle before a test changes what the
  // backend answers, so they never take a renewal meant for the test.
  await screen.page.waitForLoadState("networkidle");
  return screen;
}

describe("signing in with email and password", () => {
  it("shows Loading… first, then the sign-in screen", async () => {
    const screen = await open();
    await expect.poll(() => screen.heading().textContent()).toBe("Sign in");
    const seen = await screen.page.evaluate(() => (window as unknown as { __seen: string[] }).__seen);
    expect(seen[0]).toBe("Loading…");
    await screen.page.context().close();
  });

  it("opens the workspace, which survives a reload", async () => {
    const screen = await signedIn();
    await expect.poll(() => screen.workspace().textContent()).toContain(EMAIL);
    await screen.page.reload();
    await screen.workspace().waitFor();
    expect(await screen.heading().count()).toBe(0);
    await screen.page.context().close();
  });

  it("says so when the password is wrong, keeping the entries", async () => {
    const screen = await open();
    await screen.submit(EMAIL, "not the password");
    await expect.poll(() => screen.alert().textContent()).toBe("Email or password is incorrect.");
    expect(await screen.page.inputValue("#auth-password")).toBe("not the password");
    await screen.page.context().close();
  });

  it("counts a rate limit down with the buttons disabled", async () => {
    await script("/auth/native/password", 429, { headers: { "Retry-After": "30" } });
    const screen = await open();
    await screen.submit(EMAIL, PASSWORD);
    await expect.poll(() => screen.alert().textContent()).toMatch(/^Too many attempts\. Wait before trying again\.Try again in (30|29) seconds\.$/);
    expect(await screen.page.getByRole("button", { name: "Sign in", exact: true }).isDisabled()).toBe(true);
    expect(await screen.page.getByRole("button", { name: "Continue with Google" }).isDisabled()).toBe(true);
    await expect.poll(() => screen.alert().textContent(), { timeout: 5000 }).toMatch(/Try again in 2[0-8] seconds\./);
    await screen.page.context().close();
  });
});

describe("renewing the sign-in", () => {
  it("two calls refused together renew once", async () => {
    const screen = await signedIn();
    await control("auth/expire-access", {});
    const before = await sent("POST", "/auth/native/refresh");
    const answers = await screen.page.evaluate(() => Promise.all([window.pellora!.apiRequest("/auth/me"), window.pellora!.apiRequest("/auth/me")]));
    expect(answers).toMatchObject([{ user: { email: EMAIL } }, { user: { email: EMAIL } }]);
    expect((await sent("POST", "/auth/native/refresh")) - before).toBe(1);
    await screen.page.context().close();
  });

  it("a refused renewal asks to sign in again over the hidden workspace, and the same person gets it back", async () => {
    const screen = await signedIn();
    // Every renewal is refused: the workspace's own calls may ask for one
    // before or after the reload, and each must meet the refusal.
    await script("/auth/native/refresh", 401, { times: -1 });
    await control("auth/expire-access", {});
    // The workspace's first call after the reload is refused and cannot be renewed.
    await screen.page.reload();
    const overlay = screen.page.getByRole("region", { name: "Restore account access" });
    await overlay.waitFor();
    expect(await overlay.textContent()).toContain("Sign in again to continue");
    expect(await overlay.textContent()).toContain(`Your draft for ${EMAIL} is still in memory.`);
    expect(await screen.workspace().isVisible()).toBe(false);
    expect(await screen.page.evaluate(() => localStorage.getItem("session"))).toBeNull();
    await screen.page.evaluate(() => ((document.querySelector('[data-testid="workspace"]') as unknown as { mark: number }).mark = 7));
    // The account it names is already filled in; only the password is asked for.
    expect(await screen.page.inputValue("#auth-email")).toBe(EMAIL);
    await screen.page.fill("#auth-password", PASSWORD);
    await screen.page.getByRole("button", { name: "Sign in", exact: true }).click();
    await screen.workspace().waitFor();
    expect(await overlay.count()).toBe(0);
    // The same workspace, not a new one.
    expect(await screen.page.evaluate(() => (document.querySelector('[data-testid="workspace"]') as unknown as { mark?: number }).mark)).toBe(7);
    await screen.page.context().close();
  });

  it("a backend outage during renewal keeps the person signed in", async () => {
    const screen = await signedIn();
    // The outage lasts: the workspace's own calls may renew first.
    await script("/auth/native/refresh", 503, { times: -1 });
    await control("auth/expire-access", {});
    const failure = await screen.page.evaluate(() => window.pellora!.apiRequest("/auth/me").then(() => "ok", (e: Error) => (e instanceof TypeError ? "network-like" : e.name)));
    expect(failure).toBe("network-like");
    await screen.page.reload();
    await screen.workspace().waitFor();
    expect(await screen.page.evaluate(() => JSON.parse(localStorage.getItem("session")!).user.email)).toBe(EMAIL);
    await screen.page.context().close();
  });
});
