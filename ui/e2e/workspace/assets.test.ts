// The Assets section in browser mode against a development backend of this
// file's own: importing a file (registered, uploaded, checked by the backend
// byte for byte), a lost answer that recovers without a second asset, rename,
// delete by exact name, and unlisted media that can't go while referenced.
import { createHash } from "node:crypto";
import { beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { callBackend } from "../support/backend";
import { inputUnlocked } from "../support/browser";
import { fileWorld, newAccount, signedInPage } from "../support/world";
import { lineCount, outsideTheirCard } from "../support/fit";

const world = fileWorld();
let email = "";
let token = "";

const call = (method: string, path: string, body?: unknown, bearer = token) => callBackend(world.api, method, path, body, bearer);
const control = (path: string, body: unknown) => call("POST", `/__control/${path}`, body, "");

beforeEach(async () => {
  ({ email, token } = await newAccount(world.api, "a"));
});

// A small PNG: the signature, then bytes of our own.
const png = (fill: number) => Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(200, fill)]);
const sha256 = (bytes: Buffer) => createHash("sha256").update(bytes).digest("hex");

// The import sheet's words, for a person who reads the interface in that language.
const IMPORT_WORDS = {
  en: { open: "Add asset", verified: "Fingerprint verified.", name: "Asset name", add: "Add to Assets" },
  vi: { open: "Thêm tài nguyên", verified: "Dấu vân tay đã được xác minh.", name: "Tên tài nguyên", add: "Thêm vào Tài nguyên" },
};
type ImportWords = (typeof IMPORT_WORDS)["en"];

class Person {
  constructor(readonly page: Page) {}
  static async open(projectId: string, viewport?: { width: number; height: number }) {
    const page = await signedInPage(world, email, viewport);
    const person = new Person(page);
    await page.locator("#project-nav").getByRole("button", { name: projectId }).click();
    await page.locator("#project-nav").getByRole("button", { name: "Assets", exact: true }).click();
    await page.locator("#assets-heading").waitFor();
    return person;
  }
  button = (name: string) => this.page.getByRole("button", { name, exact: true });
  panel = (title: string) => this.page.locator(`.stack-sheet-panel[aria-label="${title}"]`);
  notice = () => this.page.getByTestId("workspace-notice");
  settle = () => inputUnlocked(this.page);
  // Chooses the file and names the asset, then adds it with one press: it is
  // registered and its file uploaded. The sheet, found by what it holds (its
  // title changes with the language), stays while the upload didn't finish.
  async importFile(name: string, bytes: Buffer, assetName: string, words: ImportWords = IMPORT_WORDS.en) {
    await this.button(words.open).first().click();
    const sheet = this.page.locator(".stack-sheet-panel").filter({ has: this.page.locator("[data-asset-import]") });
    await sheet.locator('input[type="file"]').setInputFiles({ name, mimeType: "image/png", buffer: bytes });
    await sheet.getByText(words.verified, { exact: false }).waitFor();
    await sheet.getByLabel(words.name, { exact: true }).fill(assetName);
    await sheet.getByRole("button", { name: words.add, exact: true }).click();
    return sheet;
  }
  close = () => this.page.context().close();
}

const projectNamed = async (name: string) => (await call("POST", "/projects", { name })).body as { id: string; name: string };

