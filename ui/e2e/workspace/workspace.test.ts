// The main shell, the projects list, the project sheets and brand context in
// browser mode, against a development backend of this file's own.
import { beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { harnessReady, inputUnlocked, openPage, showIn } from "../support/browser";
import { callBackend } from "../support/backend";
import { fileWorld, newAccount, openAtBackend, submitSignIn } from "../support/world";

const world = fileWorld();
let email = "";
let token = "";

const call = (method: string, path: string, body?: unknown, bearer = token) => callBackend(world.api, method, path, body, bearer);
const control = (path: string, body?: unknown) => call(body === undefined ? "GET" : "POST", `/__control/${path}`, body, "");
const requests = async () => (await control("requests")).body as { method: string; path: string; target: string; body?: string }[];
const createProject = async (name: string, extra: Record<string, string> = {}) => (await call("POST", "/projects", { name, ...extra })).body;

// A fresh account per test keeps tests apart on the one backend.
beforeEach(async () => {
  ({ email, token } = await newAccount(world.api, "p"));
});

class Person {
  constructor(readonly page: Page) {}
  // `setup` runs on the page before the sign-in, so it can reach whatever the
  // workspace sets up once it shows.
  static async signIn(viewport = { width: 1280, height: 900 }, setup?: (page: Page) => Promise<void>) {
    const person = new Person(await openAtBackend(world, viewport));
    await setup?.(person.page);
    await person.signInForm();
    return person;
  }
  signInForm = () => submitSignIn(this.page, email);
  heading = () => this.page.locator("#projects-heading");
  notice = () => this.page.getByTestId("workspace-notice");
  nav = () => this.page.locator("#project-nav");
  button = (name: string) => this.page.getByRole("button", { name, exact: true });
  field = (label: string) => this.page.getByLabel(label, { exact: true });
  panel = (title: string) => this.page.locator(`.stack-sheet-panel[aria-label="${title}"]`);
  async section(label: string) {
    await this.nav().getByRole("button", { name: label, exact: true }).click();
  }
  async openFromList(name: string) {
    await this.page.getByRole("region", { name: "Projects records" }).getByRole("button", { name }).click();
  }
  settle = () => inputUnlocked(this.page);
  // Opens the project's brand context and its editor.
  async editBrand(name: string) {
    await this.openFromList(name);
    await this.section("Brand context");
    await this.button("Edit").click();
    await this.settle();
  }
  // Archives the project through its brand context; answers the sheet.
  async archiveFromBrand(name: string) {
    await this.openFromList(name);
    await this.section("Brand context");
    await this.button("Archive project").click();
    const archive = this.panel("Archive project");
    await archive.getByText("No content, assets, channels or publishing jobs depend on this project.").waitFor();
    await this.settle();
    await archive.getByRole("button", { name: "Archive", exact: true }).click();
    return archive;
  }
  close = () => this.page.context().close();
}

describe("projects and the shell", () => {
  it("welcomes a person without projects; creating one opens its overview with the toast for 8 s, and the place survives a reload", async () => {
    const person = await Person.signIn();
    await expect.poll(() => person.heading().textContent()).toBe("Welcome to Pellora");
    await person.button("Set up your brand").click();
    const editor = person.panel("New project");
    await editor.waitFor();
    await person.settle();
    await person.field("Project name (required)").fill("  Acme Tea ");
    await person.field("Website (optional)").fill("acme.example:8080/shop");
    await person.button("Create project").click();
    await expect.poll(() => person.notice().textContent()).toBe("Saved “Acme Tea”.");
    const shownAt = Date.now();
    await editor.waitFor({ state: "detached" });
    await person.page.getByRole("heading", { name: "Overview", level: 1 }).waitFor();
    expect(await person.nav().getByRole("button", { name: "Overview" }).getAttribute("aria-current")).toBe("page");
    const [post] = (await requests()).filter((r) => r.method === "POST" && r.path === "/projects" && r.body?.includes("Acme"));
    expect(JSON.parse(post!.body!)).toEqual({ name: "Acme Tea", description: "", audience: "", voice: "", website: "https://acme.example:8080/shop" });

    await person.page.waitForTimeout(7_000 - (Date.now() - shownAt));
    expect(await person.notice().count()).toBe(1);
    await person.page.waitForFunction(() => !document.querySelector('[data-testid="workspace-notice"]'), null, { timeout: 3_000 });
    expect(Date.now() - shownAt).toBeLessThan(9_500);

    await person.section("Brand context");

    await person.page.reload();
    await person.page.getByRole("heading", { name: "Brand context", level: 1 }).waitFor();
    expect(await person.page.locator('[data-field="website"]').textContent()).toContain("https://acme.example:8080/shop");
    await person.close();
  }, 40_000);

  it("a 409 on save opens the comparison; saving waits for the acknowledgement and then sends the newer version", async () => {
    const project = await createProject("Fern");
    // Wide enough for the comparison beside the editor: narrower, the editor steps back into a strip.
    const person = await Person.signIn({ width: 1440, height: 900 });
    await person.editBrand("Fern");
    await person.field("Audience (optional)").fill("Gardeners");
    await call("PUT", `/projects/${project.id}`, { name: "Fern & Co", version: 1 });
    await person.button("Save project").click();

    const compare = person.panel("Compare saved and local versions");
    await compare.waitFor();
    expect(await compare.textContent()).toContain("Latest saved · version 2");
    // The two sides are named for assistive technology: the saved project and the editable draft.
    for (const [language, names] of [["en", ["Latest saved project", "Editable local draft"]], ["vi", ["Dự án đã lưu mới nhất", "Bản nháp cục bộ có thể sửa"]]] as const) {
      await person.page.evaluate((lang) => window.pellora!.activateLanguage(lang), language);
      await person.page.waitForFunction((lang) => document.documentElement.lang === lang, language);
      await expect.poll(() => person.page.locator(".stack-sheet-panel").last().locator("section[aria-label]").evaluateAll((all) => all.map((s) => s.getAttribute("aria-label"))), { message: language }).toEqual([...names]);
    }
    await person.page.evaluate(() => window.pellora!.activateLanguage("en"));
    await person.page.waitForFunction(() => document.documentElement.lang === "en");
    expect(await person.field("Audience (optional)").first().inputValue()).toBe("Gardeners");
    expect(await person.button("Save project").isDisabled()).toBe(true);
    await person.button("Acknowledge version 2").click();
    await compare.waitFor({ state: "detached" });
    await person.settle();
    expect(await person.button("Save project").isDisabled()).toBe(false);
    await person.button("Save project").click();
    await expect.poll(() => person.notice().textContent()).toBe("Saved “Fern”.");
    const puts = (await requests()).filter((r) => r.method === "PUT" && r.path === `/projects/${project.id}` && r.body?.includes("Gardeners"));
    expect(puts.map((r) => JSON.parse(r.body!).version)).toEqual([1, 2]);

    // The saved draft's sheet is gone, and a new project opens one editor.
    const sheets = person.page.locator(".stack-sheet-panel");
    await expect.poll(() => sheets.count()).toBe(0);
    await person.settle();
    await person.nav().getByRole("button", { name: "New project" }).click();
    await person.panel("New project").waitFor();
    await person.settle();
    expect(await sheets.count()).toBe(1);
    expect(await person.page.locator("[data-project-editor]").count()).toBe(1);
    await person.close();
  });

  // Answers with a success status that aren't the saved project: the backend
  // may not have saved anything, so the sheet keeps the entries.
  const unreadable = [
    { answer: "a 200 without a body", script: {} },
    { answer: "a 200 with an empty object", script: { body: {} } },
    { answer: "a 200 whose body isn't JSON", script: { body: "saved" } },
  ];
  it.each(unreadable)("a save answered with $answer keeps the sheet and the typed text, says it didn’t go through, and saves on the next try", async ({ script }) => {
    const project = await createProject("Birch");
    const person = await Person.signIn();
    await person.editBrand("Birch");
    await person.field("Audience (optional)").fill("Woodworkers");
    await control("script", { method: "PUT", path: `/projects/${project.id}`, status: 200, ...script });
    await person.button("Save project").click();

    const editor = person.panel("Edit project");
    await editor
      .getByText("The save didn’t go through: Pellora sent an answer this app can’t read. Your entries are retained; try again.")
      .waitFor();
    expect(await editor.count()).toBe(1);
    expect(await person.field("Audience (optional)").inputValue()).toBe("Woodworkers");
    expect(await person.notice().count()).toBe(0);
    expect((await call("GET", `/projects/${project.id}`)).body).toMatchObject({ audience: "", version: 1 });

    // The script is spent: the same entries now save.
    await person.settle();
    await person.button("Save project").click();
    await expect.poll(() => person.notice().textContent()).toBe("Saved “Birch”.");
    await editor.waitFor({ state: "detached" });
    expect((await call("GET", `/projects/${project.id}`)).body).toMatchObject({ audience: "Woodworkers", version: 2 });
    await person.close();
  });

  it("with an unsaved draft the section stays; closing the editor asks first; a refused renewal keeps the draft for the same person", async () => {
    await createProject("Juniper");
    const person = await Person.signIn();
    await person.openFromList("Juniper");
    await person.section("Brand context");
    await person.button("Edit").click();
    await person.settle();
    await person.field("Brand voice (optional)").fill("Dry");
    await person.section("Visibility");
    await expect.poll(() => person.notice().textContent()).toBe("Save, finish or explicitly discard your unsaved work before switching section.");
    expect(await person.page.getByRole("heading", { name: "Brand context", level: 1 }).count()).toBe(1);

    await person.settle();
    await person.panel("Edit project").getByRole("button", { name: "Close panel" }).click();
    await person.page.getByText("Discard unsaved changes?").waitFor();
    await person.button("Keep editing").click();

    // Signing out would erase the draft: it asks first.
    await person.nav().getByRole("button", { name: "Sign out" }).click();
    await person.page.getByText("Sign out and erase this account’s complete unsaved draft? Saved server records will remain.").waitFor();
    await person.button("Keep editing").click();
    expect(await person.page.getByText("Sign out and erase this account’s").count()).toBe(0);

    // The sign-in ends and cannot be renewed: saving shows the sign-in screens over the workspace.
    await control("auth/expire-access", {});
    await control("script", { method: "POST", path: "/auth/native/refresh", status: 401, body: { error: "invalid_refresh_token" } });
    await person.button("Save project").click();
    await person.page.getByRole("region", { name: "Restore account access" }).waitFor();
    await person.signInForm();
    await person.settle();
    await person.page.getByRole("button", { name: "Resume editing" }).click();
    await expect.poll(() => person.field("Brand voice (optional)").inputValue()).toBe("Dry");
    await person.close();
  });

  it("at 1,200 px the editor shows an added voice chip as chosen with room under the chips, and the page keeps its lifecycle words in lines, in English and Vietnamese", async () => {
    // "Warm" in either language, so that each has its chip added.
    await createProject("Linden", { voice: "Warm. Ấm áp." });
    const person = await Person.signIn({ width: 1200, height: 800 });
    await person.editBrand("Linden");
    const warm = person.page.getByRole("button", { name: "Warm (already added)" });
    await warm.waitFor();
    // Held by their elements: their words change with the language.
    const chips = (await warm.locator("xpath=..").elementHandle())!;
    const lifecycle = (await person.page.locator("#projects-records").getByText("Make the project read-only and hide it from active lists. History is kept.").elementHandle())!;
    const lines = (el: Element) => Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight));
    const website = person.page.locator('label[for$="-website"]');
    const spacing = (upper: Element, lower: Element) => Math.round(lower.getBoundingClientRect().top - upper.getBoundingClientRect().bottom);
    for (const language of ["en", "vi"] as const) {
      await showIn(person.page, language);
      // Chosen, not out of reach: at full strength and in the accent colour, as a ticked choice.
      const look = await chips.evaluate((row) => {
        const chip = row.querySelector("button:disabled")!;
        const probe = row.appendChild(document.createElement("span"));
        probe.className = "text-accent";
        const accent = getComputedStyle(probe).color;
        probe.remove();
        return { opacity: getComputedStyle(chip).opacity, accent: getComputedStyle(chip).color === accent };
      });
      expect(look, language).toEqual({ opacity: "1", accent: true });
      // The room above "Website (optional)" is the room every field keeps above the next label.
      const underChips = await chips.evaluate(spacing, await website.elementHandle());
      const underAudience = await person.page.locator('textarea[id$="-audience"]').evaluate(spacing, await person.page.locator('label[for$="-voice"]').elementHandle());
      expect(underChips, language).toBeGreaterThanOrEqual(underAudience - 2);
      // Beside the sheet the lifecycle's text keeps its width; its buttons go under it.
      expect(await lifecycle.evaluate(lines), language).toBeLessThanOrEqual(3);
    }
    await person.close();
  });

  it("archive, restore and delete are reached from brand context; delete waits for related records and the exact name", async () => {
    const project = await createProject("Birch");
    const person = await Person.signIn();
    await person.archiveFromBrand("Birch");
    await expect.poll(() => person.notice().textContent()).toBe("Archived “Birch”.");
    await person.page.getByText("This project is archived").waitFor();
    expect(await person.button("Edit").count()).toBe(0);

    await person.settle();
    await person.button("Restore project").click();
    await person.panel("Restore project").getByRole("button", { name: "Restore", exact: true }).click();
    await expect.poll(() => person.notice().textContent()).toBe("Restored “Birch”.");

    await control("projects/impact", { projectId: project.id, related: [{ kind: "content", count: 1 }, { kind: "assets", count: 2 }] });
    await person.settle();
    await person.button("Delete project").click();
    const remove = person.panel("Delete project");
    await remove.getByText("This project has 1 content item, 2 assets.").waitFor();
    await remove.getByLabel("Type the project name to confirm: Birch").fill("Birch");
    expect(await remove.getByRole("button", { name: "Delete project" }).isDisabled()).toBe(true);
    await remove.getByRole("button", { name: "Cancel" }).click();

    await control("projects/impact", { projectId: project.id, related: [] });
    await person.settle();
    await person.button("Delete project").click();
    await remove.getByText("No content, assets, channels or publishing jobs depend on this project.").waitFor();
    const confirm = remove.getByLabel("Type the project name to confirm: Birch");
    await confirm.fill("birch");
    expect(await remove.getByRole("button", { name: "Delete project" }).isDisabled()).toBe(true);
    await confirm.fill("Birch");
    await remove.getByRole("button", { name: "Delete project" }).click();
    await expect.poll(() => person.notice().textContent()).toBe("Deleted “Birch”. Posts already published are not affected.");
    await expect.poll(() => person.heading().textContent()).toBe("Welcome to Pellora");
    expect(await person.heading().isVisible()).toBe(true);
    const [del] = (await requests()).filter((r) => r.method === "DELETE" && r.path === `/projects/${project.id}`);
    expect(JSON.parse(del!.body!)).toEqual({ version: 3, name: "Birch" });
    await person.close();
  });

  it("on a narrow window the navigation is a drawer that closes once a section is chosen", async () => {
    await createProject("Willow");
    const person = await Person.signIn({ width: 600, height: 800 });
    await person.openFromList("Willow");
    const menu = person.button("Open navigation");
    await menu.click();
    expect(await person.button("Close navigation").getAttribute("aria-expanded")).toBe("true");
    await person.section("Brand context");
    await person.page.getByRole("heading", { name: "Brand context", level: 1 }).waitFor();
    expect(await menu.getAttribute("aria-expanded")).toBe("false");
    await person.close();
  });

  it("the welcome cards stand side by side in the window and one per row beside an open sheet", async () => {
    const person = await Person.signIn();
    await expect.poll(() => person.heading().textContent()).toBe("Welcome to Pellora");
    const cards = () =>
      person.page.locator("#projects-records ol > li > div").evaluateAll((all) => all.map((card) => card.getBoundingClientRect()).map((r) => ({ top: Math.round(r.top), width: r.width })));
    const alone = await cards();
    expect(alone).toHaveLength(3);
    expect(new Set(alone.map((c) => c.top)).size).toBe(1);
    for (const card of alone) expect(card.width).toBeGreaterThan(200);

    await person.button("Set up your brand").click();
    await person.panel("New project").waitFor();
    await person.page.locator('body[data-sheet-room="wide"]').waitFor();
    await person.settle();
    const beside = await cards();
    expect(new Set(beside.map((c) => c.top)).size).toBe(3);
    for (const card of beside) expect(card.width).toBeGreaterThan(300);
    await person.close();
  });

  it("at 700 px the sidebar is a drawer and sheets are a bottom sheet; at 701 px both stand beside the page", async () => {
    const person = await Person.signIn({ width: 700, height: 800 });
    await person.button("Open navigation").click();
    await person.nav().getByRole("button", { name: "New project" }).click();
    await person.page.locator(".floating-sheet").getByText("New project").first().waitFor();
    expect(await person.page.locator(".stack-sheet-panel").count()).toBe(0);
    await person.settle();
    await person.page.keyboard.press("Escape");
    await person.page.locator(".floating-sheet").waitFor({ state: "detached" });
    await person.close();

    const wider = await Person.signIn({ width: 701, height: 800 });
    await wider.button("Open navigation").waitFor({ state: "detached" });
    await wider.nav().getByRole("button", { name: "New project" }).click();
    await wider.panel("New project").waitFor();
    expect(await wider.page.locator(".floating-sheet").count()).toBe(0);
    await wider.close();
  });

  it("a bottom sheet closed with Escape leaves side panels working once the window is wider than 700 px", async () => {
    const person = await Person.signIn({ width: 700, height: 800 });
    await person.button("Open navigation").click();
    await person.nav().getByRole("button", { name: "New project" }).click();
    await person.page.locator(".floating-sheet").getByText("New project").first().waitFor();
    await person.settle();
    await person.page.keyboard.press("Escape");
    await person.page.locator(".floating-sheet").waitFor({ state: "detached" });
    // The bottom sheet leaves at once, but its panel is still closing and
    // input stays locked for the quiet time after it, as after any close.
    await person.settle();

    await person.page.setViewportSize({ width: 701, height: 800 });
    await person.button("Open navigation").waitFor({ state: "detached" });
    await person.nav().getByRole("button", { name: "New project" }).click();
    await person.panel("New project").waitFor();
    expect(await person.page.locator(".floating-sheet").count()).toBe(0);
    await person.close();
  });

  it("after a restart into Channels or Publishing the screen is drawn while the project's record loads", async () => {
    const project = await createProject("Cedar");
    const person = await Person.signIn();
    await person.openFromList("Cedar");
    const screens = [
      ["Channels", "[data-channels-section]", person.page.locator("[data-channels-section]")],
      ["Publishing", "[data-publishing-section]", person.page.getByText("Choose a project to see its scheduled, sending and finished posts.", { exact: true })],
    ] as const;
    for (const [label, section, whileLoading] of screens) {
      await person.section(label);
      await person.page.locator(section).waitFor();
      // The record comes back only after eight seconds.
      await control("script", { method: "GET", path: `/projects/${project.id}`, status: 200, body: project, delayMs: 8_000 });
      let answered = false;
      void person.page.waitForResponse((r) => r.url().endsWith(`/projects/${project.id}`), { timeout: 30_000 }).then(() => (answered = true));
      await person.page.reload();
      await whileLoading.waitFor();
      expect(answered).toBe(false);
      await person.page.locator(section).waitFor();
      await expect.poll(() => answered, { timeout: 20_000 }).toBe(true);
      expect(await person.nav().getByRole("button", { name: label }).getAttribute("aria-current")).toBe("page");
    }
    await person.close();
  });

  it("a remembered project that answers 404 falls back to the list", async () => {
    const gone = await createProject("Gone");
    await createProject("Stays");
    const person = await Person.signIn();
    await person.openFromList("Gone");
    await person.section("Brand context");
    await call("DELETE", `/projects/${gone.id}`, { version: 1, name: "Gone" });
    await person.page.reload();
    await expect.poll(() => person.heading().textContent()).toBe("Projects");
    expect(await person.heading().isVisible()).toBe(true);
    await expect.poll(() => person.page.getByRole("region", { name: "Projects records" }).textContent()).not.toContain("Gone");
    await person.close();
  });
});

