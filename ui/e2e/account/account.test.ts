// The account screen in browser mode against a development backend of this
// file's own: profile and version, signed-in devices, command-line approval,
// and "Set up an agent" with the desktop app's bridge standing in: its
// blocks copied and run in real shells, its texts in both languages.
import { spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { baseUrl, inputUnlocked, showIn } from "../support/browser";
import { insetWithin } from "../support/fit";
import { installBridgeAtStart, signedInStore } from "../support/providers-bridge";
import { fileWorld, newAccount, signedInPage } from "../support/world";

const world = fileWorld();
let email = "";
let token = "";

async function call(method: string, path: string, body?: unknown, headers: Record<string, string> = { Authorization: `Bearer ${token}` }) {
  const response = await fetch(world.api + path, {
    method,
    headers: { "Content-Type": "application/json", ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : null };
}
const control = (path: string, body?: unknown) => call(body === undefined ? "GET" : "POST", `/__control/${path}`, body, {});
const requests = async () => (await control("requests")).body as { method: string; path: string; body?: string }[];

beforeEach(async () => {
  ({ email, token } = await newAccount(world.api, "a"));
});

// `before` runs once signed in, before the account screen opens.
async function signIn(before?: (page: Page) => Promise<void>): Promise<Page> {
  const page = await signedInPage(world, email);
  await before?.(page);
  await page.locator("#project-nav").getByRole("button", { name: "Account & settings" }).click();
  await page.getByRole("heading", { name: "Account & settings", level: 1 }).waitFor();
  return page;
}

const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const settle = inputUnlocked;

describe("account screen", () => {
  it("shows the profile without a role row for a plain user, and that updates are off outside the desktop app", async () => {
    const page = await signIn();
    const profile = page.getByTestId("profile-card");
    await profile.waitFor();
    expect(await profile.textContent()).toContain(email);
    expect(await profile.textContent()).toContain("Not provided");
    expect(await profile.textContent()).not.toContain("Role");
    expect(await page.getByTestId("app-version").textContent()).toBe("Development build");
    expect(await page.getByText("Updates are off in this build. Install Pellora from its maker’s web site to get them.", { exact: true }).count()).toBe(1);
    expect(await button(page, "Check for updates").count()).toBe(0);
    await page.context().close();
  });

  it("says the profile couldn't load, and that the devices aren't an empty list, when their answers can't be read", async () => {
    const page = await signIn(async (p) => {
      await p.route(/\/auth\/me$/, (route) => route.fulfill({ status: 200, contentType: "text/html", body: "<html>Gateway</html>" }));
      await p.route(/\/auth\/sessions$/, (route) => route.fulfill({ status: 200, contentType: "application/json", body: "{}" }));
    });
    await page.getByRole("alert").filter({ hasText: "This couldn’t load: Pellora sent an answer this app can’t read. Nothing was changed; try again." }).waitFor();
    await button(page, "Retry account").waitFor();
    expect(await page.getByText("Something went wrong on this computer").count()).toBe(0);
    await page.getByRole("tab", { name: "Signed-in devices" }).click();
    await page.getByText("Could not load signed-in devices. This is not an empty list.", { exact: true }).waitFor();
    await page.getByTestId("device-list").getByText("Signed-in devices unavailable. Retry above.", { exact: true }).waitFor();
    await page.context().close();
  });

  it("beside a sheet shows every tab's whole label inside the strip, at 1,200 and 1,600 px, in English and Vietnamese", async () => {
    const page = await signIn();
    await page.getByRole("tab", { name: "CLI & agents" }).click();
    await button(page, "Approve a CLI sign-in").click();
    await page.locator('.stack-sheet-panel[aria-label="Approve a CLI sign-in"]').waitFor();
    await settle(page);
    // Found by its role alone: its name changes with the language.
    const strip = page.getByRole("tablist");
    const tabs = strip.getByRole("tab");
    for (const width of [1200, 1600]) {
      await page.setViewportSize({ width, height: 860 });
      for (const language of ["en", "vi"] as const) {
        await showIn(page, language);
        const where = `${language} at ${width}`;
        expect(await tabs.count(), where).toBe(5);
        for (const tab of await tabs.all()) {
          const { left, right } = await insetWithin(tab, strip);
          expect(Math.min(left, right), `${where}: ${await tab.textContent()}`).toBeGreaterThanOrEqual(0);
          expect(await tab.evaluate((el) => el.scrollWidth <= el.clientWidth), where).toBe(true);
        }
      }
    }
    await page.context().close();
  });

  it("marks this device, labels a command line by its user agent, and signs it out with its id encoded", async () => {
    const cli = await call("POST", "/auth/cli/sessions", undefined, { Authorization: `Bearer ${token}`, "User-Agent": "pellora-cli/1.4.2 (darwin arm64; node 22)" });
    expect(cli.status).toBe(201);
    const page = await signIn();
    await page.getByRole("tab", { name: "Signed-in devices" }).click();
    const list = page.getByTestId("device-list");
    const cliRow = list.locator(`[data-device="${cli.body.session.id}"]`);
    await cliRow.waitFor();
    expect(await cliRow.textContent()).toContain("Pellora CLI · pellora-cli 1.4.2 · macOS arm64");
    const current = list.locator("[data-device]", { hasText: "This device" });
    expect(await current.count()).toBe(1);
    expect(await current.getByRole("button").count()).toBe(0);

    await cliRow.getByRole("button", { name: "Sign out" }).click();
    const panel = page.locator('.stack-sheet-panel[aria-label="Sign out this CLI?"]');
    await panel.waitFor();
    await settle(page);
    expect(await panel.textContent()).toContain("Pellora CLI will need a new sign-in to use your account.");
    await panel.getByRole("button", { name: "Sign out CLI" }).click();
    await panel.waitFor({ state: "detached" });
    await cliRow.waitFor({ state: "detached" });
    const deletes = (await requests()).filter((r) => r.method === "DELETE");
    expect(deletes.map((r) => r.path)).toEqual([`/auth/sessions/${encodeURIComponent(cli.body.session.id)}`]);
    expect((await call("GET", "/auth/me", undefined, { Authorization: `Bearer ${cli.body.accessToken}` })).status).toBe(401);
    await page.context().close();
  });
});

async function openApproval() {
  const page = await signIn();
  await page.getByRole("tab", { name: "CLI & agents" }).click();
  await page.locator("#approve-cli").click();
  const panel = page.locator('.stack-sheet-panel[aria-label="Approve a CLI sign-in"]');
  await panel.waitFor();
  await settle(page);
  return { page, panel };
}

describe("command-line approval", () => {
  it("formats the typed code, refuses a vowel before asking, and approves the looked-up request", async () => {
    const made = (await control("auth/cli-requests", { requester: { clientName: "pellora-cli", clientVersion: "1.4.2", hostname: "studio-mac", ip: "10.0.0.7" } })).body;
    const { page, panel } = await openApproval();
    const field = panel.getByLabel("Sign-in code");

    // The example in the empty field is a code the check lets through.
    await field.fill((await field.getAttribute("placeholder"))!);
    await field.press("Enter");
    await panel.getByText("No waiting sign-in has that code.", { exact: false }).waitFor();

    await field.fill("bcda fghj");
    expect(await field.inputValue()).toBe("BCDA-FGHJ");
    await field.press("Enter");
    await panel.getByText("Codes use only the consonants B–Z", { exact: false }).waitFor();
    expect((await requests()).filter((r) => r.path.startsWith("/auth/cli/requests/")).map((r) => r.path)).toEqual(["/auth/cli/requests/WDJBMJHT"]);

    const code = made.code as string;
    await field.fill(`${code.slice(0, 4).toLowerCase()} ${code.slice(4).toLowerCase()}`);
    expect(await field.inputValue()).toBe(made.userCode);
    await field.press("Enter");
    await panel.getByRole("heading", { name: "Allow this CLI to use your account?" }).waitFor();
    const shown = await panel.textContent();
    expect(shown).toContain(`Code ${made.userCode}`);
    expect(shown).toContain("pellora-cli 1.4.2");
    expect(shown).toContain("Computer name “studio-mac”, reported by the CLI");
    expect(shown).toContain("10.0.0.7");
    expect(shown).toContain(email);
    // What the sign-in allows, whichever program holds it; and apart, what the Pellora CLI does with it.
    expect(shown).toContain("Anyone with this code gets access to your projects and can publish to any account you opened to agents.");
    expect(await panel.getByTestId("cli-sign-in-allows").innerText()).toContain("publish and schedule to accounts you opened to agents in Channels");
    expect(await panel.getByTestId("cli-program-does").innerText()).toContain("That is the program’s own rule, not a limit of the sign-in.");
    // The accounts whose tokens the servers keep, in the words Channels marks them with.
    for (const [language, words] of [
      ["vi", "các Trang Facebook bạn đã kết nối qua ứng dụng của đối tác kết nối của chúng tôi, được ghi “qua đối tác kết nối của chúng tôi” trong Kênh"],
      ["en", "Facebook Pages you connected through our connection partner’s app, marked “through our connection partner” in Channels"],
    ] as const) {
      await showIn(page, language);
      expect(await page.getByTestId("cli-sign-in-allows").innerText(), language).toContain(words);
    }

    await panel.getByRole("button", { name: "Approve sign-in" }).click();
    await expect.poll(() => page.getByTestId("workspace-notice").textContent()).toContain("CLI signed in.");
    await panel.waitFor({ state: "detached" });
    const paths = (await requests()).filter((r) => r.path.startsWith("/auth/cli/requests/")).map((r) => `${r.method} ${r.path}`);
    expect(paths).toEqual(["GET /auth/cli/requests/WDJBMJHT", `GET /auth/cli/requests/${code}`, `POST /auth/cli/requests/${code}/approve`]);
    expect((await control(`auth/cli-requests/${code}`)).body.status).toBe("approved");
    await page.context().close();
  });

  it("a code decided elsewhere shows its text under the field and approves nothing", async () => {
    const made = (await control("auth/cli-requests", {})).body;
    await call("POST", `/auth/cli/requests/${made.code}/deny`, {});
    const { page, panel } = await openApproval();
    await panel.getByLabel("Sign-in code").fill(made.code);
    await panel.getByRole("button", { name: "Look up" }).click();
    await panel.getByText("This code was denied.", { exact: false }).waitFor();
    expect((await control(`auth/cli-requests/${made.code}`)).body.status).toBe("denied");
    await page.context().close();
  });
});

// An answer that can't be read after a change may hide that the change was
// made: the approval and the sign-out say so, and where to look.
describe("answers that can't be read after a change", () => {
  const unreadable = { status: 200, contentType: "text/html", body: "<html>Gateway</html>" };
  const WORDS = {
    en: {
      tab: "Signed-in devices", signOut: "Sign out", confirm: "Sign out CLI", look: "Look up", approve: "Approve sign-in",
      approved: "Pellora sent an answer this app can’t read, so the sign-in may have been approved. Signed-in devices shows whether this CLI is there.",
      signedOut: "Pellora sent an answer this app can’t read, so this device may have been signed out. The list shows whether it still is.",
    },
    vi: {
      tab: "Thiết bị đã đăng nhập", signOut: "Đăng xuất", confirm: "Đăng xuất CLI", look: "Tra cứu", approve: "Phê duyệt đăng nhập",
      approved: "Pellora gửi về một câu trả lời mà ứng dụng này không đọc được, nên lần đăng nhập có thể đã được phê duyệt. Mục Thiết bị đã đăng nhập cho biết CLI này có ở đó hay không.",
      signedOut: "Pellora gửi về một câu trả lời mà ứng dụng này không đọc được, nên thiết bị này có thể đã bị đăng xuất. Danh sách cho biết nó còn đăng nhập hay không.",
    },
  };
  for (const width of [1200, 1600])
    for (const language of ["en", "vi"] as const) {
      it(`say what may have happened, in ${language} at ${width} px`, async () => {
        const words = WORDS[language];
        const made = (await control("auth/cli-requests", {})).body;
        const cli = (await call("POST", "/auth/cli/sessions", undefined, { Authorization: `Bearer ${token}`, "User-Agent": "pellora-cli/1.4.2 (linux x86_64; node 22)" })).body;
        const page = await signIn(async (p) => {
          await p.setViewportSize({ width, height: 860 });
          // The backend makes the change; only its answer is lost on the way.
          for (const [route, method] of [[/\/auth\/cli\/requests\/[A-Z]+\/approve$/, "POST"], [/\/auth\/sessions\/[^/]+$/, "DELETE"]] as const)
            await p.route(route, async (r) => {
              if (r.request().method() !== method) return r.continue();
              await r.fetch();
              await r.fulfill(unreadable);
            });
        });
        await showIn(page, language);

        await page.getByRole("tab").nth(4).click();
        await page.locator("#approve-cli").click();
        const approval = page.locator(".stack-sheet-panel");
        await settle(page);
        await approval.locator("input").fill(made.code);
        await approval.getByRole("button", { name: words.look }).click();
        await approval.getByRole("button", { name: words.approve }).click();
        await approval.getByText(words.approved, { exact: true }).waitFor();
        expect((await control(`auth/cli-requests/${made.code}`)).body.status).toBe("approved");
        await page.keyboard.press("Escape");
        await approval.waitFor({ state: "detached" });

        await page.getByRole("tab", { name: words.tab }).click();
        const row = page.getByTestId("device-list").locator(`[data-device="${cli.session.id}"]`);
        await row.getByRole("button", { name: words.signOut }).click();
        const panel = page.locator(".stack-sheet-panel").filter({ has: page.getByRole("button", { name: words.confirm }) });
        await settle(page);
        await panel.getByRole("button", { name: words.confirm }).click();
        await panel.getByText(words.signedOut, { exact: true }).waitFor();
        // The list behind was read again: the device is gone from it.
        await row.waitFor({ state: "detached" });
        expect(await page.getByText("Something went wrong on this computer").count()).toBe(0);
        await page.context().close();
      });
    }
});

// A command line installed where a person may have put the app: a long path
// with blanks, standing in for the real one.
function installedCli(): string {
  const dir = path.join(mkdtempSync(path.join(tmpdir(), "pellora-app-")), "Applications for everyday marketing work", "pellora-1.4.2-linux-x86_64");
  mkdirSync(dir, { recursive: true });
  const cli = path.join(dir, "pellora-cli");
  writeFileSync(cli, '#!/bin/sh\necho "pellora-cli: $*"\n');
  chmodSync(cli, 0o755);
  return cli;
}

// The account screen as the desktop app shows it, its commands copied to a
// clipboard the test can read.
async function openSetUp(cliPath: string) {
  const page = await signedInPage(world, email, { width: 1200, height: 800 });
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: baseUrl() });
  await installBridgeAtStart(page, {
    ...(await signedInStore(page)),
    app_config: [{ value: { apiBase: world.api, updates: false, cliPath } }],
  });
  await page.locator("#project-nav").getByRole("button", { name: "Account & settings" }).click();
  await page.getByRole("tab", { name: "CLI & agents" }).click();
  await button(page, "Set up an agent").click();
  // Found by what it holds: its title changes with the language.
  const panel = page.locator(".stack-sheet-panel").filter({ has: page.getByTestId("cli-install") });
  await panel.getByTestId("cli-install").waitFor();
  await settle(page);
  return { page, panel };
}

const STEPS = ["cli-install", "cli-sign-in", "cli-skill"];

// Copies one step's commands with its button and answers what the clipboard got.
async function copied(page: Page, panel: ReturnType<Page["locator"]>, testId: string, label: string) {
  const step = panel.locator("section").filter({ has: page.getByTestId(testId) });
  await step.getByRole("button").click();
  await step.getByRole("button").filter({ hasText: label }).waitFor();
  return page.evaluate(() => navigator.clipboard.readText());
}

describe("set up an agent", () => {
  it("copies each step's commands as shown, wraps their long lines inside the sheet, and says who publishes, in English and Vietnamese", async () => {
    const { page, panel } = await openSetUp(installedCli());
    const words = {
      en: { copied: "Copied", outside: "An agent outside pellora asks for your review with pellora publish request", inside: "Only agents in a pellora session publish by themselves" },
      vi: { copied: "Đã sao chép", outside: "Một agent bên ngoài pellora nhờ bạn duyệt bằng pellora publish request", inside: "Chỉ các agent trong một phiên pellora mới tự đăng" },
    };
    for (const language of ["en", "vi"] as const) {
      await page.evaluate((lang) => window.pellora!.activateLanguage(lang), language);
      await page.waitForFunction((lang) => document.documentElement.lang === lang, language);
      for (const testId of STEPS) {
        const block = page.getByTestId(testId);
        expect(await copied(page, panel, testId, words[language].copied), `${language} ${testId}`).toBe(await block.textContent());
        // Every line shows whole: nothing runs past the block, nor the block past the sheet.
        expect(await block.evaluate((el) => el.scrollWidth <= el.clientWidth), `${language} ${testId}`).toBe(true);
        const [inner, outer] = [await block.boundingBox(), await panel.boundingBox()];
        expect(inner!.x + inner!.width, `${language} ${testId}`).toBeLessThanOrEqual(outer!.x + outer!.width);
      }
      // Its long lines wrap: the block takes more lines on screen than it holds.
      const install = page.getByTestId("cli-install");
      const shown = await install.evaluate((el) => Math.round((el.clientHeight - parseFloat(getComputedStyle(el).paddingTop) * 2) / parseFloat(getComputedStyle(el).lineHeight)));
      expect(shown, language).toBeGreaterThan(((await install.textContent()) ?? "").split("\n").length);
      const boundaries = await panel.textContent();
      expect(boundaries, language).toContain(words[language].outside);
      expect(boundaries, language).toContain(words[language].inside);
      expect(await page.getByTestId("cli-install").textContent(), language).toContain(language === "en" ? "in its start file" : "trong tệp khởi động");
    }
    await page.context().close();
  });

  it("the copied install block puts pellora on PATH now and in the shell's start file, once however often it is pasted", async () => {
    const cli = installedCli();
    const { page, panel } = await openSetUp(cli);
    const block = await copied(page, panel, "cli-install", "Copied");
    await page.context().close();
    const pathLine = /^path_line='(.*)'$/m.exec(block)![1]!;

    // A person's home whose PATH lacks ~/.local/bin, and a start file as given.
    const run = (shell: string, args: string[], home: string, input = "") =>
      spawnSync(shell, args, { input, cwd: home, env: { HOME: home, PATH: "/usr/bin:/bin", LANG: "C.UTF-8" }, encoding: "utf8", timeout: 60_000 });
    const home = (startFile?: [string, string]) => {
      const dir = mkdtempSync(path.join(tmpdir(), "pellora-home-"));
      if (startFile) writeFileSync(path.join(dir, startFile[0]), startFile[1]);
      return dir;
    };

    // Each shell reads its start file when a new one starts as a terminal's does.
    for (const [shell, file, fresh] of [["bash", ".bashrc", "-i"], ["zsh", ".zshrc", "-i"], ["sh", ".profile", "-l"]] as const) {
      const dir = home();
      for (const _ of [1, 2]) {
        const pasted = run(shell, [], dir, `${block}\n`);
        expect(pasted.status, `${shell}: ${pasted.stderr}`).toBe(0);
        expect(pasted.stdout, shell).toContain("pellora-cli: --help");
      }
      expect(readFileSync(path.join(dir, file), "utf8"), shell).toBe(`${pathLine}\n`);
      const later = run(shell, [fresh, "-c", "command -v pellora"], dir);
      expect(later.stdout.trim(), `${shell}: ${later.stderr}`).toBe(path.join(dir, ".local/bin/pellora"));
    }

    // A start file of the person's own keeps its lines whole.
    for (const [before, after] of [
      ["alias ll='ls -l'", `alias ll='ls -l'\n${pathLine}\n`],
      [`export EDITOR=vi\n${pathLine}\n`, `export EDITOR=vi\n${pathLine}\n`],
    ]) {
      const dir = home([".bashrc", before!]);
      expect(run("bash", [], dir, `${block}\n`).status).toBe(0);
      expect(readFileSync(path.join(dir, ".bashrc"), "utf8")).toBe(after);
    }
  });
});
