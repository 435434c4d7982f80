// The Automations section in browser mode: automations are made and edited
// in the browser's local storage, the section says they run only in the
// desktop app, and "Run now" is refused there.
import { beforeEach, describe, expect, it } from "vitest";
import { callBackend } from "./backend";
import { fileWorld, newAccount, signedInPage } from "./world";

const world = fileWorld();
let email = "";
let token = "";

beforeEach(async () => {
  ({ email, token } = await newAccount(world.api, "au"));
});

describe("automations in a browser", () => {
  it("are made and edited in local storage, and never run", async () => {
    await callBackend(world.api, "POST", "/projects", { name: "Acme Tea" }, token);
    const page = await signedInPage(world, email);
    const nav = page.locator("#project-nav");
    await nav.getByRole("button", { name: "Acme Tea" }).click();
    await nav.getByRole("button", { name: "Automations", exact: true }).click();
    await page.getByText("Automations run in the desktop app", { exact: true }).waitFor();
    await page.getByText("You can set them up here, but nothing runs in a browser. Open the Pellora desktop app to run them.").waitFor();
    await page.getByText("No automations yet", { exact: true }).waitFor();

    await page.getByRole("button", { name: "New automation", exact: true }).click();
    const editor = page.locator('.stack-sheet-panel[aria-label="New automation"]');
    await editor.getByRole("button", { name: "Create automation", exact: true }).click();
    await editor.getByText("Give the automation a name.").waitFor();
    await editor.getByLabel("Name", { exact: true }).fill("Morning trend scan");
    await editor.getByLabel("Prompt", { exact: true }).fill("Check what is trending and draft three hooks.");
    // Nothing is checked in a browser: the built-in agent is the default.
    await expect(editor.getByRole("combobox", { name: "Agent" }).textContent()).resolves.toContain("Pellora agent");
    await editor.getByRole("button", { name: "Create automation", exact: true }).click();
    await editor.waitFor({ state: "detached" });

    const table = page.getByRole("region", { name: "Automations of Acme Tea" });
    await table.getByText("Morning trend scan").waitFor();
    await table.getByText("Desktop only").waitFor();
    const stored = async () =>
      page.evaluate(() => {
        const key = Object.keys(localStorage).find((name) => name.startsWith("pellora.automations."))!;
        return { key, file: JSON.parse(localStorage.getItem(key)!) };
      });
    const first = await stored();
    expect(first.file).toMatchObject({ v: 1, automations: [{ name: "Morning trend scan", schedule: { kind: "weekdays", hour: 9, minute: 0 }, graceMinutes: 60, agent: { kind: "pellora" } }], runs: [] });

    await table.getByText("Morning trend scan").click();
    const edit = page.locator('.stack-sheet-panel[aria-label="Edit automation"]');
    await edit.getByLabel("Name", { exact: true }).fill("Evening recap");
    await edit.getByRole("button", { name: "Save changes", exact: true }).click();
    await edit.waitFor({ state: "detached" });
    await table.getByText("Evening recap").waitFor();
    const second = await stored();
    expect(second.key).toBe(first.key);
    expect(second.file.automations).toHaveLength(1);
    expect(second.file.automations[0]).toMatchObject({ id: first.file.automations[0].id, name: "Evening recap" });

    await table.getByRole("button", { name: "More for Evening recap" }).click();
    const runNow = page.getByRole("menuitem").filter({ hasText: "Run now" });
    await expect(runNow.isDisabled()).resolves.toBe(true);
    await expect(runNow.textContent()).resolves.toContain("Runs only in the desktop app.");
    await page.keyboard.press("Escape");

    await page.getByRole("button", { name: "Runs", exact: true }).click();
    await page.getByText("No runs yet", { exact: true }).waitFor();
    expect((await stored()).file.runs).toEqual([]);
  });
});