describe("projects list", () => {
  it("sends one search 250 ms after typing stops, and a resized column keeps its width after a reload", async () => {
    for (const name of ["Oak", "Olive", "Orchid"]) await createProject(name);
    // The clock is the page's before the list shows: a timer set before it,
    // such as the search wait the list starts with, is one its clearTimeout
    // can't cancel, and it would put the empty search back after "Orch".
    const person = await Person.signIn(undefined, (page) => page.clock.install());
    await person.page.locator("#project-search").waitFor();
    const before = (await requests()).length;
    const searches = async () =>
      (await requests())
        .slice(before)
        .filter((r) => r.method === "GET" && r.path === "/projects" && r.target.includes("search=O"))
        .map((r) => new URL(r.target, world.api).searchParams.get("search"));
    // The page's time stands still while the keys go in, so no gap between
    // them outlasts the wait, however busy the machine.
    await person.page.clock.pauseAt(Date.now() + 1_000);
    await person.page.locator("#project-search").pressSequentially("Orch");
    await person.page.clock.runFor(249);
    expect(await searches()).toEqual([]);
    await person.page.clock.runFor(1);
    await expect.poll(searches).toEqual(["Orch"]);
    await person.page.clock.resume();
    await expect.poll(() => person.page.getByRole("region", { name: "Projects records" }).textContent()).toContain("1 project");

    // The list keeps its search while another section shows.
    await person.openFromList("Orchid");
    await person.page.getByRole("heading", { name: "Overview", level: 1 }).waitFor();
    await person.nav().getByRole("button", { name: "Projects", exact: true }).click();
    await expect.poll(() => person.heading().isVisible()).toBe(true);
    expect(await person.page.locator("#project-search").inputValue()).toBe("Orch");

    const handle = person.page.getByRole("separator", { name: "Resize Status" });
    const box = (await handle.boundingBox())!;
    await person.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await person.page.mouse.down();
    await person.page.mouse.move(box.x + 80, box.y + box.height / 2, { steps: 5 });
    await person.page.mouse.up();
    const width = async () => Math.round((await person.page.locator('th[data-kind="badge"]').boundingBox())!.width);
    const resized = await width();
    expect(resized).toBeGreaterThan(200);
    await person.page.reload();
    await person.page.locator('th[data-kind="badge"]').waitFor();
    expect(Math.abs((await width()) - resized)).toBeLessThanOrEqual(1);

    // A release before the next frame ends where the pointer was last seen.
    await person.page.getByRole("separator", { name: "Resize Status" }).evaluate((handle) => {
      const { x, y, width, height } = handle.getBoundingClientRect();
      const at = (type: string, clientX: number) =>
        new PointerEvent(type, { bubbles: true, button: 0, pointerId: 1, isPrimary: true, clientX, clientY: y + height / 2 });
      handle.dispatchEvent(at("pointerdown", x + width / 2));
      window.dispatchEvent(at("pointermove", x + width / 2 - 40));
      window.dispatchEvent(at("pointerup", x + width / 2 - 40));
    });
    await expect.poll(width).toBe(resized - 40);
    await person.close();
  });
});