describe("assets", () => {
  it("imports a file with one press: registered with its fingerprint, uploaded as the very bytes, then listed as uploaded", async () => {
    const project = await projectNamed("Acme");
    const person = await Person.open(project.name);
    const bytes = png(7);
    const sheet = await person.importFile("logo.png", bytes, "Acme logo");
    await person.notice().getByText("“Acme logo” is uploaded. Nothing is published until you review a post and send it.").waitFor();
    await sheet.waitFor({ state: "detached" });

    const listed = (await call("GET", `/projects/${project.id}/assets?status=all`)).body.items;
    expect(listed).toHaveLength(1);
    expect(listed[0]).toMatchObject({ name: "Acme logo", sha256: sha256(bytes), size: bytes.length, mimeType: "image/png", state: "accessible" });
    const stored = await fetch(`${world.api}/media/${listed[0].id}/file`, { headers: { Authorization: `Bearer ${token}` } });
    expect(Buffer.from(await stored.arrayBuffer()).equals(bytes)).toBe(true);
    await person.page.getByRole("button", { name: "Open asset Acme logo" }).getByText("Uploaded").waitFor();
    await person.close();
  });

  it("an upload the backend answered without keeping the file says so and keeps the import, and uploading again finishes it, in English and Vietnamese", async () => {
    const project = await projectNamed("Kept");
    const person = await Person.open(project.name);
    const words = {
      en: { upload: "Upload original file", failed: "didn’t upload: Pellora doesn’t have its file. Your file is kept; upload it again.", done: "is uploaded. Nothing is published until you review a post and send it." },
      vi: { upload: "Tải tệp gốc lên", failed: "chưa được tải lên: Pellora không có tệp của nó. Tệp của bạn vẫn được giữ; hãy tải lên lại.", done: "đã được tải lên. Không có gì được đăng cho đến khi bạn duyệt một bài đăng và gửi nó." },
    };
    for (const [index, language] of (["en", "vi"] as const).entries()) {
      const name = `Logo ${index + 1}`;
      // The transfer is answered as done, but the backend keeps nothing.
      const transfer = /\/media\/[^/]+\/file\?/;
      await person.page.route(transfer, (route) => (route.request().method() === "PUT" ? route.fulfill({ status: 200, contentType: "application/json", body: "{}" }) : route.fallback()));
      await person.page.evaluate((lang) => window.pellora!.activateLanguage(lang), language);
      await person.page.waitForFunction((lang) => document.documentElement.lang === lang, language);
      const sheet = await person.importFile(`logo-${index}.png`, png(20 + index), name, IMPORT_WORDS[language]);
      await sheet.getByRole("alert").filter({ hasText: `“${name}” ${words[language].failed}` }).waitFor();
      expect(await person.notice().getByText(`“${name}” ${words[language].done}`).count(), language).toBe(0);
      const asset = ((await call("GET", `/projects/${project.id}/assets?status=all`)).body.items as { id: string; name: string }[]).find((a) => a.name === name)!;
      expect((await call("GET", `/assets/${asset.id}`)).body.state, language).not.toBe("accessible");
      await person.page.unroute(transfer);

      await sheet.getByRole("button", { name: words[language].upload, exact: true }).click();
      await person.notice().getByText(`“${name}” ${words[language].done}`, { exact: true }).waitFor();
      expect((await call("GET", `/assets/${asset.id}`)).body.state, language).toBe("accessible");
      await person.page.evaluate(() => window.pellora!.activateLanguage("en"));
      await person.page.waitForFunction(() => document.documentElement.lang === "en");
    }
    await person.close();
  });

  it("a registration whose answer is lost goes on with the stored asset, without a second one", async () => {
    const project = await projectNamed("Lost");
    await control("lose-answer", { method: "POST", path: `/projects/${project.id}/assets` });
    const person = await Person.open(project.name);
    await person.importFile("a.png", png(3), "Banner");
    await person.notice().getByText("“Banner” is uploaded.", { exact: false }).waitFor();
    const listed = (await call("GET", `/projects/${project.id}/assets?status=all`)).body.items;
    expect(listed.map((a: { name: string; state: string }) => [a.name, a.state])).toEqual([["Banner", "accessible"]]);
    // One registration was sent; the lost answer was made good by reading the asset back.
    const log = (await call("GET", "/__control/requests", undefined, "")).body as { method: string; path: string }[];
    expect(log.filter((r) => r.method === "POST" && r.path === `/projects/${project.id}/assets`)).toHaveLength(1);
    expect(log.some((r) => r.method === "GET" && r.path === `/assets/${listed[0].id}`)).toBe(true);
    await person.close();
  });

  it("renames, and deletes only by the exact name; a referenced unlisted file can't be removed", async () => {
    const project = await projectNamed("Life");
    const bytes = png(9);
    const asset = (
      await call("POST", `/projects/${project.id}/assets`, { id: crypto.randomUUID(), originalName: "x.png", name: "Old", mimeType: "image/png", size: bytes.length, sha256: sha256(bytes) })
    ).body;
    const loose = (
      await call("POST", `/projects/${project.id}/media`, { id: crypto.randomUUID(), originalName: "used.png", mimeType: "image/png", size: bytes.length, sha256: sha256(bytes) })
    ).body;
    await call("POST", `/projects/${project.id}/content`, { internalTitle: "Uses it", variants: { shared: { body: "hi", media: [{ mediaId: loose.id, altText: "" }] } }, mutationId: crypto.randomUUID() });

    const person = await Person.open(project.name);
    await person.page.getByRole("button", { name: "Open asset Old" }).click();
    await person.settle();
    await person.panel("Old").getByRole("button", { name: "Rename", exact: true }).click();
    const rename = person.panel("Rename asset");
    await rename.getByText("0 retained content references.", { exact: false }).waitFor();
    await rename.getByLabel("New asset name").fill("New name");
    await rename.getByRole("button", { name: "Save name" }).click();
    await person.page.getByRole("button", { name: "Open asset New name" }).waitFor();
    expect((await call("GET", `/assets/${asset.id}`)).body).toMatchObject({ name: "New name", version: 2 });

    await person.settle();
    await person.panel("Old").getByRole("button", { name: "Delete…" }).click();
    const del = person.panel("Delete asset");
    const confirm = del.getByRole("button", { name: "Delete permanently" });
    await del.getByLabel("Type the exact name: New name").fill("new name");
    expect(await confirm.isDisabled()).toBe(true);
    await del.getByLabel("Type the exact name: New name").fill("New name");
    await confirm.click();
    await person.notice().getByText("Deleted the file.").waitFor();
    expect((await call("GET", `/assets/${asset.id}`)).status).toBe(404);

    await person.settle();
    await person.button("Files not in Assets").click();
    const unlisted = person.panel("Files not in Assets");
    await unlisted.getByText("1 post", { exact: true }).waitFor();
    expect(await unlisted.getByRole("button", { name: "Remove used.png…" }).isDisabled()).toBe(true);
    await person.close();
  });

  it("a failed removal offers to refresh the media list, and a failed page of references offers to retry them", async () => {
    const project = await projectNamed("Paged");
    const bytes = png(5);
    const media = (name: string) => ({ id: crypto.randomUUID(), originalName: name, mimeType: "image/png", size: bytes.length, sha256: sha256(bytes) });
    const loose = (await call("POST", `/projects/${project.id}/media`, media("loose.png"))).body;
    const asset = (await call("POST", `/projects/${project.id}/assets`, { ...media("x.png"), name: "Kept" })).body;
    // One more reference than a page holds.
    for (let i = 0; i < 26; i++)
      await call("POST", `/projects/${project.id}/content`, { internalTitle: `Post ${i}`, variants: { shared: { body: "hi", media: [{ mediaId: asset.id, altText: "" }] } }, mutationId: crypto.randomUUID() });
    await control("script", [
      { method: "DELETE", path: `/media/${loose.id}`, status: 500, body: { error: "internal", message: "The store is busy." } },
      { method: "GET", path: `/media/${asset.id}/usage`, status: 500, body: { error: "internal", message: "The usage index is busy." } },
    ]);
    const person = await Person.open(project.name);

    await person.button("Files not in Assets").click();
    const unlisted = person.panel("Files not in Assets");
    await unlisted.getByRole("button", { name: "Remove loose.png…" }).click();
    await unlisted.getByLabel("Type exact file name: loose.png").fill("loose.png");
    await unlisted.getByRole("button", { name: "Remove media permanently" }).click();
    const failed = unlisted.getByRole("alert").filter({ hasText: "The store is busy." });
    await failed.waitFor();
    expect(await unlisted.getByRole("button", { name: "Retry", exact: true }).count()).toBe(0);
    const reads = async () => ((await call("GET", "/__control/requests", undefined, "")).body as { method: string; path: string }[]).filter((r) => r.method === "GET" && r.path === `/projects/${project.id}/media/unlisted`).length;
    const before = await reads();
    await failed.getByRole("button", { name: "Refresh media list" }).click();
    await expect.poll(reads).toBe(before + 1);
    await unlisted.getByRole("button", { name: "Remove loose.png…" }).waitFor();
    expect(await unlisted.getByLabel("Type exact file name: loose.png").count()).toBe(0);

    await person.settle();
    await unlisted.getByRole("button", { name: "Close panel", exact: true }).click();
    await unlisted.waitFor({ state: "detached" });
    await person.page.getByRole("button", { name: "Open asset Kept" }).click();
    await person.settle();
    await person.panel("Kept").getByRole("button", { name: "Rename", exact: true }).click();
    const rename = person.panel("Rename asset");
    const pager = rename.getByRole("navigation", { name: "Reference pages" });
    await rename.getByText("Page 1; 25 rows shown of 26 references.", { exact: false }).waitFor();
    expect(await pager.getByRole("button", { name: "Previous references" }).isDisabled()).toBe(true);
    await pager.getByRole("button", { name: "More references" }).click();
    const stale = rename.getByRole("alert").filter({ hasText: "The usage index is busy." });
    await stale.getByRole("button", { name: "Retry references" }).click();
    await rename.getByText("Page 2; 1 rows shown of 26 references.", { exact: false }).waitFor();
    await pager.getByRole("button", { name: "Previous references" }).click();
    await rename.getByText("Page 1; 25 rows shown of 26 references.", { exact: false }).waitFor();
    await person.close();
  });
});

