// The session panel's "Save to project" and studio tab in a real browser
// (gallery.html#session-panel), signed in to a development backend of this
// file's own, against a stand-in for the native bridge: it hands out the
// view's bytes, answers session_get from a session the test changes, records
// saves and emits the panel's and the studio's events.
import type { ChildProcess } from "node:child_process";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { baseUrl, followInputLock, launch } from "../support/browser";
import { callBackend, ownBackend } from "../support/backend";

const PASSWORD = "correct horse battery";
let backend: ChildProcess;
let api = "";
let browser: Browser;
let token = "";
let signIn: Record<string, unknown> = {};
let projectId = "";

beforeAll(async () => {
  ({ child: backend, url: api } = await ownBackend());
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
  backend?.kill("SIGTERM");
});

const call = (method: string, path: string, body?: unknown) => callBackend(api, method, path, body, token);

beforeEach(async () => {
  const email = `p${Math.random().toString(36).slice(2, 10)}@example.test`;
  await callBackend(api, "POST", "/__control/auth/users", { email, password: PASSWORD });
  const answer = (await callBackend(api, "POST", "/auth/native/password", { email, password: PASSWORD })).body;
  token = answer.accessToken;
  signIn = { accessToken: answer.accessToken, refreshToken: answer.refreshToken, expiresAt: Date.now() + 3_600_000, user: answer.user };
  projectId = (await call("POST", "/projects", { name: "Acme Tea" })).body.id;
});

// A PNG's signature and bytes of our own: what the app would hand over.
const pngBytes = (fill: number) => [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...Array.from({ length: 300 }, () => fill)];
const PIXEL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

function snapshot() {
  return {
    id: "s1",
    name: "Monday",
    projectId,
    projectName: "Acme Tea",
    dir: "/s1",
    origin: "",
    viewBase: "",
    createdAt: 1,
    lastActiveAt: 1,
    agents: [{ id: "a1", kind: "claude", name: "Claude" }],
    views: [
      { id: "page", kind: "page", name: "launch page", title: "Launch page", file: "views/launch.html", url: "about:blank", agentId: "a1", updatedAt: 100 },
      {
        id: "covers",
        kind: "images",
        name: "covers",
        agentId: "a1",
        updatedAt: 200,
        job: {
          state: "done",
          prompt: "A teapot",
          shape: "1:1",
          providerName: "OpenAI",
          model: "gpt-image-1",
          items: [
            { state: "done", file: "work/images/covers-1.png", url: PIXEL, savedAssetId: null },
            { state: "done", file: "work/images/covers-2.png", url: PIXEL, savedAssetId: null },
          ],
        },
      },
      { id: "anim", kind: "image", name: "anim", file: "views/anim.gif", url: PIXEL, agentId: "a1", updatedAt: 300 },
    ],
    saved: [],
    resumable: [],
    agentAuth: true,
  };
}

interface Seed {
  api: string;
  signIn: Record<string, unknown>;
  session: ReturnType<typeof snapshot>;
  bytes: Record<string, number[]>;
}
type Call = { name: string; args: Record<string, unknown> };
interface BridgeState {
  calls: Call[];
  session: ReturnType<typeof snapshot>;
  fixed: Record<string, unknown>;
  failNext: Record<string, unknown>;
  listeners: Record<string, ((message: { event: string; payload: unknown }) => void)[]>;
}

