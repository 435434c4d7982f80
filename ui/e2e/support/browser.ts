// Debian's Chromium driven by playwright-core, quiet on the closed network.
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from "playwright-core";
import { inject } from "vitest";

export const baseUrl = () => inject("baseUrl");

export function launch(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.PELLORA_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// A fresh page in a context of its own (its own storage).
export async function openPage(browser: Browser, path: string, options: BrowserContextOptions = {}): Promise<Page> {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  await followInputLock(page);
  await page.goto(baseUrl() + path);
  return page;
}

export async function harnessReady(page: Page) {
  await page.waitForFunction(() => window.pellora !== undefined && document.querySelector("#root")?.childElementCount);
}

// Sheets take no input while they move and for a quiet time after, and the
// page body carries a mark meanwhile. A person waits for a sheet to settle
// before the next click; so does every action on a page that follows the
// lock, instead of a click that would be dropped. Key presses aren't actions
// on an element: before those, wait for `inputUnlocked`.
const inputLock = (page: Page) => page.locator("body.projects-input-locked");
export const inputUnlocked = (page: Page) => inputLock(page).waitFor({ state: "detached" });
export const followInputLock = (page: Page) => page.addLocatorHandler(inputLock(page), () => inputUnlocked(page));

export const token = (page: Page, name: string) =>
  page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

// Records the key of every browser-storage write, readable with `storageWrites`.
export function recordStorageWrites(context: BrowserContext) {
  return context.addInitScript(() => {
    const writes: string[] = [];
    (window as unknown as { __writes: string[] }).__writes = writes;
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key: string, value: string) {
      writes.push(key);
      set.call(this, key, value);
    };
  });
}

export const storageWrites = (page: Page, key: string) =>
  page.evaluate((k) => (window as unknown as { __writes: string[] }).__writes.filter((w) => w === k).length, key);

// Switches the interface's language and waits until the page shows it.
export async function showIn(page: Page, language: "en" | "vi") {
  await page.evaluate((lang) => window.pellora!.activateLanguage(lang), language);
  await page.waitForFunction((lang) => document.documentElement.lang === lang, language);
}

// Switches the interface to the light or dark appearance and waits for it.
export async function appearIn(page: Page, scheme: "light" | "dark") {
  await page.evaluate((s) => window.pellora!.applyAppearance(s), scheme);
  await page.waitForFunction((dark) => document.documentElement.classList.contains("dark") === dark, scheme === "dark");
}