describe("projects list failures", () => {
  it("a failed refresh keeps the rows and gives the server's reason, or the app's own text when it has none", async () => {
    await createProject("Aspen");
    const person = await Person.signIn();
    const region = person.page.getByRole("region", { name: "Projects records" });
    await region.getByRole("button", { name: "Aspen" }).waitFor();
    const refreshFails = async (body: unknown) => {
      await control("script", { method: "GET", path: "/projects", status: 503, body });
      await region.getByRole("button", { name: "Refresh" }).click();
      const alert = region.getByRole("alert");
      await alert.waitFor();
      const text = await alert.evaluate((node) => {
        const copy = node.cloneNode(true) as Element;
        copy.querySelector("button")?.remove();
        return copy.textContent;
      });
      await alert.getByRole("button", { name: "Retry" }).click();
      await alert.waitFor({ state: "detached" });
      return text;
    };
    expect(await refreshFails({ error: "maintenance", message: "Projects are read-only during maintenance until 14:00." })).toBe(
      "Projects are read-only during maintenance until 14:00. Existing rows are not a successful refresh.",
    );
    expect(await refreshFails({ error: "maintenance" })).toBe("The server could not complete this request. Your entries are retained; try again. Existing rows are not a successful refresh.");
    expect(await region.getByRole("button", { name: "Aspen" }).count()).toBe(1);
    await person.close();
  });

  it("a project sheet shows the server's reason for refusing an archive", async () => {
    const project = await createProject("Birch");
    await control("script", {
      method: "POST",
      path: `/projects/${project.id}/archive`,
      status: 409,
      body: { error: "project_dependencies", message: "Two scheduled posts block archiving Birch." },
    });
    const person = await Person.signIn();
    const archive = await person.archiveFromBrand("Birch");
    await archive.getByText("Two scheduled posts block archiving Birch.", { exact: true }).waitFor();
    expect((await call("GET", `/projects/${project.id}`)).body.archived).toBe(false);
    await person.close();
  });
});

