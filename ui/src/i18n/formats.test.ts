import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "./i18n";
import { clockTime, fullTime, listTime, MONTH_DAY, relativeTime, shortDate, WEEKDAY_MONTH_DAY } from "./formats";

const now = Date.UTC(2026, 5, 15, 12, 0, 0); // Mon 15 June 2026, 12:00 UTC
const S = 1000;
const M = 60 * S;
const H = 60 * M;
const D = 24 * H;

beforeAll(() => i18n.activate("en"));

describe("relativeTime", () => {
  it.each([
    [30 * S, "in under a minute"],
    [0, "in under a minute"],
    [-30 * S, "just now"],
    [-(59 * M + 40 * S), "60 min ago"],
    [-61 * S, "1 min ago"],
    [90 * M, "in 2 hours"],
    [23 * H + 40 * M, "in 24 hours"],
    [-(60 * M + 10 * S), "1 hour ago"],
    [-(36 * H), "2 days ago"],
    [D, "in 1 day"],
  ])("%d ms from now reads %j", (offset, text) => {
    expect(relativeTime(now + offset, now)).toBe(text);
  });
});

describe("listTime", () => {
  it.each([
    [now - 6 * D, "UTC", false, "6 days ago"],
    [now - 8 * D, "UTC", false, "7 Jun"],
    [Date.UTC(2025, 11, 31, 23, 30), "UTC", false, "31 Dec 2025"],
    // The calendar year is that of the zone: still 2026 in Tokyo.
    [Date.UTC(2025, 11, 31, 23, 30), "Asia/Tokyo", false, "1 Jan"],
    [now - 8 * D, "UTC", true, "7 Jun · 12:00"],
    [now - 2 * H, "Asia/Ho_Chi_Minh", true, "2 hours ago · 17:00"],
    ["not a date", "UTC", false, "Unknown"],
  ])("%j in %s (clock %s) reads %j", (time, zone, clock, text) => {
    expect(listTime(time, now, zone, clock)).toBe(text);
  });
});

describe("fixed forms", () => {
  it("fullTime, clockTime and shortDate", () => {
    expect(fullTime(now, "UTC")).toBe("Mon, 15 June 2026 at 12:00 UTC");
    expect(fullTime(NaN, "UTC")).toBe("");
    expect(clockTime(Date.UTC(2026, 0, 1, 0, 5), "UTC")).toBe("00:05");
    expect(shortDate(now, { ...MONTH_DAY, timeZone: "UTC" }, now)).toBe("15 Jun");
    expect(shortDate(Date.UTC(2024, 1, 29), { ...WEEKDAY_MONTH_DAY, timeZone: "UTC" }, now)).toBe("Thu, 29 Feb 2024");
    expect(shortDate("", MONTH_DAY, now)).toBe("Unknown");
  });

  it("follows the Vietnamese locale and catalog", async () => {
    const { loadCatalog } = await import("./i18n");
    await loadCatalog("vi");
    i18n.activate("vi");
    try {
      expect(relativeTime(now - 3 * D, now)).toBe("3 ngày trước");
      expect(listTime(now - 8 * D, now, "UTC")).toBe("7 thg 6");
      // The sentence that embeds a time says "lúc" itself; the time doesn't begin with it too.
      expect(fullTime(now, "UTC")).toBe("12:00 UTC Thứ 2, 15 tháng 6, 2026");
    } finally {
      i18n.activate("en");
    }
  });
});
