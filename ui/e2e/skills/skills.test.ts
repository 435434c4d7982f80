// The skills card and its sheets in a real browser, against a stand-in for
// the native bridge that answers the skill commands from a table the test
// sets (gallery.html#skills mounts the card and a session panel).
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { baseUrl, followInputLock, launch } from "../support/browser";

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(() => browser?.close());

type Answers = Record<string, unknown>;
interface BridgeState {
  calls: { name: string; args: Record<string, unknown> }[];
  fixed: Answers;
  queue: Record<string, unknown[]>;
}

// Installed before the page's scripts: answers `name:scope` first, then
// `name`, from a queue before the fixed table; {__error} rejects.
function skillsBridge(seed: { fixed: Answers; queue: Record<string, unknown[]>; session: unknown }) {
  const state = { calls: [] as unknown[], fixed: seed.fixed, queue: seed.queue };
  const held = window as unknown as Record<string, unknown>;
  held.__skills = state;
  held.__skillsSession = seed.session;
  const store: Answers = {
    "plugin:store|entries": [],
    "plugin:store|get": { exists: false, value: null },
  };
  held.__PELLORA_IPC__ = {
    async invoke(name: string, args: Record<string, unknown> = {}) {
      state.calls.push({ name, args: structuredClone(args) });
      const keys = typeof args.scope === "string" ? [`${name}:${args.scope}`, name] : [name];
      let answer: unknown = store[name] ?? null;
      for (const key of [...keys].reverse()) if (key in state.fixed) answer = state.fixed[key];
      for (const key of keys) {
        const queued = state.queue[key];
        if (queued && queued.length > 0) {
          answer = queued.shift();
          break;
        }
      }
      await new Promise((resolve) => setTimeout(resolve, 10));
      if (answer && typeof answer === "object" && "__error" in answer) throw (answer as { __error: unknown }).__error;
      return structuredClone(answer);
    },
    listen: () => () => {},
  };
}

const instructions = (project: string, personal = "") => [
  { scope: "personal", path: "/data/agent/AGENTS.md", text: personal, chars: [...personal].length, cap: 8000 },
  { scope: "project", path: "/data/projects/p1/AGENTS.md", text: project, chars: [...project].length, cap: 8000 },
];
const skill = (name: string, origin: string, extra: Answers = {}) => ({
  name,
  origin,
  description: `Does ${name}.`,
  off: false,
  hidden: false,
  manual: false,
  argumentHint: null,
  replaces: null,
  dir: `/data/${origin}/${name}`,
  ...extra,
});
const proposal = { sessionId: "s1", viewId: "v1", name: "launch-post", agentName: "Claude", cli: true, sessionName: "Monday", proposedAt: 1, taint: null, files: 1, bytes: 40, replaces: null };
const config = (extra: Answers = {}) => ({
  projectId: "p1",
  personalDir: "/data/agent",
  projectDir: "/data/projects/p1",
  skills: [skill("launch-post", "project"), skill("tone", "personal", { off: true }), skill("launch-post", "builtin", { hidden: true })],
  skipped: [],
  off: ["tone"],
  instructions: instructions("Old rules"),
  proposals: [],
  complete: true,
  configError: null,
  shared: null,
  ...extra,
});
const changed = (message: string) => ({ __error: { code: "changed", message } });

class Person {
  constructor(readonly page: Page) {}
  static async open(fixed: Answers, queue: Record<string, unknown[]> = {}, session: unknown = null) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.addInitScript(skillsBridge, { fixed: { skills_config: config(), ...fixed }, queue, session });
    const page = await context.newPage();
    await followInputLock(page);
    await page.goto(baseUrl() + "/gallery.html#skills");
    await page.locator("[data-skills-card]").waitFor();
    return new Person(page);
  }
  card = () => this.page.locator("[data-skills-card]");
  panel = (title: string) => this.page.locator(`.stack-sheet-panel[aria-label="${title}"]`);
  button = (name: string, scope = this.page.locator("body")) => scope.getByRole("button", { name, exact: true });
  // Sheets take no input while they move and for 280 ms after.
  settle = () => this.page.waitForTimeout(320);
  async openSheet() {
    await this.card().getByRole("button", { name: "Open skills and instructions" }).click();
    await this.panel("Skills and instructions").locator("[data-skills-sheet] [data-skill-group]").first().waitFor();
    await this.settle();
    return this.panel("Skills and instructions");
  }
  set = (key: string, value: unknown) => this.page.evaluate(([k, v]) => ((window as unknown as { __skills: BridgeState }).__skills.fixed[k as string] = v), [key, value] as const);
  enqueue = (key: string, values: unknown[]) => this.page.evaluate(([k, v]) => ((window as unknown as { __skills: BridgeState }).__skills.queue[k as string] = v as unknown[]), [key, values] as const);
  calls = async (name: string) => (await this.page.evaluate(() => (window as unknown as { __skills: BridgeState }).__skills.calls)).filter((call) => call.name === name).map((call) => call.args);
  close = () => this.page.context().close();
}