describe("assets at 1,200 px with the import sheet open", () => {
  it("keep the header's words in lines and every card's text inside it, in English and Vietnamese", async () => {
    const project = await projectNamed("Tea Co");
    const bytes = png(4);
    for (const name of ["Spring banner for the tea shop’s long weekend sale", "Logo"])
      await call("POST", `/projects/${project.id}/assets`, { id: crypto.randomUUID(), originalName: "x.png", name, mimeType: "image/png", size: bytes.length, sha256: sha256(bytes) });
    const person = await Person.open(project.name, { width: 1200, height: 800 });
    await person.button("Add asset").first().click();
    await person.panel("Add asset").waitFor();
    for (const language of ["en", "vi"] as const) {
      await person.page.evaluate((lang) => window.pellora!.activateLanguage(lang), language);
      await person.page.waitForFunction((lang) => document.documentElement.lang === lang, language);
      const description = person.page.locator("#assets-heading + p");
      expect(await lineCount(description), language).toBeLessThanOrEqual(2);
      const cards = person.page.getByRole("list", { name: language === "en" ? "Project assets" : "Tài nguyên của dự án" }).locator("> li");
      await cards.nth(1).waitFor();
      expect(await outsideTheirCard(cards), language).toEqual([]);
    }
    await person.close();
  });
});
