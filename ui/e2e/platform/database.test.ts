import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { baseUrl, harnessReady, launch, recordStorageWrites, storageWrites } from "../support/browser";

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(() => browser?.close());

describe("local database in a browser", () => {
  it("a fresh database records both migrations in order; reopening applies nothing twice", async () => {
    const context = await browser.newContext();
    await recordStorageWrites(context);
    const page = await context.newPage();
    const requests: string[] = [];
    page.on("request", (request) => requests.push(request.url()));
    await page.goto(baseUrl() + "/gallery.html");
    await harnessReady(page);
    const first = await page.evaluate(() => window.pellora!.sql("SELECT name, applied_at FROM _migrations ORDER BY rowid"));
    expect(first.map((row) => row.name)).toEqual(["0000_sleepy_bastion.sql", "20261003103748_amused_jubilee.sql"]);
    const schema = await page.evaluate(() =>
      window.pellora!.sql("SELECT type, name, tbl_name FROM sqlite_master WHERE tbl_name = 'media_file_locators' ORDER BY type, name"),
    );
    expect(schema).toEqual([
      { type: "index", name: "idx_media_file_locators_account_project", tbl_name: "media_file_locators" },
      { type: "index", name: "sqlite_autoindex_media_file_locators_1", tbl_name: "media_file_locators" },
      { type: "table", name: "media_file_locators", tbl_name: "media_file_locators" },
    ]);
    // The engine comes from the interface's own files, nowhere else.
    const wasm = requests.filter((url) => url.endsWith(".wasm"));
    expect(wasm).toHaveLength(1);
    expect(requests.every((url) => url.startsWith(baseUrl()))).toBe(true);

    // The burst of migration statements is saved once, after a quiet period.
    await page.waitForTimeout(700);
    expect(await storageWrites(page, "pellora.dev.db")).toBe(1);

    await page.reload();
    await harnessReady(page);
    const again = await page.evaluate(() => window.pellora!.sql("SELECT name, applied_at FROM _migrations ORDER BY rowid"));
    expect(again).toEqual(first);
    expect(await page.evaluate(() => localStorage.getItem("pellora.dev.db")?.length)).toBeGreaterThan(100);
    await context.close();
  });
});