describe("skills card and sheets", () => {
  it("sums the project up, and an instructions save that meets a changed file shows both versions before it replaces it", async () => {
    const person = await Person.open({ skills_config: config({ proposals: [proposal] }) });
    await expect.poll(() => person.card().locator("[data-skills-summary]").textContent()).toBe("1 skill on, 1 off · instructions for this project");
    expect(await person.card().textContent()).toContain("1 to review");
    const sheet = await person.openSheet();
    expect(await sheet.locator('[data-skill-row="launch-post"][data-hidden]').textContent()).toContain("Hidden · this project’s skill replaces it");
    expect(await sheet.locator('[data-skill-row="tone"]').textContent()).toContain("Off for this project");

    await sheet.locator('[data-instructions="project"]').click();
    const editor = person.panel("Instructions for this project");
    const text = editor.getByLabel("AGENTS.md");
    await expect.poll(() => text.inputValue()).toBe("Old rules");
    await person.settle();
    await text.fill("My rules");
    // Meanwhile another editor wrote the file.
    await person.set("skills_config", config({ proposals: [proposal], instructions: instructions("Their rules") }));
    await person.enqueue("skills_instructions_save", [changed("AGENTS.md changed on disk after you opened it here.")]);
    await person.button("Save", editor).click();
    await editor.getByText("Changed in another editor").waitFor();
    expect(await person.calls("skills_instructions_save")).toEqual([{ projectId: "p1", scope: "project", text: "My rules", base: "Old rules" }]);

    await person.button("Compare", editor).click();
    expect(await editor.locator("[data-diff-line]").allTextContents()).toEqual(["−Their rules", "+My rules"]);
    await person.button("Load theirs", editor).click();
    expect(await text.inputValue()).toBe("Their rules");
    await person.button("Restore your text", editor).click();
    expect(await text.inputValue()).toBe("My rules");

    await person.set("skills_instructions_save", { text: "My rules", chars: 8 });
    await person.button("Save", editor).click();
    await editor.waitFor({ state: "detached" });
    expect((await person.calls("skills_instructions_save"))[1]).toEqual({ projectId: "p1", scope: "project", text: "My rules", base: "Their rules" });
    await person.close();
  });

  it("offers a corrected name only when that name is free in the chosen scope", async () => {
    const person = await Person.open({});
    const sheet = await person.openSheet();
    await person.button("New skill…", sheet).click();
    const form = person.panel("New skill");
    await form.locator("[data-new-skill]").waitFor();
    await person.settle();
    await form.getByLabel("Name").fill("Launch Post");
    // This project has launch-post already: the correction would clash.
    await form.getByText("Use lower-case letters, digits and hyphens.").waitFor();
    expect(await person.button("Use launch-post", form).count()).toBe(0);
    await person.button("All your projects", form).click();
    await person.button("Use launch-post", form).click();
    expect(await form.getByLabel("Name").inputValue()).toBe("launch-post");
    await form.getByText("Hidden in this project").waitFor();
    await person.close();
  });

  it("a proposal the same as the installed skill can't be installed", async () => {
    const review = { name: "launch-post", sessionId: "s1", sessionName: "Monday", viewId: "v1", scope: "project", agentName: "Claude", proposedAt: 1, taint: null, cli: true, state: "proposed", installedAt: null, installedScope: null };
    const same = { ...review, description: "Writes launch posts.", argumentHint: null, manual: false, skillMd: "---\ndescription: x\n---\n", oldSkillMd: "---\ndescription: x\n---\n", files: [{ path: "SKILL.md", change: "same", bytes: 24 }], bytes: 24, change: "same", replaces: "project", shadowedBy: null, digest: "d1", target: "/data/projects/p1/skills/launch-post" };
    const person = await Person.open({ skills_config: config({ proposals: [proposal] }), skill_proposal_review: same });
    const sheet = await person.openSheet();
    await person.button("Review…", sheet).click();
    const sheetOfReview = person.panel("Review “launch-post”");
    await sheetOfReview.getByText("Same as yours").waitFor();
    expect(await person.button("Install", sheetOfReview).isDisabled()).toBe(true);
    expect(await sheetOfReview.textContent()).toContain("Pellora can’t tell what a CLI agent read before drafting.");
    await person.close();
  });

  it("from the session panel, an install after the draft changed turns the review stale and installs nothing", async () => {
    const record = { name: "launch-post", folder: "work/skills/launch-post", agentName: "Claude", state: "proposed", description: "Writes launch posts.", files: 2, bytes: 2048, replaces: null, cli: true };
    const session = { id: "s1", name: "Monday", projectId: "p1", projectName: "Acme Tea", dir: "/s1", origin: "", viewBase: "", agents: [], views: [{ id: "v1", kind: "skill", name: "skill-launch-post", agentId: "a1", updatedAt: 1, skill: record }], saved: [], resumable: [], agentAuth: false };
    const fresh = { name: "launch-post", sessionId: "s1", sessionName: "Monday", viewId: "v1", scope: "project", agentName: "Claude", proposedAt: 1, taint: { sources: [{ detail: "https://a.example/x" }, { detail: "https://b.example/" }, { detail: "https://c.example/" }, { detail: "https://d.example/" }] }, cli: false, state: "proposed", installedAt: null, installedScope: null, description: "Writes launch posts.", argumentHint: null, manual: false, skillMd: "---\ndescription: Writes launch posts.\n---\n", oldSkillMd: null, files: [{ path: "SKILL.md", change: "added", bytes: 40 }], bytes: 40, change: "new", replaces: null, shadowedBy: null, digest: "d1", target: "/t" };
    const person = await Person.open({ skill_proposal_review: fresh, skill_proposal_install: changed("The skill changed after you opened the review. Nothing was installed; review it again.") }, {}, session);
    const card = person.page.locator('[data-skill-proposal="launch-post"]');
    expect(await card.textContent()).toContain("Claude proposes “launch-post”");
    expect(await card.textContent()).toContain("2 files · 2 KB");
    await person.button("Review…", card).click();
    const review = person.panel("Review “launch-post”");
    await review.getByText("New skill").waitFor();
    expect(await review.locator("[data-taint-hosts]").textContent()).toBe("a.example, b.example, c.example and 1 more");
    await person.settle();
    await person.button("Install", review).click();
    await review.getByText("The agent changed the draft after this review opened. Nothing was installed. Review the new version before you install it.").waitFor();
    expect(await person.button("Install", review).isDisabled()).toBe(true);
    expect(await person.calls("skill_proposal_install")).toEqual([{ userId: "u1", sessionId: "s1", viewId: "v1", scope: "project", digest: "d1" }]);
    await person.close();
  });

  it("the export sheet switches to personal once when the project holds nothing, and a refused zip says why", async () => {
    const empty = { bytes: 0, empty: true, files: 0, instructions: null, leftOut: [], off: [], scope: "project", shared: null, skills: [] };
    const personal = { ...empty, scope: "personal", empty: false, files: 1, bytes: 30, skills: ["tone"] };
    const refused = { fileName: "bad.zip", refusals: [{ path: "../x", kind: "outside", why: "Outside the config’s folder." }, { path: ".", kind: "archive", why: "Not an agent config exported from pellora." }] };
    const person = await Person.open({ "skills_export_preview:project": empty, "skills_export_preview:personal": personal, skills_import_pick: refused });
    const sheet = await person.openSheet();
    await person.button("Export…", sheet).click();
    const exporting = person.panel("Export agent configuration");
    await exporting.locator('[data-export-sheet="personal"]').waitFor();
    await person.settle();
    expect(await person.button("Export…", exporting).isDisabled()).toBe(false);
    await person.button("This project", exporting).click();
    await exporting.locator('[data-export-sheet="project"]').waitFor();
    await person.page.waitForTimeout(200);
    expect(await exporting.locator("[data-export-sheet]").getAttribute("data-export-sheet")).toBe("project");
    expect(await person.button("Export…", exporting).isDisabled()).toBe(true);
    await person.button("Close panel", exporting).click();
    await exporting.waitFor({ state: "detached" });
    await person.settle();

    await person.button("Import…", sheet).click();
    await sheet.getByText("Can’t import this zip").waitFor();
    expect(await sheet.locator("[data-refusals] li").allTextContents()).toEqual(["../x: Outside the config’s folder.", "Not an agent config exported from pellora."]);
    await person.close();
  });
});