// Installed before the page's scripts.
function panelBridge(seed: Seed) {
  const held = window as unknown as Record<string, unknown>;
  const state: BridgeState = { calls: [], session: seed.session, fixed: {}, failNext: {}, listeners: {} };
  held.__bridge = state;
  held.__panelDemo = { signIn: seed.signIn, session: structuredClone(seed.session) };
  const emit = (event: string, payload: unknown) => (state.listeners[event] ?? []).forEach((handler) => handler({ event, payload }));
  const bytes = (key: string) => new Uint8Array(seed.bytes[key] ?? []).buffer;
  held.__emit = emit;
  held.__PELLORA_IPC__ = {
    async invoke(name: string, args: Record<string, unknown> = {}) {
      state.calls.push({ name, args: structuredClone(args) });
      await new Promise((resolve) => setTimeout(resolve, 10));
      if (name in state.failNext) {
        const failure = state.failNext[name];
        delete state.failNext[name];
        throw failure;
      }
      if (name in state.fixed) return structuredClone(state.fixed[name]);
      switch (name) {
        case "app_config":
          return { apiBase: seed.api, updates: false };
        case "plugin:store|get":
          return args.path === "session.json" && args.key === "session" ? { exists: true, value: seed.signIn } : { exists: false, value: null };
        case "plugin:store|entries":
          return [];
        case "session_get":
          return structuredClone(state.session);
        case "view_export":
          return bytes(`export:${args.viewport}`);
        case "view_file":
          return bytes(`file:${args.viewId}:${args.item}`);
        case "view_saved": {
          const view = state.session.views.find((v) => v.id === args.viewId)!;
          const { sessionId: _s, userId: _u, ...item } = args;
          state.session.saved.push(item as never);
          emit("session://panel", { sessionId: "s1", view, reason: "saved", saved: state.session.saved });
          return { view, saved: state.session.saved };
        }
      }
      return null;
    },
    listen(event: string, handler: (message: { event: string; payload: unknown }) => void) {
      (state.listeners[event] ??= []).push(handler);
      const stop = () => (state.listeners[event] = (state.listeners[event] ?? []).filter((h) => h !== handler));
      return Object.assign(stop, { ready: Promise.resolve() });
    },
  };
}

class Person {
  constructor(readonly page: Page) {}
  static async open(bytes: Record<string, number[]>) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 1000 } });
    await context.addInitScript(panelBridge, { api, signIn, session: snapshot(), bytes } satisfies Seed);
    const page = await context.newPage();
    await followInputLock(page);
    await page.goto(baseUrl() + "/gallery.html#session-panel");
    await page.locator("[data-session-panel]").waitFor();
    return new Person(page);
  }
  panel = () => this.page.locator("[data-demo-panel]");
  sheet = () => this.page.locator('.stack-sheet-panel[aria-label="Save to project"]');
  button = (name: string, scope = this.page.locator("body")) => scope.getByRole("button", { name, exact: true });
  tab = (id: string) => this.page.locator(`[data-view-tab="${id}"]`);
  // Sheets take no input while they move and for 280 ms after.
  settle = () => this.page.waitForTimeout(320);
  async openSave(scope = this.panel()) {
    await this.button("Save to project", scope).click();
    await this.sheet().waitFor();
    await this.settle();
    return this.sheet();
  }
  bridge = <T>(work: (state: BridgeState) => T) => this.page.evaluate(`(${work.toString()})(window.__bridge)`) as Promise<T>;
  calls = async (name: string) => (await this.bridge((state) => state.calls)).filter((c) => c.name === name).map((c) => c.args);
  emit = (event: string, payload: unknown) => this.page.evaluate(([e, p]) => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit(e as string, p), [event, payload] as const);
  close = () => this.page.context().close();
}

const assets = async () => (await call("GET", `/projects/${projectId}/assets?status=all`)).body.items as { id: string; name: string; sessionId?: string; state: string }[];
const fileOf = async (id: string) => {
  const response = await fetch(`${api}/media/${id}/file`, { headers: { Authorization: `Bearer ${token}` } });
  return [...new Uint8Array(await response.arrayBuffer())];
};

