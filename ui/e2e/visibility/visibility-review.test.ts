// The review of proposed site changes in a real browser, against a stand-in
// for the native bridge that answers the visibility commands from a table the
// test sets and sends `visibility://changed` when the test says so
// (gallery.html#visibility-review mounts the sheet the way the page opens it).
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { baseUrl, launch } from "../support/browser";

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
  emit: (event: string, payload: unknown) => void;
}

// Installed before the page's scripts: answers `name:changeId` first, then
// `name`, from a queue before the fixed table; {__error} rejects.
function reviewBridge(seed: { fixed: Answers; checks: unknown }) {
  const listeners = new Map<string, Set<(event: { payload: unknown }) => void>>();
  const state = {
    calls: [] as unknown[],
    fixed: seed.fixed,
    queue: {} as Record<string, unknown[]>,
    emit(event: string, payload: unknown) {
      for (const listener of listeners.get(event) ?? []) listener({ payload });
    },
  };
  const held = window as unknown as Record<string, unknown>;
  held.__review = state;
  held.__reviewChecks = seed.checks;
  const store: Answers = { "plugin:store|entries": [], "plugin:store|get": { exists: false, value: null } };
  held.__PELLORA_IPC__ = {
    async invoke(name: string, args: Record<string, unknown> = {}) {
      state.calls.push({ name, args: structuredClone(args) });
      const keys = typeof args.changeId === "string" ? [`${name}:${args.changeId}`, name] : [name];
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
    listen(event: string, handler: (event: { payload: unknown }) => void) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
  };
}

const SNAPSHOT = "0194d3a2-0000-7000-8000-000000000001";
const NEWER = "0194d3a2-0000-7000-8000-000000000002";

const change = (id: string, file: string, more: Answers = {}) => ({
  id,
  file,
  op: "modify",
  state: "pending",
  sha256: `sha-${id}`,
  fits: true,
  title: `Fix ${file}`,
  summary: `Makes ${file} clearer.`,
  why: "Search engines show it.",
  what: "One line.",
  impact: "high",
  checkId: "seo.title",
  ...more,
});
const CHANGES = [change("c1", "index.html"), change("c2", "about.html"), change("c3", "llms.txt", { op: "create", checkId: "aeo.llmstxt", impact: "medium" })];
const proposal = (more: Answers = {}) => ({
  snapshotId: SNAPSHOT,
  sessionId: "s1",
  proposedAt: "2026-03-02T09:00:00Z",
  siteFolder: "/home/ana/site",
  branch: null,
  head: null,
  git: false,
  state: "pending",
  pending: 3,
  digest: "digest-1",
  sameFolder: true,
  applied: [],
  changes: CHANGES,
  ...more,
});
const visibilityState = (...proposals: unknown[]) => ({ projectId: "p1", config: null, folder: null, folderError: null, pending: 3, proposals, declined: [], dismissed: [] });

const page10 = Array.from({ length: 10 }, (_, i) => `<p>line ${i}</p>`);
const detail = (id: string, base: string | null, content: string, more: Answers = {}) => ({ id, file: "f", op: base === null ? "create" : "modify", base, baseSource: base === null ? null : "folder", content, sha256: `sha-${id}`, digest: "digest-1", ...more });
const DETAILS: Answers = {
  "visibility_change:c1": detail("c1", [...page10, "<title>Old</title>", ""].join("\n"), [...page10, "<title>Acme Tea</title>", ""].join("\n")),
  "visibility_change:c2": detail("c2", "a\n", "b\n", { sha256: "sha-other" }),
  "visibility_change:c3": detail("c3", null, "# Acme Tea\nTea for teams\n"),
};
const CHECKS = [
  { id: "seo.title", score: "seo" },
  { id: "aeo.llmstxt", score: "aeo" },
];

class Person {
  constructor(readonly page: Page) {}
  static async open(fixed: Answers) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: baseUrl() });
    await context.addInitScript(reviewBridge, { fixed: { ...DETAILS, ...fixed }, checks: CHECKS });
    const page = await context.newPage();
    await page.goto(baseUrl() + "/gallery.html#visibility-review");
    const person = new Person(page);
    await person.button("Review changes").click();
    await person.sheet().locator('[data-review-state="open"]').waitFor();
    await page.waitForTimeout(320);
    return person;
  }
  sheet = () => this.page.locator('.stack-sheet-panel[aria-label="Review proposed changes"]');
  row = (id: string) => this.sheet().locator(`[data-review-change="${id}"]`);
  button = (name: string, scope = this.page.locator("body")) => scope.getByRole("button", { name, exact: true });
  submit = () => this.sheet().locator("[data-review-submit]");
  notice = () => this.page.locator("[data-demo-notice]");
  set = (key: string, value: unknown) => this.page.evaluate(([k, v]) => ((window as unknown as { __review: BridgeState }).__review.fixed[k as string] = v), [key, value] as const);
  enqueue = (key: string, values: unknown[]) => this.page.evaluate(([k, v]) => ((window as unknown as { __review: BridgeState }).__review.queue[k as string] = v as unknown[]), [key, values] as const);
  emitChanged = () => this.page.evaluate(() => (window as unknown as { __review: BridgeState }).__review.emit("visibility://changed", { projectId: "p1" }));
  calls = async (name: string) => (await this.page.evaluate(() => (window as unknown as { __review: BridgeState }).__review.calls)).filter((call) => call.name === name).map((call) => call.args);
  close = () => this.page.context().close();
}

