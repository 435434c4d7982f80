import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { harnessReady, launch, openPage, token } from "../support/browser";

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(() => browser?.close());

const isDark = (page: import("playwright-core").Page) => page.evaluate(() => document.documentElement.classList.contains("dark"));

describe("appearance", () => {
  it("dark sets the root class and switches the tokens; the choice persists", async () => {
    const page = await openPage(browser, "/gallery.html");
    await harnessReady(page);
    expect(await isDark(page)).toBe(false);
    expect(await token(page, "--color-bg")).toBe("#f5f5f1");
    const lightBody = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await page.evaluate(async () => {
      window.pellora!.applyAppearance("dark");
      await window.pellora!.saveAppearance("dark");
    });
    expect(await isDark(page)).toBe(true);
    expect(await token(page, "--color-bg")).toBe("#121311");
    expect(await token(page, "--color-accent")).toBe("#4cc39f");
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)).toBe("dark");
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).not.toBe(lightBody);
    await page.reload();
    await harnessReady(page);
    expect(await isDark(page)).toBe(true);
    await page.context().close();
  });

  it("system follows the emulated colour preference live; light ignores it", async () => {
    const page = await openPage(browser, "/gallery.html", { colorScheme: "light" });
    await harnessReady(page);
    await page.evaluate(() => window.pellora!.applyAppearance("system"));
    expect(await isDark(page)).toBe(false);
    await page.emulateMedia({ colorScheme: "dark" });
    await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
    await page.emulateMedia({ colorScheme: "light" });
    await page.waitForFunction(() => !document.documentElement.classList.contains("dark"));
    await page.evaluate(() => window.pellora!.applyAppearance("light"));
    await page.emulateMedia({ colorScheme: "dark" });
    await page.waitForTimeout(100);
    expect(await isDark(page)).toBe(false);
    await page.context().close();
  });
});