describe("session panel: save to project", () => {
  it("saves a page's picture at the shown viewport as an asset, fetched again once the page changed, uploaded once across a retry", async () => {
    const mobile = pngBytes(3);
    const person = await Person.open({ "export:mobile": mobile, "export:desktop": pngBytes(4) });
    await person.tab("page").click();
    await person.panel().getByRole("button", { name: "9:16", exact: true }).click();
    await person.bridge((state) => (state.failNext.view_saved = { code: "io", message: "The session record couldn’t be written." }));
    const sheet = await person.openSave();
    await expect.poll(() => sheet.locator("[data-save-preview] figcaption").textContent()).toBe("launchpage.png · 1080×1920");
    expect(await sheet.getByRole("radio", { checked: true }).textContent()).toBe("An asset");
    expect(await sheet.locator("#save-title").inputValue()).toBe("Launch page");

    await person.button("Save to Acme Tea", sheet).click();
    await sheet.getByText("The session record couldn’t be written.").waitFor();
    // The page changed meanwhile: it is photographed again; its picture is the same file.
    await person.bridge((state) => (state.session.views[0]!.updatedAt = 150));
    await person.button("Save to Acme Tea", sheet).click();
    await sheet.waitFor({ state: "detached" });

    expect(await person.page.locator("[data-demo-notice]").textContent()).toBe("Saved · “Launch page” is in Assets");
    await person.panel().getByText("Saved to Acme Tea").waitFor();
    expect(await person.calls("view_export")).toEqual([
      { sessionId: "s1", viewId: "page", viewport: "mobile" },
      { sessionId: "s1", viewId: "page", viewport: "mobile" },
    ]);
    const listed = await assets();
    expect(listed).toHaveLength(1);
    expect(listed[0]).toMatchObject({ name: "Launch page", sessionId: "s1", state: "accessible" });
    expect(await fileOf(listed[0]!.id)).toEqual(mobile);
    const saves = await person.calls("view_saved");
    expect(saves).toHaveLength(2);
    expect(saves[1]).toEqual({ sessionId: "s1", userId: (signIn.user as { id: string }).id, viewId: "page", assetId: listed[0]!.id, title: "Launch page", version: 150, contentId: null, item: null });
    const uploads = ((await callBackend(api, "GET", "/__control/requests")).body as { method: string; path: string }[]).filter(
      (r) => r.method === "PUT" && r.path === `/media/${listed[0]!.id}/file`,
    );
    expect(uploads).toHaveLength(1);
    await person.close();
  });

  it("saves one image of a job as a draft in Content with its caption, keeping the fetched image when only the job changed", async () => {
    const second = pngBytes(9);
    const person = await Person.open({ "file:covers:1": second });
    await person.tab("covers").click();
    await person.panel().locator("[data-image-choice]").nth(1).click();
    const sheet = await person.openSave(person.page.locator("[data-images-view]"));
    await sheet.locator("[data-save-preview]").waitFor();
    expect(await sheet.getByRole("radio", { checked: true }).textContent()).toBe("A draft in Content");
    await sheet.locator("#save-title").fill("Teapot cover");
    await sheet.locator("#save-caption").fill("Our new cover.");
    await person.bridge((state) => (state.session.views[1]!.updatedAt = 250));
    await person.button("Save to Acme Tea", sheet).click();
    await sheet.waitFor({ state: "detached" });

    expect(await person.calls("view_file")).toEqual([{ sessionId: "s1", viewId: "covers", item: 1 }]);
    const [asset] = await assets();
    expect(asset).toMatchObject({ name: "Teapot cover", sessionId: "s1" });
    expect(await fileOf(asset!.id)).toEqual(second);
    const content = (await call("GET", `/projects/${projectId}/content`)).body.items as { id: string }[];
    expect(content).toHaveLength(1);
    const draft = (await call("GET", `/content/${content[0]!.id}`)).body;
    expect(draft.currentRevision.internalTitle).toBe("Teapot cover");
    expect(draft.currentRevision.variants.shared).toMatchObject({ body: "Our new cover.", media: [{ mediaId: asset!.id }] });
    expect((await person.calls("view_saved"))[0]).toMatchObject({ viewId: "covers", assetId: asset!.id, version: 250, contentId: content[0]!.id, item: 1 });
    await person.close();
  });

  it("refuses a file the project doesn't take before reading it, deletes the upload of a save given up, and a view removed while its sheet is open uploads nothing", async () => {
    const person = await Person.open({ "export:desktop": pngBytes(5) });
    await person.tab("anim").click();
    let sheet = await person.openSave();
    await sheet.getByText("The project takes PNG, JPEG and WebP images and MP4 and WebM videos, not GIF files. Ask the agent for one of those and save that.").waitFor();
    expect(await person.button("Save to Acme Tea", sheet).count()).toBe(0);
    expect(await person.calls("view_file")).toEqual([]);
    await person.button("Cancel", sheet).click();
    await sheet.waitFor({ state: "detached" });

    // A save given up after its upload: the asset goes again.
    await person.tab("page").click();
    await person.bridge((state) => (state.failNext.view_saved = { code: "io", message: "The session record couldn’t be written." }));
    sheet = await person.openSave();
    await person.button("Save to Acme Tea", sheet).click();
    await sheet.getByText("The session record couldn’t be written.").waitFor();
    expect(await assets()).toHaveLength(1);
    await person.button("Cancel", sheet).click();
    await sheet.waitFor({ state: "detached" });
    await expect.poll(assets).toEqual([]);

    sheet = await person.openSave();
    await sheet.locator("[data-save-preview]").waitFor();
    await person.bridge((state) => (state.session.views = state.session.views.filter((v) => v.id !== "page")));
    await person.button("Save to Acme Tea", sheet).click();
    await sheet.getByText("This view is no longer in the session.").waitFor();
    expect(await assets()).toEqual([]);
    expect(await person.calls("view_saved")).toHaveLength(1);
    await person.close();
  });
});

