// What the browser tests against a development backend share: one backend and
// one browser per test file, a fresh account per test (tests stay apart on
// the one backend), and a page signed in through the real sign-in form.
import type { ChildProcess } from "node:child_process";
import { afterAll, beforeAll, beforeEach } from "vitest";
import type { Browser, Page } from "playwright-core";
import { baseUrl, followInputLock, launch } from "./browser";
import { callBackend, ownBackend } from "./backend";

export const PASSWORD = "correct horse battery";

export interface FileWorld {
  api: string;
  browser: Browser;
}

// Started before the file's tests and stopped after them.
export function fileWorld(): FileWorld {
  const world = { api: "" } as FileWorld;
  let backend: ChildProcess | undefined;
  beforeAll(async () => {
    const own = await ownBackend();
    backend = own.child;
    world.api = own.url;
    world.browser = await launch();
  });
  afterAll(async () => {
    await world.browser?.close();
    backend?.kill("SIGTERM");
  });
  return world;
}

export interface Person {
  email: string;
  token: string;
  userId: string;
}

export interface PersonWorld {
  world: FileWorld;
  person: Person;
  // A backend call as the person, or as another bearer ("" for the control routes).
  call: (method: string, path: string, body?: unknown, bearer?: string) => ReturnType<typeof callBackend>;
  // A control route of the development backend, answering its body.
  control: (path: string, body: unknown) => Promise<Awaited<ReturnType<typeof callBackend>>["body"]>;
}

// The file's world with a fresh person signed up before each test: the
// person's fields are filled in place, so tests read them at call time.
export function personWorld(prefix: string): PersonWorld {
  const world = fileWorld();
  const person: Person = { email: "", token: "", userId: "" };
  const call: PersonWorld["call"] = (method, path, body, bearer = person.token) => callBackend(world.api, method, path, body, bearer);
  const control: PersonWorld["control"] = async (path, body) => (await call("POST", `/__control/${path}`, body, "")).body;
  beforeEach(async () => {
    Object.assign(person, await newAccount(world.api, prefix));
    person.userId = (await call("GET", "/auth/me")).body.user.id;
  });
  return { world, person, call, control };
}

export async function newAccount(api: string, prefix = "p"): Promise<{ email: string; token: string }> {
  const email = `${prefix}${Math.random().toString(36).slice(2, 10)}@example.test`;
  await callBackend(api, "POST", "/__control/auth/users", { email, password: PASSWORD });
  const token = (await callBackend(api, "POST", "/auth/native/password", { email, password: PASSWORD })).body.accessToken as string;
  return { email, token };
}

export async function submitSignIn(page: Page, email: string) {
  await page.fill("#auth-email", email);
  await page.fill("#auth-password", PASSWORD);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  await page.getByTestId("workspace").waitFor();
}

// A page in a context of its own, pointed at the file's backend and signed in.
export async function signedInPage(world: FileWorld, email: string, viewport = { width: 1280, height: 900 }): Promise<Page> {
  const page = await openAtBackend(world, viewport);
  await submitSignIn(page, email);
  return page;
}

// `timezoneId` makes the page's "this computer" another zone.
export async function openAtBackend(world: FileWorld, viewport = { width: 1280, height: 900 }, timezoneId?: string): Promise<Page> {
  const context = await world.browser.newContext({ viewport, ...(timezoneId ? { timezoneId } : {}) });
  await context.addInitScript((base) => (window.__PELLORA_API_BASE__ = base), world.api);
  const page = await context.newPage();
  await followInputLock(page);
  await page.goto(baseUrl() + "/");
  return page;
}

// What a hidden window tells the page (minimised, or another tab in front):
// timers that ask only while visible stop.
export function setPageHidden(page: Page, hidden: boolean): Promise<void> {
  return page.evaluate((h) => {
    Object.defineProperty(document, "visibilityState", { value: h ? "hidden" : "visible", configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);
}
