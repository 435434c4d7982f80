import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { i18n, loadCatalog } from "../../i18n/i18n";
import type { Schedule } from "./schedule";
import { graceText, runDurationText, scheduleText } from "./texts";

const MIN = 60_000;
const now = new Date(2026, 5, 12, 10, 0).getTime();
const schedules: Schedule[] = [
  { kind: "hourly", minute: 5 },
  { kind: "daily", hour: 9, minute: 0 },
  { kind: "weekdays", hour: 17, minute: 30 },
  { kind: "weekly", day: 5, hour: 8, minute: 15 },
  { kind: "once", date: "2026-06-20", hour: 7, minute: 30 },
  { kind: "once", date: "2027-01-03", hour: 23, minute: 5 },
];

describe.each([
  [
    "en",
    ["Every hour at :05", "Every day at 09:00", "Weekdays at 17:30", "Fridays at 08:15", "Once on 20 Jun at 07:30", "Once on 3 Jan 2027 at 23:05"],
    ["1 minute", "15 minutes", "1 hour", "90 minutes", "6 hours", "24 hours"],
    ["under a minute", "under a minute", "1 min", "59 min", "1 h", "1 h 1 min", "2 h 5 min"],
  ],
  [
    "vi",
    [
      "Mỗi giờ vào phút :05",
      "Mỗi ngày lúc 09:00",
      "Thứ Hai đến Thứ Sáu lúc 17:30",
      "Thứ Sáu hằng tuần lúc 08:15",
      "Một lần vào 20 thg 6 lúc 07:30",
      "Một lần vào 3 thg 1, 2027 lúc 23:05",
    ],
    ["1 phút", "15 phút", "1 giờ", "90 phút", "6 giờ", "24 giờ"],
    ["chưa đến một phút", "chưa đến một phút", "1 phút", "59 phút", "1 giờ", "1 giờ 1 phút", "2 giờ 5 phút"],
  ],
] as const)("in %s", (language, described, graces, durations) => {
  beforeAll(async () => {
    await loadCatalog(language);
    i18n.activate(language);
  });
  afterAll(() => i18n.activate("en"));

  it("schedules read with a 24-hour clock and the year only when it is not this one", () => {
    expect(schedules.map((schedule) => scheduleText(schedule, now))).toEqual(described);
  });

  it("grace periods read in hours only when they are whole hours", () => {
    expect([1, 15, 60, 90, 360, 1440].map(graceText)).toEqual(graces);
  });

  it("run durations round to minutes and never go below nothing", () => {
    const lasting = [-5 * MIN, 29_999, 30_000, 59 * MIN, 60 * MIN + 20_000, 61 * MIN, 125 * MIN];
    expect(lasting.map((ms) => runDurationText(1_000_000, 1_000_000 + ms))).toEqual(durations);
  });
});
