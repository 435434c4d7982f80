import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { baseUrl, harnessReady, launch } from "../support/browser";

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(() => browser?.close());

const isCatalog = (url: string) => /\/assets\/messages-[\w-]+\.js$/.test(new URL(url).pathname);

async function start(options: { locale?: string; stored?: string; failCatalog?: boolean } = {}) {
  const context = await browser.newContext({ locale: options.locale ?? "en-US" });
  if (options.stored) await context.addInitScript((value) => localStorage.setItem("language", value), options.stored);
  const page = await context.newPage();
  const catalogRequests: string[] = [];
  page.on("request", (request) => isCatalog(request.url()) && catalogRequests.push(request.url()));
  if (options.failCatalog) await page.route((url) => isCatalog(url.href), (route) => route.abort());
  await page.goto(baseUrl() + "/gallery.html");
  await harnessReady(page);
  return { page, catalogRequests };
}

const lang = (page: Page) => page.evaluate(() => document.documentElement.lang);
const spinnerName = (page: Page) => page.locator("[role=status][aria-label]").first().getAttribute("aria-label");
const font = (page: Page, selector: string) => page.evaluate((s) => getComputedStyle(document.querySelector(s)!).fontFamily, selector);

describe("language", () => {
  it("Vietnamese loads its catalog once, sets lang and the Vietnamese face", async () => {
    const { page, catalogRequests } = await start();
    expect(await lang(page)).toBe("en");
    expect(catalogRequests).toEqual([]);
    expect(await spinnerName(page)).toBe("Loading");
    expect(await font(page, "body")).toMatch(/^"Instrument Sans"/);
    expect(await page.evaluate(() => window.pellora!.activateLanguage("vi"))).toBe(true);
    expect(await lang(page)).toBe("vi");
    expect(await spinnerName(page)).toBe("Đang tải");
    expect(await font(page, "body")).toMatch(/^"Be Vietnam Pro"/);
    await page.evaluate(async () => {
      await window.pellora!.activateLanguage("en");
      await window.pellora!.activateLanguage("vi");
    });
    expect(catalogRequests).toHaveLength(1);
    await page.context().close();
  });

  it("in English, an element marked Vietnamese still uses the Vietnamese face", async () => {
    const { page } = await start();
    await page.evaluate(() => {
      const option = document.createElement("span");
      option.lang = "vi";
      option.id = "vi-option";
      option.textContent = "Tiếng Việt";
      document.body.append(option);
    });
    expect(await font(page, "#vi-option")).toMatch(/^"Be Vietnam Pro"/);
    await page.context().close();
  });

  it("a stored fr reads as system, which follows the browser's languages", async () => {
    const { page, catalogRequests } = await start({ locale: "vi-VN", stored: "fr" });
    expect(await page.evaluate(() => window.pellora!.readLanguage())).toBe("system");
    expect(await lang(page)).toBe("vi");
    expect(catalogRequests).toHaveLength(1);
    await page.context().close();
  });

  it("a saved choice applies at the next start; a failed catalog fetch starts in English", async () => {
    const saved = await start({ stored: "vi" });
    expect(await lang(saved.page)).toBe("vi");
    await saved.page.context().close();
    const failed = await start({ stored: "vi", failCatalog: true });
    expect(await lang(failed.page)).toBe("en");
    expect(await spinnerName(failed.page)).toBe("Loading");
    await failed.page.context().close();
  });

  it("choosing Vietnamese, then English before the catalog arrives, leaves English", async () => {
    const context = await browser.newContext({ locale: "en-US" });
    const page = await context.newPage();
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    await page.route((url) => isCatalog(url.href), async (route) => {
      await held;
      await route.continue();
    });
    await page.goto(baseUrl() + "/gallery.html");
    await harnessReady(page);
    await page.evaluate(() => {
      (window as unknown as { first: Promise<boolean> }).first = window.pellora!.activateLanguage("vi");
    });
    expect(await page.evaluate(() => window.pellora!.activateLanguage("en"))).toBe(true);
    release();
    expect(await page.evaluate(() => (window as unknown as { first: Promise<boolean> }).first)).toBe(false);
    expect(await lang(page)).toBe("en");
    expect(await page.evaluate(() => window.pellora!.locale())).toBe("en");
    await context.close();
  });
});
