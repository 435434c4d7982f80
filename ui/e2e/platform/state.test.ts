import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { baseUrl, harnessReady, launch, recordStorageWrites, storageWrites } from "../support/browser";

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(() => browser?.close());

// A stand-in for the native store plug-in, installed before the page's scripts.
function fakeStoreBridge() {
  const files: Record<string, Record<string, unknown>> = { "ui-state.json": { "place:u1": { projectId: "p", section: "overview" } } };
  const log: { name: string; args: Record<string, unknown> }[] = [];
  const saved: Record<string, Record<string, unknown>> = {};
  (window as unknown as Record<string, unknown>).__storeLog = { log, saved, files };
  window.__PELLORA_IPC__ = {
    async invoke(name: string, args: { path: string; key: string; value: unknown }) {
      log.push({ name, args });
      const file = (files[args.path] ??= {});
      switch (name) {
        case "plugin:store|load":
          return null;
        case "plugin:store|entries":
          return Object.entries(file);
        case "plugin:store|get":
          return { exists: args.key in file, value: file[args.key] ?? null };
        case "plugin:store|set":
          file[args.key] = args.value;
          return null;
        case "plugin:store|delete": {
          const had = args.key in file;
          delete file[args.key];
          return had;
        }
        case "plugin:store|save":
          saved[args.path] = structuredClone(file);
          return null;
      }
      throw new Error(`unexpected ${name}`);
    },
    listen: () => () => {},
  };
}

type StoreLog = { log: { name: string; args: { path: string } }[]; saved: Record<string, Record<string, unknown>> };
const storeLog = () => (window as unknown as { __storeLog: StoreLog }).__storeLog;

describe("interface state", () => {
  it("in the desktop app, a burst of changes costs one save of ui-state.json", async () => {
    const context = await browser.newContext();
    await context.addInitScript(fakeStoreBridge);
    const page = await context.newPage();
    await page.goto(baseUrl() + "/gallery.html");
    await harnessReady(page);
    expect(await page.evaluate(() => window.pellora!.getState("place:u1"))).toEqual({ projectId: "p", section: "overview" });
    await page.evaluate(async () => {
      for (let i = 0; i < 10; i++) {
        window.pellora!.setState(`table:t${i % 4}`, { v: 1, widths: { a: i } });
        await new Promise((r) => setTimeout(r, 10));
      }
      window.pellora!.setState("place:u1", undefined);
    });
    await page.waitForTimeout(500);
    const { log, saved } = await page.evaluate(storeLog);
    expect(log.filter((c) => c.name === "plugin:store|save").map((c) => c.args.path)).toEqual(["ui-state.json"]);
    expect(saved["ui-state.json"]).toEqual({
      "table:t0": { v: 1, widths: { a: 8 } },
      "table:t1": { v: 1, widths: { a: 9 } },
      "table:t2": { v: 1, widths: { a: 6 } },
      "table:t3": { v: 1, widths: { a: 7 } },
    });
    // Preferences go to settings.json and are saved at once.
    await page.evaluate(() => window.pellora!.saveAppearance("dark"));
    expect((await page.evaluate(storeLog)).saved["settings.json"]).toEqual({ appearance: "dark" });
    await context.close();
  });

  it("in a browser, a burst writes storage once, and leaving the page saves what is pending", async () => {
    const context = await browser.newContext();
    await recordStorageWrites(context);
    const page = await context.newPage();
    await page.goto(baseUrl() + "/gallery.html");
    await harnessReady(page);
    await page.evaluate(() => {
      for (let i = 0; i < 10; i++) window.pellora!.setState(`k${i}`, i);
    });
    await page.waitForTimeout(400);
    expect(await storageWrites(page, "pellora.ui-state")).toBe(1);
    await page.evaluate(() => window.pellora!.setState("late", true));
    await page.goto(baseUrl() + "/gallery.html");
    await harnessReady(page);
    expect(await page.evaluate(() => window.pellora!.getState("late"))).toBe(true);
    expect(await page.evaluate(() => window.pellora!.getState("k9"))).toBe(9);
    await context.close();
  });
});