describe("session panel: studio tab", () => {
  it("follows the studio from its status and events, opens it when it can and closes it", async () => {
    const person = await Person.open({});
    await person.bridge((state) => (state.fixed.session_studio_status = { state: "off", installed: false, project: true }));
    await person.page.locator("[data-studio-tab-button]").click();
    const tab = person.page.locator("[data-studio-tab]");
    await tab.getByText("Reelcraft isn’t installed. Ask an agent in this session to set it up.").waitFor();
    expect(await person.button("Open Studio", tab).isDisabled()).toBe(true);

    // Installed meanwhile: seen when the window gets the focus back.
    await person.bridge((state) => (state.fixed.session_studio_status = { state: "off", installed: true, project: true }));
    await person.page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await expect.poll(() => person.button("Open Studio", tab).isEnabled()).toBe(true);
    await person.bridge((state) => {
      state.fixed.session_studio_status = { state: "starting", installed: true, project: true };
      state.fixed.session_studio_open = { state: "starting" };
    });
    await person.button("Open Studio", tab).click();
    await tab.getByText("Starting Reelcraft Studio…").waitFor();

    await person.bridge((state) => (state.fixed.session_studio_status = { state: "running", url: "about:blank#studio", installed: true, project: true }));
    await person.emit("session://studio", { sessionId: "other", state: "failed", error: "not ours" });
    await person.emit("session://studio", { sessionId: "s1", state: "running", url: "about:blank#studio" });
    await expect.poll(() => person.page.locator("[data-studio-tab] iframe").getAttribute("src")).toBe("about:blank#studio");
    expect(await person.page.locator("[data-studio-tab] iframe").getAttribute("sandbox")).toBe("allow-scripts allow-forms allow-popups allow-modals allow-downloads allow-same-origin");

    await person.bridge((state) => (state.fixed.session_studio_status = { state: "exited", code: 3, at: Date.UTC(2026, 0, 2, 3, 4), installed: true, project: true }));
    await person.emit("session://studio", { sessionId: "s1", state: "exited", code: 3, at: Date.UTC(2026, 0, 2, 3, 4) });
    await person.page.getByText("Studio stopped").waitFor();
    expect(await person.page.locator("[data-studio-tab]").textContent()).toMatch(/Exit code 3 at /);

    await person.bridge((state) => (state.fixed.session_studio_status = { state: "starting", installed: true, project: true }));
    await person.button("Restart Studio").click();
    await person.page.getByText("Starting Reelcraft Studio…").waitFor();
    await person.button("Close Studio").click();
    await person.page.locator('[data-studio-state="off"]').waitFor();
    expect((await person.calls("session_studio_open")).length).toBe(2);
    expect(await person.calls("session_studio_close")).toEqual([{ sessionId: "s1" }]);
    await person.close();
  });
});
