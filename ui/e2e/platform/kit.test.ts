import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { harnessReady, launch, openPage } from "../support/browser";

let browser: Browser;
let page: Page;
beforeAll(async () => {
  browser = await launch();
});
afterAll(() => browser?.close());

async function gallery(options = {}) {
  page = await openPage(browser, "/gallery.html", { viewport: { width: 1100, height: 800 }, ...options });
  await harnessReady(page);
  return page;
}

const fruit = () => page.locator("#fruit");
const highlighted = async () => {
  const id = await fruit().getAttribute("aria-activedescendant");
  return id ? page.locator(`[id="${id}"]`).innerText() : undefined;
};
const fruitValue = () => page.getByTestId("fruit-value").innerText();

describe("Select", () => {
  it("typeahead highlights while open: one letter cycles, two letters search, a pause starts over", async () => {
    await gallery();
    await fruit().focus();
    await page.keyboard.press("ArrowDown");
    expect(await fruit().getAttribute("aria-expanded")).toBe("true");
    expect(await highlighted()).toBeUndefined();
    const seen = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press("b");
      seen.push(await highlighted());
    }
    expect(seen).toEqual(["Banana", "Blueberry", "Banana"]);
    await page.waitForTimeout(1100);
    await page.keyboard.type("bl");
    expect(await highlighted()).toBe("Blueberry");
    await page.waitForTimeout(1100);
    await page.keyboard.press("c");
    expect(await highlighted()).toBe("Cherry");
    await page.keyboard.press("Enter");
    expect(await fruit().getAttribute("aria-expanded")).toBe("false");
    expect(await fruitValue()).toBe("cherry|1");
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe("fruit");
    await page.context().close();
  });

  it("typeahead with the list closed chooses at once, without opening", async () => {
    await gallery();
    await fruit().focus();
    await page.keyboard.press("b");
    expect(await fruit().getAttribute("aria-expanded")).toBe("false");
    expect(await fruitValue()).toBe("banana|1");
    await page.keyboard.press("b");
    expect(await fruitValue()).toBe("banana|1");
    await page.context().close();
  });

  it("with a value and allowClear, lists Clear selection first and choosing it clears", async () => {
    await gallery();
    await fruit().click();
    await page.getByRole("option", { name: "Cherry" }).click();
    expect(await fruitValue()).toBe("cherry|1");
    await fruit().click();
    const options = await page.getByRole("option").allInnerTexts();
    expect(options).toEqual(["Clear selection", "Banana", "Blueberry", "Cherry"]);
    expect(await page.getByRole("option", { name: "Cherry" }).getAttribute("aria-selected")).toBe("true");
    await page.keyboard.press("Home");
    expect(await highlighted()).toBe("Clear selection");
    await page.keyboard.press("Escape");
    expect(await fruit().getAttribute("aria-expanded")).toBe("false");
    await fruit().click();
    await page.getByRole("option", { name: "Clear selection" }).click();
    expect(await fruitValue()).toBe("|2");
    await page.context().close();
  });

  it("the search box filters, and disabled options are skipped", async () => {
    await gallery();
    const many = page.locator("#many");
    await many.click();
    const search = page.getByRole("combobox", { name: "Filter options" });
    await expect.poll(() => search.evaluate((el) => el === document.activeElement)).toBe(true);
    await search.fill("e");
    expect(await page.getByRole("option").allInnerTexts()).toEqual(["Blueberry", "Cherry", "Date", "Elderberry"]);
    await search.fill("zzz");
    expect(await page.getByRole("listbox").innerText()).toBe("No matches");
    await search.fill("");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    expect(await many.innerText()).toBe("Elderberry");
    await page.context().close();
  });

  it("opens upward near the window's bottom, keeps 8 px from the edges, stays open while something else scrolls and closes when the page scrolls", async () => {
    await gallery({ viewport: { width: 420, height: 700 } });
    await fruit().evaluate((el) => {
      const top = el.getBoundingClientRect().top + scrollY;
      scrollTo(0, top - innerHeight + 130); // above the toast band
    });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await fruit().click();
    const list = page.locator("[role=listbox]").locator("..");
    await expect.poll(() => list.getAttribute("data-side")).toBe("top");
    const box = (await list.boundingBox())!;
    const trigger = (await fruit().boundingBox())!;
    expect(box.y + box.height).toBeCloseTo(trigger.y - 4, 0);
    expect(box.x).toBeGreaterThanOrEqual(8);
    expect(box.x + box.width).toBeLessThanOrEqual(420 - 8);
    // A box of its own scrolling (a neighbour redrawing) leaves the trigger where it was.
    await page.evaluate(async () => {
      const box = document.createElement("div");
      box.style.cssText = "position:fixed;left:0;top:0;width:40px;height:40px;overflow:auto";
      const tall = document.createElement("div");
      tall.style.height = "400px";
      box.append(tall);
      document.body.append(box);
      const scrolled = new Promise((resolve) => box.addEventListener("scroll", resolve, { once: true }));
      box.scrollTop = 100;
      await scrolled;
      await new Promise((resolve) => requestAnimationFrame(resolve));
    });
    expect(await fruit().getAttribute("aria-expanded")).toBe("true");
    await page.mouse.wheel(0, -200);
    await expect.poll(() => fruit().getAttribute("aria-expanded")).toBe("false");
    await page.context().close();
  });
});

