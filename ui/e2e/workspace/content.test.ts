// The Content section in browser mode against a development backend of this
// file's own: a new post through the type chooser and its retry identity, a
// save over a version saved elsewhere only after comparing, and the item's
// labels, archive, restore and delete; a refused type locking the type bar
// and the label filter; restoring an earlier version and the check sheet;
// more files dropped than a post holds, whose publication copies upload when
// the post is saved; going through the pages of a long list.
import { beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { callBackend } from "../support/backend";
import { inputUnlocked, showIn } from "../support/browser";
import { clippedTexts, scrollsSideways } from "../support/fit";
import { fileWorld, newAccount, signedInPage } from "../support/world";

const world = fileWorld();
let email = "";
let token = "";

const call = (method: string, path: string, body?: unknown, bearer = token) => callBackend(world.api, method, path, body, bearer);
const control = (path: string, body: unknown) => call("POST", `/__control/${path}`, body, "");
type Logged = { method: string; path: string; body?: string };
const sent = async (method: string, path: string) =>
  ((await call("GET", "/__control/requests", undefined, "")).body as Logged[])
    .filter((r) => r.method === method && r.path === path)
    .map((r) => JSON.parse(r.body ?? "{}") as Record<string, unknown>);

beforeEach(async () => {
  ({ email, token } = await newAccount(world.api, "c"));
});

class Person {
  constructor(readonly page: Page) {}
  static async open(projectName: string, signedIn?: Page) {
    const page = signedIn ?? (await signedInPage(world, email));
    await page.locator("#project-nav").getByRole("button", { name: projectName }).click();
    await page.locator("#project-nav").getByRole("button", { name: "Content", exact: true }).click();
    await page.locator("#content-heading").waitFor();
    return new Person(page);
  }
  panel = (title: string) => this.page.locator(`.stack-sheet-panel[aria-label="${title}"]`);
  notice = () => this.page.getByTestId("workspace-notice");
  settle = () => inputUnlocked(this.page);
  // Sheets that just closed take no input for a moment.
  openPost = async (title: string) => {
    await this.settle();
    await this.page.getByRole("button", { name: `Open ${title}`, exact: true }).click();
    await this.settle();
  };
  // Opens a draft's editor; answers the editor's sheet.
  editPost = async (title: string) => {
    await this.openPost(title);
    await this.panel("Draft").getByRole("button", { name: "Edit", exact: true }).click();
    return this.panel("Edit post");
  };
  close = () => this.page.context().close();
}

const projectNamed = async (name: string) => (await call("POST", "/projects", { name })).body as { id: string; name: string };
const newPost = async (projectId: string, internalTitle: string, body = "Hello") =>
  (await call("POST", `/projects/${projectId}/content`, { internalTitle, contentType: "post", variants: { shared: { body, media: [] } }, mutationId: crypto.randomUUID() })).body as {
    id: string;
    version: number;
  };

describe("content", () => {
  it("a new post through the type chooser saves with a retry identity that a retry resends and an edit replaces", async () => {
    const project = await projectNamed("Acme");
    const path = `/projects/${project.id}/content`;
    // The first save is stored, but its answer is lost.
    await control("lose-answer", { method: "POST", path });
    const person = await Person.open(project.name);
    await person.page.getByRole("button", { name: "Add content", exact: true }).first().click();
    const editor = person.panel("New post");
    await editor.getByRole("radio", { name: /^Post/ }).click();
    await editor.getByLabel("Caption", { exact: true }).fill("Launch day is here");
    await editor.getByRole("button", { name: "Save draft", exact: true }).click();
    await editor.getByText("Could not save or load from the server.", { exact: false }).waitFor();

    await editor.getByRole("button", { name: "Save draft", exact: true }).click();
    await person.notice().getByText("Saved “Launch day is here”.").waitFor();
    const posts = await sent("POST", path);
    expect(posts).toHaveLength(2);
    expect(posts[0]!.mutationId).toEqual(expect.any(String));
    expect(posts[1]!.mutationId).toBe(posts[0]!.mutationId);
    expect(posts[0]).toMatchObject({ internalTitle: "Launch day is here", contentType: "post", variants: { shared: { body: "Launch day is here", media: [] } } });
    const listed = (await call("GET", `${path}?status=all`)).body.items as { id: string }[];
    expect(listed).toHaveLength(1);

    await person.openPost("Launch day is here");
    await person.panel("Draft").getByRole("button", { name: "Edit", exact: true }).click();
    const edit = person.panel("Edit post");
    await edit.getByLabel("Caption", { exact: true }).fill("Launch day moved");
    await edit.getByRole("button", { name: "Save changes", exact: true }).click();
    await person.notice().getByText("Saved", { exact: false }).waitFor();
    const [put] = await sent("PUT", `/content/${listed[0]!.id}`);
    expect(put).toMatchObject({ version: 1, variants: { shared: { body: "Launch day moved" } } });
    expect(put!.mutationId).not.toBe(posts[0]!.mutationId);
    expect(put).not.toHaveProperty("labels");
    await person.close();
  });

  it("a save over a version saved elsewhere waits until the person compared, then replaces that version", async () => {
    const project = await projectNamed("Stale");
    const post = await newPost(project.id, "Spring sale");
    const person = await Person.open(project.name);
    const edit = await person.editPost("Spring sale");
    await edit.getByLabel("Caption", { exact: true }).fill("Mine");
    // Meanwhile the post is saved somewhere else.
    await call("PUT", `/content/${post.id}`, { internalTitle: "Spring sale", contentType: "post", variants: { shared: { body: "Theirs", media: [] } }, version: 1, mutationId: crypto.randomUUID() });

    const save = edit.getByRole("button", { name: "Save changes", exact: true });
    await save.click();
    const comparison = edit.getByRole("region", { name: "Latest saved comparison" });
    await comparison.getByText("Saved elsewhere · version 2").waitFor();
    await comparison.getByText("Theirs", { exact: false }).waitFor();
    expect(await save.isDisabled()).toBe(true);
    expect(await edit.getByLabel("Caption", { exact: true }).inputValue()).toBe("Mine");

    await comparison.getByRole("button", { name: "I compared — let me save" }).click();
    await edit.getByText("Compared. Choose Save to replace the other version.").waitFor();
    expect(await save.isDisabled()).toBe(false);
    await save.click();
    await person.notice().getByText("Saved “Spring sale”.").waitFor();
    const puts = await sent("PUT", `/content/${post.id}`);
    expect(puts.at(-1)).toMatchObject({ version: 2, variants: { shared: { body: "Mine" } } });
    expect(puts.at(-1)!.mutationId).not.toBe(puts.at(-2)!.mutationId);
    expect((await call("GET", `/content/${post.id}`)).body).toMatchObject({ version: 3, currentRevision: { variants: { shared: { body: "Mine" } } } });
    await person.close();
  });

  it("a save answered with a 200 without a body keeps the editor and the caption and says the save didn’t go through", async () => {
    const project = await projectNamed("Quiet");
    const post = await newPost(project.id, "Autumn sale");
    const person = await Person.open(project.name);
    const edit = await person.editPost("Autumn sale");
    await edit.getByLabel("Caption", { exact: true }).fill("Mine");
    await control("script", { method: "PUT", path: `/content/${post.id}`, status: 200 });

    await edit.getByRole("button", { name: "Save changes", exact: true }).click();
    await edit.getByText("The save didn’t go through: Pellora sent an answer this app can’t read. Your entries are retained; try again.").waitFor();
    expect(await edit.getByLabel("Caption", { exact: true }).inputValue()).toBe("Mine");
    expect(await person.notice().count()).toBe(0);
    expect((await call("GET", `/content/${post.id}`)).body).toMatchObject({ version: 1, currentRevision: { variants: { shared: { body: "Hello" } } } });
    await person.close();
  });

  it("says a post saved without a type or media got Post for having none, not from its media, in English and Vietnamese", async () => {
    const project = await projectNamed("Typeless");
    await call("POST", `/projects/${project.id}/content`, { internalTitle: "Plain words", variants: { shared: { body: "Hello", media: [] } }, mutationId: crypto.randomUUID() });
    const person = await Person.open(project.name);
    await person.openPost("Plain words");
    const detail = person.page.locator(".stack-sheet-panel").last();
    for (const [language, words] of [
      ["en", "No type was chosen for this post. It has no photos or videos, so we chose Post."],
      ["vi", "Bài này chưa được chọn loại. Bài không có ảnh hay video nào, nên chúng tôi đã chọn Bài đăng."],
    ] as const) {
      await showIn(person.page, language);
      await detail.getByText(words, { exact: true }).waitFor();
      expect(await detail.getByText(/from its media|theo nội dung đa phương tiện/).count(), language).toBe(0);
    }
    await person.close();
  });

  it("labels, archive, restore and delete from the post's sheets", async () => {
    const project = await projectNamed("Life");
    const post = await newPost(project.id, "Autumn");
    // Another active post keeps the toolbar: the first-use state has none.
    await newPost(project.id, "Winter");
    const person = await Person.open(project.name);
    await person.openPost("Autumn");
    const detail = person.panel("Draft");
    await detail.getByLabel("Add a label").fill("launch week");
    await detail.getByRole("button", { name: "Add", exact: true }).click();
    await detail.getByText("A label can’t have spaces.", { exact: false }).waitFor();
    await detail.getByLabel("Add a label").fill("Series:AI-News");
    await detail.getByLabel("Add a label").press("Enter");
    await detail.getByRole("button", { name: "Remove label series:ai-news" }).waitFor();
    expect((await call("GET", `/content/${post.id}`)).body.labels).toEqual(["series:ai-news"]);

    await detail.getByRole("button", { name: "Archive", exact: true }).click();
    const archive = person.panel("Archive content");
    await archive.getByText("Archive “Autumn”?").waitFor();
    await archive.getByRole("button", { name: "Archive", exact: true }).click();
    await person.notice().getByText("Archived “Autumn”. History is preserved.").waitFor();
    expect((await call("GET", `/content/${post.id}`)).body.archivedAt).not.toBeNull();
    await person.page.getByRole("button", { name: "Open Autumn", exact: true }).waitFor({ state: "detached" });

    await person.settle();
    await person.page.getByRole("combobox", { name: "Status: Active" }).click();
    await person.page.getByRole("option", { name: "Archived", exact: true }).click();
    await person.openPost("Autumn");
    await detail.getByRole("button", { name: "Restore", exact: true }).click();
    await person.panel("Restore content").getByRole("button", { name: "Restore", exact: true }).click();
    await person.notice().getByText("Restored “Autumn”. Nothing was published or resumed.").waitFor();
    expect((await call("GET", `/content/${post.id}`)).body.archivedAt).toBeNull();

    // A blocker refuses the delete until it is gone.
    await control("content/impact", { contentId: post.id, blockers: [{ code: "publication_active", message: "A publication of this post is still running." }] });
    await person.settle();
    await person.page.getByRole("combobox", { name: "Status: Archived" }).click();
    await person.page.getByRole("option", { name: "Active", exact: true }).click();
    await person.openPost("Autumn");
    await detail.getByRole("button", { name: "Delete", exact: true }).click();
    const del = person.panel("Delete content");
    await del.getByText("A publication of this post is still running.").waitFor();
    expect(await del.getByRole("button", { name: "Delete content", exact: true }).isDisabled()).toBe(true);
    await control("content/impact", { contentId: post.id, blockers: [] });
    await del.getByRole("button", { name: "Cancel", exact: true }).click();
    await person.settle();
    await detail.getByRole("button", { name: "Delete", exact: true }).click();
    await del.getByText("Delete “Autumn” permanently?").waitFor();
    await del.getByRole("button", { name: "Delete content", exact: true }).click();
    await person.notice().getByText("Deleted “Autumn”. Media files were not deleted.").waitFor();
    expect((await call("GET", `/content/${post.id}`)).status).toBe(404);
    await person.close();
  });

  it("a type the backend refuses locks the type bar; the label filter lists only the posts with that label", async () => {
    const project = await projectNamed("Types");
    const post = await newPost(project.id, "Launch teaser");
    await newPost(project.id, "Plain note");
    await call("POST", `/content/${post.id}/labels`, { add: ["launch"] });
    const person = await Person.open(project.name);

    await person.page.getByRole("combobox", { name: /^Labels:/ }).click();
    await person.page.getByRole("option", { name: "launch · 1" }).click();
    await person.page.getByRole("list", { name: "Label filter" }).getByText("launch").waitFor();
    await person.page.getByRole("button", { name: "Open Plain note", exact: true }).waitFor({ state: "detached" });
    await person.page.getByRole("button", { name: "Open Launch teaser", exact: true }).waitFor();

    await person.openPost("Launch teaser");
    await person.panel("Draft").getByRole("button", { name: "Edit", exact: true }).click();
    const edit = person.panel("Edit post");
    // The editor reads the impact once as it opens; only after that answer
    // is the post published meanwhile and the type refused by the backend.
    await edit.locator('[data-type-lock="open"]').waitFor();
    await control("content/impact", { contentId: post.id, historyJobs: 1 });
    await edit.getByRole("button", { name: "Change type", exact: true }).first().click();
    const sheet = person.panel("Change type");
    await sheet.getByRole("radio", { name: /^Short video/ }).click();
    await sheet.getByText("The channels ticked for you stay the same.").waitFor();
    await sheet.getByRole("button", { name: "Change to Short video", exact: true }).click();
    await edit.getByRole("button", { name: "Save changes", exact: true }).click();
    await edit.getByText("This was already published, so its type can’t change.", { exact: false }).first().waitFor();
    await edit.getByText("Fixed: this post was already sent to a channel. Duplicate the post to use another type.").waitFor();
    expect(await edit.getByRole("button", { name: "Change type", exact: true }).first().isDisabled()).toBe(true);
    const [put] = await sent("PUT", `/content/${post.id}`);
    expect(put).toMatchObject({ contentType: "short_video" });
    expect((await call("GET", `/content/${post.id}`)).body).toMatchObject({ version: 2, contentType: "post" });
    await person.close();
  });

  it("the label filter offers a retry after a failed load, names what it holds, and takes a chosen label out again", async () => {
    const project = await projectNamed("Labelled");
    const launch = await newPost(project.id, "Launch teaser");
    const news = await newPost(project.id, "AI news");
    await call("POST", `/content/${launch.id}/labels`, { add: ["launch", "series:ai-news"] });
    await call("POST", `/content/${news.id}/labels`, { add: ["series:ai-news"] });
    const page = await signedInPage(world, email);
    // The project's labels don't load until the route is let go.
    const labelsRoute = /\/content\/labels\?/;
    await page.route(labelsRoute, (route) => route.fulfill({ status: 503, contentType: "application/json", body: '{"error":"unavailable"}' }));
    const person = await Person.open(project.name, page);
    const filter = (name: string) => person.page.getByRole("combobox", { name: `Labels: ${name}`, exact: true });
    const choose = async (held: string, option: string) => {
      await filter(held).click();
      await person.page.getByRole("option", { name: option, exact: true }).click();
    };
    const shown = (title: string) => person.page.getByRole("button", { name: `Open ${title}`, exact: true });

    await filter("Didn’t load").waitFor();
    await page.unroute(labelsRoute);
    await person.page.getByRole("button", { name: "Retry labels", exact: true }).click();
    await filter("Any").waitFor();
    expect(await person.page.getByRole("button", { name: "Retry labels", exact: true }).count()).toBe(0);

    await choose("Any", "launch · 1");
    expect(await filter("launch").textContent()).toContain("launch");
    await shown("AI news").waitFor({ state: "detached" });
    await choose("launch", "series:ai-news · 2");
    expect(await filter("launch, series:ai-news").textContent()).toContain("2");
    await filter("launch, series:ai-news").click();
    expect(await person.page.getByRole("option", { name: "launch", exact: true }).getAttribute("aria-selected")).toBe("true");
    await person.page.getByRole("option", { name: "launch", exact: true }).click();
    await filter("series:ai-news").waitFor();
    await shown("AI news").waitFor();
    await shown("Launch teaser").waitFor();
    await person.close();
  });

  it("27 posts go 25 to a page: forward, back, and a new search starts again at the first page", async () => {
    const project = await projectNamed("Pages");
    for (let n = 1; n <= 27; n++) await newPost(project.id, `Note ${String(n).padStart(2, "0")}`);
    const person = await Person.open(project.name);
    const pages = person.page.getByRole("navigation", { name: "Content pages" });
    const shown = (count: number) => person.page.getByText(`${count} on this page`, { exact: true }).waitFor();

    await shown(25);
    await pages.getByRole("button", { name: "Next page", exact: true }).click();
    await shown(2);
    expect(await pages.innerText()).toMatch(/^Page 2/);
    await pages.getByRole("button", { name: "Previous page", exact: true }).click();
    await shown(25);
    await pages.getByRole("button", { name: "Next page", exact: true }).click();
    await shown(2);
    await person.page.getByLabel("Search titles", { exact: true }).fill("Note");
    await shown(25);
    expect(await pages.innerText()).toMatch(/^Page 1/);
    await person.close();
  });

  it("pages a long history with Older versions and Newer versions, in English and Vietnamese", async () => {
    const project = await projectNamed("Long history");
    const post = await newPost(project.id, "Spring", "Words 1");
    for (let version = 1; version <= 26; version += 1)
      await call("PUT", `/content/${post.id}`, { internalTitle: "Spring", contentType: "post", variants: { shared: { body: `Words ${version + 1}`, media: [] } }, version, mutationId: crypto.randomUUID() });
    const person = await Person.open(project.name, await signedInPage(world, email, { width: 1200, height: 800 }));
    await person.openPost("Spring");
    await person.panel("Draft").getByRole("button", { name: "See or restore an earlier version of this post" }).click();
    const versions = person.panel("Earlier versions");
    const pager = versions.getByRole("navigation", { name: "Version pages" });
    await pager.waitFor();
    await pager.getByRole("button", { name: "Older versions", exact: true }).click();
    await versions.getByRole("button", { name: "View version 1", exact: true }).waitFor();
    const stack = person.page.locator(".stack-sheet-panel").last();
    for (const [language, older, newer] of [["en", "Older versions", "Newer versions"], ["vi", "Phiên bản cũ hơn", "Phiên bản mới hơn"]] as const) {
      await showIn(person.page, language);
      const buttons = stack.getByRole("navigation").getByRole("button");
      await expect.poll(() => buttons.evaluateAll((all) => all.map((b) => [b.getAttribute("aria-label"), (b as HTMLButtonElement).disabled])), { message: language }).toEqual([
        [newer, false],
        [older, true],
      ]);
      // Each row's button says its whole name, inside the sheet.
      expect(await clippedTexts(stack.locator("tbody")), language).toEqual([]);
      expect(await scrollsSideways(stack.locator('[data-table-id="content.history"]')), language).toBe(false);
    }
    await person.close();
  });

  it("an earlier version restored through the editor, and a copy marked as checked", async () => {
    const project = await projectNamed("History");
    const post = await newPost(project.id, "Spring", "First words");
    await call("PUT", `/content/${post.id}`, { internalTitle: "Spring", contentType: "post", variants: { shared: { body: "Second words", media: [] } }, version: 1, mutationId: crypto.randomUUID() });
    const person = await Person.open(project.name);
    await person.openPost("Spring");
    const detail = person.panel("Draft");
    await detail.getByRole("button", { name: "See or restore an earlier version of this post" }).click();
    const versions = person.panel("Earlier versions");
    await versions.getByRole("button", { name: "View version 1", exact: true }).click();
    await versions.getByText("First words").waitFor();
    await versions.getByRole("button", { name: "Restore this version", exact: true }).click();
    const restore = person.panel("Restore a version");
    expect(await restore.getByLabel("Caption", { exact: true }).inputValue()).toBe("First words");
    await restore.getByRole("button", { name: "Save changes", exact: true }).click();
    await person.notice().getByText("Saved “Spring”.").waitFor();
    expect((await call("GET", `/content/${post.id}`)).body).toMatchObject({ version: 3, currentRevision: { number: 3, variants: { shared: { body: "First words" } } } });

    await versions.getByRole("button", { name: "Close panel", exact: true }).click();
    await person.settle();
    await detail.getByText("v3").waitFor();
    await detail.getByRole("button", { name: /^Check this post/ }).click();
    const check = person.panel("Check this post");
    await check.getByText("The copy and media are ready.", { exact: false }).waitFor();
    const mark = check.getByRole("button", { name: "Mark as checked", exact: true });
    expect(await mark.isDisabled()).toBe(true);
    await check.getByRole("checkbox", { name: "I checked the All channels copy and its media." }).click();
    await mark.click();
    await check.getByRole("button", { name: "Checked", exact: true }).waitFor();
    await check.getByText(/^Checked .+\.$/).waitFor();
    const reviews = (await call("GET", `/content/${post.id}`)).body.reviews as { variantKey: string }[];
    expect(reviews.map((r) => r.variantKey)).toEqual(["shared"]);
    await person.close();
  });

  it("12 files dropped on the zone: 10 are registered and attached, the other 2 counted as not added", async () => {
    const project = await projectNamed("Drop");
    const person = await Person.open(project.name);
    await person.page.getByRole("button", { name: "Add content", exact: true }).first().click();
    const editor = person.panel("New post");
    await editor.getByRole("radio", { name: /^Post/ }).click();
    const zone = editor.getByTestId("media-drop-zone");
    const files = await person.page.evaluateHandle(() => {
      const transfer = new DataTransfer();
      for (let i = 0; i < 12; i += 1) {
        const bytes = new Uint8Array(64);
        bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
        bytes[20] = i;
        transfer.items.add(new File([bytes], `photo ${i}.png`, { type: "image/png" }));
      }
      return transfer;
    });
    await zone.dispatchEvent("dragenter", { dataTransfer: files });
    await zone.dispatchEvent("drop", { dataTransfer: files });
    await editor.getByText("A post holds at most 10 files, so 2 weren’t added.").waitFor();
    const list = editor.getByRole("list", { name: "Media in posting order" });
    await editor.getByText("Media · 10/10").waitFor();
    expect(await list.getByRole("listitem").count()).toBe(10);
    await list.getByText("photo 9.png").waitFor();
    expect(await editor.getByText("photo 10.png").count()).toBe(0);
    const registered = await sent("POST", `/projects/${project.id}/media`);
    expect(registered.map((r) => r.originalName)).toEqual(Array.from({ length: 10 }, (_, i) => `photo ${i}.png`));
    await editor.getByText("This post has 10 files, the most it can hold.").waitFor();

    await editor.getByRole("button", { name: "Save draft", exact: true }).click();
    await person.notice().getByText("Saved “photo 0”.").waitFor();
    const [post] = await sent("POST", `/projects/${project.id}/content`);
    const media = (post!.variants as { shared: { media: { mediaId: string }[] } }).shared.media;
    expect(media).toHaveLength(10);
    // The save uploads each file's publication copy, whose bytes the backend
    // checks; the copies go one after another, which takes a while for ten.
    await expect
      .poll(async () => (await Promise.all(media.map(async (m) => (await call("GET", `/media/${m.mediaId}`)).body.state))).filter((s) => s === "accessible").length, { timeout: 60_000 })
      .toBe(10);
    await person.close();
  });
});
