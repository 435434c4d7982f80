// The account screen in browser mode against a development backend of this
// file's own: profile and version, signed-in devices, command-line approval.
import { beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { inputUnlocked } from "../support/browser";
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

async function signIn(): Promise<Page> {
  const page = await signedInPage(world, email);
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