describe("review of proposed site changes", () => {
  it("shows each change folded, refuses a change that moved on, and keeps the rest after a stale apply", async () => {
    const person = await Person.open({ visibility_state: visibilityState(proposal()) });
    expect(await person.row("c1").textContent()).toContain("SEO · High impact");
    expect(await person.row("c3").textContent()).toContain("new file · AEO · Medium impact");
    expect(await person.sheet().locator("[data-review-destination]").textContent()).toContain("~/site isn’t a git folder");

    await person.button("Show the change", person.row("c1")).click();
    await expect.poll(() => person.row("c1").locator("[data-diff-line]").allTextContents()).toEqual([
      "8 unchanged lines",
      " <p>line 8</p>",
      " <p>line 9</p>",
      "−Removed:<title>Old</title>",
      "+Added:<title>Acme Tea</title>",
    ]);
    expect(await person.row("c1").textContent()).toContain("+1 −1");
    await person.button("Show the change", person.row("c3")).click();
    await expect.poll(() => person.row("c3").locator("[data-diff-line]").allTextContents()).toEqual(["+Added:# Acme Tea", "+Added:Tea for teams"]);
    await person.button("Show the change", person.row("c2")).click();
    await person.row("c2").getByText("This change moved on since the review opened.").waitFor();

    expect(await person.submit().isDisabled()).toBe(true);
    for (const id of ["c1", "c2", "c3"]) await person.button("Accept", person.row(id)).click();
    expect(await person.submit().textContent()).toBe("Write 3 changes");
    await person.enqueue("visibility_apply", [
      {
        __error: {
          code: "stale",
          message: "Some changes no longer fit.",
          details: {
            changes: [
              { id: "c1", file: "index.html", reason: "edited", message: "index.html was edited after the audit." },
              { id: "c2", file: "about.html", reason: "edited", message: "about.html was edited after the audit." },
            ],
          },
        },
      },
    ]);
    await person.submit().click();
    await person.sheet().getByText("Some accepted changes no longer fit their files.", { exact: false }).waitFor();
    expect(await person.row("c1").textContent()).toContain("index.html was edited after the audit.");
    expect(await person.button("Accept", person.row("c1")).isDisabled()).toBe(true);
    expect(await person.button("Accept", person.row("c2")).isDisabled()).toBe(true);
    expect(await person.row("c3").getAttribute("data-choice")).toBe("accept");
    expect(await person.submit().textContent()).toBe("Write 1 change");

    await person.set("visibility_apply", { kind: "write", accepted: ["c3"], branch: null });
    await person.submit().click();
    await expect.poll(() => person.notice().textContent()).toBe("Wrote 1 change into ~/site");
    expect((await person.calls("visibility_apply")).at(-1)).toEqual({ projectId: "p1", snapshotId: SNAPSHOT, decisions: [{ changeId: "c3", decision: "accept", sha256: "sha-c3" }], digest: "digest-1" });
    await person.close();
  });

  it("freezes when the changes move on, and opens the newer audit's changes on request", async () => {
    const person = await Person.open({ visibility_state: visibilityState(proposal()) });
    await person.button("Decline", person.row("c1")).click();

    // Another window decided one change: same audit, another digest.
    await person.set("visibility_state", visibilityState(proposal({ digest: "digest-2", pending: 2 })));
    await person.emitChanged();
    await person.sheet().getByText("These changes moved on", { exact: true }).waitFor();
    expect(await person.submit().isDisabled()).toBe(true);
    expect(await person.button("Undo", person.row("c1")).count()).toBe(0);
    expect(await person.button("Accept", person.row("c2")).isDisabled()).toBe(true);

    // Then a newer audit stored its own proposal.
    const newer = proposal({ snapshotId: NEWER, digest: "digest-3", pending: 1, git: true, branch: "main", changes: [change("n1", "pricing.html")] });
    await person.set("visibility_state", visibilityState(newer, proposal({ state: "superseded", digest: "digest-4", pending: 0 })));
    await person.emitChanged();
    await person.sheet().getByText("A newer audit replaced these changes").waitFor();
    await person.button("Review the newer changes").click();
    await person.sheet().locator(`[data-snapshot="${NEWER}"][data-review-state="open"]`).waitFor();
    expect(await person.sheet().locator("[data-review-destination]").textContent()).toContain("Your current branch (main)");

    await person.button("Accept", person.row("n1")).click();
    await person.set("visibility_apply", { kind: "commit", accepted: ["n1"], branch: "pellora/visibility-20260302" });
    await person.submit().click();
    await expect.poll(() => person.notice().textContent()).toBe("Committed 1 change to pellora/visibility-20260302Copy branch name");
    await person.button("Copy branch name").click();
    await expect.poll(() => person.notice().textContent()).toBe("Branch name copied");
    expect(await person.page.evaluate(() => navigator.clipboard.readText())).toBe("pellora/visibility-20260302");
    await person.close();
  });
});
