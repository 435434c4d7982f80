import { beforeAll, describe, expect, it } from "vitest";
import { i18n, loadCatalog } from "../../i18n/i18n";
import { folderSize, isPlaceholderName, placeholderName, relativeTime, shownSessionName, stateRank } from "./list-rules";
import type { SessionListEntry } from "./types";

beforeAll(() => i18n.activate("en"));

describe("the session list", () => {
  it("orders states: open and waiting, open, can resume, closed", () => {
    const rows: Pick<SessionListEntry, "state" | "waiting" | "name">[] = [
      { name: "closed", state: "closed", waiting: 0 },
      { name: "quit", state: "quit", waiting: 1 },
      { name: "open", state: "open", waiting: 0 },
      { name: "waiting", state: "open", waiting: 2 },
    ];
    const sorted = [...rows].sort((a, b) => stateRank(a) - stateRank(b)).map((row) => row.name);
    expect(sorted).toEqual(["waiting", "open", "quit", "closed"]);
  });

  const now = Date.UTC(2026, 11, 14, 12, 0, 0);
  it.each([
    [10_000, "just now"],
    [44_000, "just now"],
    [5 * 60_000, "5 min ago"],
    [3 * 3600_000, "3 h ago"],
  ])("says %d ms ago as “%s”", (ago, text) => {
    expect(relativeTime(now - ago, now, "en")).toBe(text);
  });

  it.each([
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1024 * 1024 - 1, "1023 KB"],
    [1024 * 1024 * 5.25, "5.3 MB"],
  ])("writes a folder of %d bytes as %s", (bytes, text) => {
    expect(folderSize(bytes)).toBe(text);
  });

  it("recognises the placeholder name it makes, in either language", () => {
    const name = placeholderName(new Date(2026, 11, 14, 9, 5), "en-GB");
    expect(name).toBe("New session · 14 Dec, 09:05");
    expect(isPlaceholderName(name)).toBe(true);
    expect(isPlaceholderName("Phiên mới · 14 thg 12, 09:05")).toBe(true);
    expect(isPlaceholderName("Launch plan")).toBe(false);
  });

  // The name is stored as text: only one still exactly as the app made it, in
  // either language, at the session's creation (or the minute before it), is
  // shown in the current one; what the person typed stays as typed.
  const made = new Date(2026, 11, 14, 9, 5, 30).getTime();
  it.each([
    ["made in English", "New session · 14 Dec, 09:05", made, "New session · 14 Dec, 09:05", "Phiên mới · 14 thg 12, 09:05"],
    ["made in Vietnamese", "Phiên mới · 14 thg 12, 09:05", made, "New session · 14 Dec, 09:05", "Phiên mới · 14 thg 12, 09:05"],
    ["named the minute before it was made", "New session · 14 Dec, 09:04", made, "New session · 14 Dec, 09:04", "Phiên mới · 14 thg 12, 09:04"],
    ["typed after the default", "New session · 14 Dec, 09:05 notes", made, "New session · 14 Dec, 09:05 notes", "New session · 14 Dec, 09:05 notes"],
    ["of another day", "New session · 13 Dec, 09:05", made, "New session · 13 Dec, 09:05", "New session · 13 Dec, 09:05"],
    ["without a creation time", "New session · 14 Dec, 09:05", undefined, "New session · 14 Dec, 09:05", "New session · 14 Dec, 09:05"],
  ])("a name %s", async (_name, stored, createdAt, english, vietnamese) => {
    expect(shownSessionName(stored, createdAt, "en-GB")).toBe(english);
    await loadCatalog("vi");
    i18n.activate("vi");
    expect(shownSessionName(stored, createdAt, "vi-VN")).toBe(vietnamese);
    i18n.activate("en");
  });
});