describe("ActionMenu", () => {
  it("moves focus with wrapping arrows over enabled items, Escape returns to the trigger, clicks stay inside", async () => {
    await gallery();
    const trigger = page.getByRole("button", { name: "Actions" });
    await trigger.click();
    const focused = () => page.evaluate(() => document.activeElement?.textContent);
    expect(await focused()).toBe("Edit");
    await page.keyboard.press("ArrowDown");
    expect(await focused()).toBe("Copy");
    await page.keyboard.press("ArrowDown");
    expect(await focused()).toBe("Delete");
    await page.keyboard.press("ArrowDown");
    expect(await focused()).toBe("Edit");
    await page.keyboard.press("ArrowUp");
    expect(await focused()).toBe("Delete");
    await page.keyboard.press("Escape");
    expect(await page.getByRole("menu").count()).toBe(0);
    expect(await trigger.evaluate((el) => el === document.activeElement)).toBe(true);
    await trigger.click();
    await page.getByRole("menuitem", { name: "Copy" }).click();
    expect(await page.getByTestId("menu-value").innerText()).toBe("copy");
    await page.context().close();
  });
});

describe("controls", () => {
  it("checkbox: a click makes an indeterminate box checked; Enter does nothing; Space toggles", async () => {
    await gallery();
    const box = page.getByRole("checkbox", { name: "Indeterminate first" });
    expect(await box.getAttribute("aria-checked")).toBe("mixed");
    await box.click();
    expect(await box.getAttribute("aria-checked")).toBe("true");
    await box.focus();
    await page.keyboard.press("Enter");
    expect(await box.getAttribute("aria-checked")).toBe("true");
    await page.keyboard.press("Space");
    expect(await box.getAttribute("aria-checked")).toBe("false");
    await page.context().close();
  });

  it("buttons: icon-only is square; loading shows the spinner and disables", async () => {
    await gallery();
    const icon = (await page.getByTestId("icon-only").boundingBox())!;
    expect(icon.width).toBe(icon.height);
    const loading = page.getByTestId("loading");
    expect(await loading.isDisabled()).toBe(true);
    expect(await loading.getByRole("status", { name: "Loading" }).count()).toBe(1);
    await page.context().close();
  });

  it("an input with an error and a description points only at the error", async () => {
    await gallery();
    const email = page.locator("#email");
    expect(await email.getAttribute("aria-describedby")).toBe("email-note email-error");
    expect(await email.getAttribute("aria-invalid")).toBe("true");
    expect(await page.locator("#email-helper").count()).toBe(0);
    expect(await page.locator("#email-error").getAttribute("role")).toBe("alert");
    await page.context().close();
  });

  it("radio cards: a long side note moves under the label, which keeps its text's width, and a click on the note chooses the row", async () => {
    await gallery();
    const group = page.getByRole("radiogroup", { name: "When" });
    const later = group.getByRole("radio", { name: /^Schedule on Facebook/ });
    const label = later.getByText("Schedule on Facebook", { exact: true });
    const note = later.getByText(/^Facebook holds the post/);
    const [labelBox, noteBox] = [(await label.boundingBox())!, (await note.boundingBox())!];
    expect(labelBox.width).toBeGreaterThan(0);
    expect(await label.evaluate((el) => el.scrollWidth <= el.clientWidth && el.getClientRects().length === 1)).toBe(true);
    expect(noteBox.y).toBeGreaterThanOrEqual(labelBox.y + labelBox.height);
    expect(noteBox.x).toBeCloseTo(labelBox.x, 0);
    await note.click();
    expect(await later.getAttribute("aria-checked")).toBe("true");
    await page.context().close();
  });

  it("keyboard focus is visible; reduced motion stops spinners and skeletons", async () => {
    await gallery({ reducedMotion: "reduce" });
    await page.getByRole("button", { name: "Save", exact: true }).focus();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Tab");
    const outline = await page.evaluate(() => {
      const style = getComputedStyle(document.activeElement!);
      return `${style.outlineStyle} ${style.outlineWidth} ${style.outlineOffset}`;
    });
    expect(outline).toBe("solid 2px 2px");
    const animations = await page.evaluate(() => [".pq-spinner", ".pq-skeleton"].map((s) => getComputedStyle(document.querySelector(s)!).animationName));
    expect(animations).toEqual(["none", "none"]);
    await page.context().close();
  });
});

describe("FaultBoundary", () => {
  it("keeps a part that fails to draw to itself, says so, and draws it anew on reload", async () => {
    await gallery();
    const part = page.getByTestId("fault-part");
    const errors: string[] = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await part.getByText("Drawn", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Break", exact: true }).click();
    const fault = part.getByRole("alert");
    await fault.getByText("This part couldn’t be shown.", { exact: true }).waitFor();
    expect(await fault.innerText()).toContain("Cannot read properties of undefined (reading 'slice')");
    expect(errors).toEqual([]);
    // The rest of the page still works.
    await page.getByRole("button", { name: "Count", exact: true }).click();
    await page.getByTestId("neighbour").getByText("Neighbour · 1", { exact: true }).waitFor();
    // Reloading while the fault stands shows it again; once mended, the part is drawn.
    await fault.getByRole("button", { name: "Reload this part", exact: true }).click();
    await part.getByText("This part couldn’t be shown.", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Mend", exact: true }).click();
    expect(await part.getByTestId("fragile").count()).toBe(0);
    await part.getByRole("button", { name: "Reload this part", exact: true }).click();
    await part.getByText("Drawn", { exact: true }).waitFor();
    await page.context().close();
  });
});