describe("side sheets", () => {
  it("an open sheet takes its new title when the language changes", async () => {
    const person = await Person.signIn();
    await person.nav().getByRole("button", { name: "New project" }).click();
    await person.panel("New project").waitFor();
    await person.settle();
    await person.page.evaluate(() => window.pellora!.activateLanguage("vi"));
    await person.panel("Dự án mới").waitFor();
    await person.close();
  });

  it("Escape closes the top sheet from a control that only shows or hides a section; an open list takes it first", async () => {
    await createProject("Hazel");
    const person = await Person.signIn();
    const sheets = person.page.locator(".stack-sheet-panel");
    const escape = async () => {
      await person.settle();
      await person.page.keyboard.press("Escape");
    };

    const newProject = async () => {
      await person.nav().getByRole("button", { name: "New project" }).click();
      await person.panel("New project").waitFor();
      await person.settle();
    };

    // An open list in the page closes first and the sheet stays; the next
    // Escape closes the sheet.
    await newProject();
    await person.page.getByRole("combobox", { name: /Status/ }).click();
    await person.page.getByRole("listbox").waitFor();
    await escape();
    await person.page.getByRole("listbox").waitFor({ state: "detached" });
    expect(await sheets.count()).toBe(1);
    await escape();
    await expect.poll(() => sheets.count()).toBe(0);

    // The current project in the sidebar is expanded, but it opens no popup.
    await person.settle();
    await person.openFromList("Hazel");
    await newProject();
    const current = person.nav().getByRole("button", { name: "Hazel" });
    await current.focus();
    expect(await current.getAttribute("aria-expanded")).toBe("true");
    await escape();
    await expect.poll(() => sheets.count()).toBe(0);

    // An open section inside the sheet itself.
    await person.nav().getByRole("button", { name: "Account & settings" }).click();
    await person.page.getByRole("tab", { name: "CLI & agents" }).click();
    await person.button("Set up an agent").click();
    await person.panel("Set up an agent").waitFor();
    await person.settle();
    const disclosure = person.page.getByRole("button", { name: /What the skill tells agents/ });
    await disclosure.click();
    expect(await disclosure.getAttribute("aria-expanded")).toBe("true");
    await escape();
    await expect.poll(() => sheets.count()).toBe(0);
    await person.close();
  });

  it("three 460 px sheets in a 1000 px window: only the top stays unfolded, a strip brings its panel back", async () => {
    const page = await openPage(world.browser, "/gallery.html", { viewport: { width: 1000, height: 800 } });
    await harnessReady(page);
    await page.getByRole("button", { name: "Open three sheets" }).click();
    const panels = page.locator(".stack-sheet-panel");
    await expect.poll(() => panels.count()).toBe(3);
    await page.waitForTimeout(400);
    const folded = await panels.evaluateAll((all) => all.map((p) => [p.hasAttribute("data-folded"), Math.round(p.getBoundingClientRect().width)]));
    expect(folded).toEqual([
      [true, 44],
      [true, 44],
      [false, 460],
    ]);
    await panels.nth(0).locator("[data-sheet-strip]").click();
    await expect.poll(() => panels.count()).toBe(1);
    await page.context().close();
  });

  it("on a narrow window the stack is one bottom sheet: the top entry in place, Back to parent pops it", async () => {
    const page = await openPage(world.browser, "/gallery.html", { viewport: { width: 600, height: 800 } });
    await harnessReady(page);
    await page.getByRole("button", { name: "Open three sheets" }).click();
    const sheet = page.getByRole("dialog");
    await sheet.waitFor();
    const places = () => sheet.locator(".floating-sheet-entry").evaluateAll((all) => all.map((e) => e.getAttribute("data-place")));
    await expect.poll(places).toEqual(["under", "under", "in"]);
    expect(Math.round((await sheet.boundingBox())!.height)).toBe(752);
    await sheet.locator('[data-panel-id="demo-3"]').getByRole("button", { name: "Back to parent" }).click();
    await expect.poll(places).toEqual(["under", "in"]);
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
    await page.context().close();
  });

  // Whether a release counts as a flick depends on the pointer's speed, which a
  // loaded machine can't promise; the speed rule has its unit table, and this
  // drags far enough that the height alone decides.
  it("dragging the bottom sheet's handle below the middle closes every panel", async () => {
    const page = await openPage(world.browser, "/gallery.html", { viewport: { width: 600, height: 800 } });
    await harnessReady(page);
    await page.getByRole("button", { name: "Open three sheets" }).click();
    const grab = page.locator('.floating-sheet-entry[data-place="in"] .floating-sheet-handle');
    await grab.waitFor();
    const box = (await grab.boundingBox())!;
    await page.mouse.move(box.x + 20, box.y + 3);
    await page.mouse.down();
    await page.mouse.move(box.x + 20, box.y + 560, { steps: 8 });
    await page.mouse.up();
    await page.locator(".floating-sheet").waitFor({ state: "detached" });
    await page.context().close();
  });
});

describe("Studio", () => {
  it("in a browser says that sessions run in the desktop app", async () => {
    await createProject("Acme Tea");
    const person = await Person.signIn();
    await person.openFromList("Acme Tea");
    await person.section("Studio");
    await person.page.getByRole("heading", { name: "Sessions", level: 1 }).waitFor();
    const note = person.page.locator("[data-studio-browser]");
    expect(await note.textContent()).toContain("Sessions run in the desktop app");
    expect(await note.textContent()).toContain("Open the Pellora desktop app to use sessions.");
    await person.close();
  });
});
