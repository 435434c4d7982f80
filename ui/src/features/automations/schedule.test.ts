import { describe, expect, it, vi } from "vitest";
import { decide, decisionPatch, latestSlot, nextRun, nextSlot, type Schedule, type Scheduled } from "./schedule";

// A zone with daylight saving, set before any date is read.
vi.stubEnv("TZ", "Europe/Berlin");

const at = (date: string, hour = 0, minute = 0, ms = 0) => {
  const [y, m, d] = date.split("-").map(Number) as [number, number, number];
  return new Date(y, m - 1, d, hour, minute).getTime() + ms;
};
const MIN = 60_000;
const HOUR = 3_600_000;

// 2026-06-12 is a Friday.
const friday = "2026-06-12";

describe("slots", () => {
  it.each<[string, Schedule, number, number | null, number | null]>([
    ["hourly, before the minute", { kind: "hourly", minute: 15 }, at(friday, 10, 5), at(friday, 10, 15), at(friday, 9, 15)],
    ["hourly, on the minute", { kind: "hourly", minute: 15 }, at(friday, 10, 15), at(friday, 11, 15), at(friday, 10, 15)],
    ["hourly, across midnight", { kind: "hourly", minute: 0 }, at(friday, 23, 30), at("2026-06-13", 0, 0), at(friday, 23, 0)],
    ["daily, later today", { kind: "daily", hour: 9, minute: 0 }, at(friday, 8, 0), at(friday, 9, 0), at("2026-06-11", 9, 0)],
    ["daily, passed today", { kind: "daily", hour: 9, minute: 0 }, at(friday, 9, 1), at("2026-06-13", 9, 0), at(friday, 9, 0)],
    ["weekdays over a weekend", { kind: "weekdays", hour: 9, minute: 0 }, at("2026-06-13", 12, 0), at("2026-06-15", 9, 0), at(friday, 9, 0)],
    ["weekdays on Monday before the slot", { kind: "weekdays", hour: 9, minute: 0 }, at("2026-06-15", 8, 0), at("2026-06-15", 9, 0), at(friday, 9, 0)],
    ["weekly, a week away both ways", { kind: "weekly", day: 5, hour: 9, minute: 0 }, at(friday, 9, 0), at("2026-06-19", 9, 0), at(friday, 9, 0)],
    ["weekly, later the same day", { kind: "weekly", day: 5, hour: 9, minute: 0 }, at(friday, 8, 0), at(friday, 9, 0), at("2026-06-05", 9, 0)],
    ["once, ahead", { kind: "once", date: "2026-06-20", hour: 7, minute: 30 }, at(friday, 8, 0), at("2026-06-20", 7, 30), null],
    ["once, passed", { kind: "once", date: "2026-06-10", hour: 7, minute: 30 }, at(friday, 8, 0), null, at("2026-06-10", 7, 30)],
    ["once, exactly now", { kind: "once", date: friday, hour: 8, minute: 0 }, at(friday, 8, 0), null, at(friday, 8, 0)],
  ])("%s", (_name, schedule, t, next, latest) => {
    expect(nextSlot(schedule, t)).toBe(next);
    expect(latestSlot(schedule, t)).toBe(latest);
  });

  it("a weekly day that no date in nine days has gives none", () => {
    const schedule = { kind: "weekly", day: 9, hour: 9, minute: 0 } as Schedule;
    expect(nextSlot(schedule, at(friday, 8))).toBeNull();
    expect(latestSlot(schedule, at(friday, 8))).toBeNull();
  });

  it("a paused automation has no next run", () => {
    const automation: Scheduled = { schedule: { kind: "daily", hour: 9, minute: 0 }, paused: true, lastSlotAt: 0, graceMinutes: 60 };
    expect(nextRun(automation, at(friday, 8))).toBeNull();
    expect(nextRun({ ...automation, paused: false }, at(friday, 8))).toBe(at(friday, 9));
  });
});

describe("daylight saving", () => {
  // Berlin: 2026-03-29 02:00 → 03:00; 2026-10-25 03:00 → 02:00.
  const hourly: Schedule = { kind: "hourly", minute: 15 };
  const slotsOfDay = (day: string) => {
    const slots = [];
    for (let slot = nextSlot(hourly, at(day) - 1)!; new Date(slot).getDate() === new Date(at(day)).getDate(); slot = nextSlot(hourly, slot)!) slots.push(slot);
    return slots;
  };

  it.each([
    ["spring forward", "2026-03-29", 23],
    ["fall back", "2026-10-25", 25],
  ])("hourly slots step whole hours on the %s day", (_name, day, count) => {
    const slots = slotsOfDay(day);
    expect(slots).toHaveLength(count);
    for (let i = 1; i < slots.length; i++) expect(slots[i]! - slots[i - 1]!).toBe(HOUR);
  });

  it("the latest hourly slot in the repeated hour is that hour's own", () => {
    const secondHalf = at("2026-10-25", 2, 40) + HOUR; // 02:40 after the clocks went back
    expect(latestSlot(hourly, secondHalf)).toBe(secondHalf - 25 * MIN);
  });

  it("a daily slot in the repeated hour is taken once", () => {
    const schedule: Schedule = { kind: "daily", hour: 2, minute: 30 };
    let automation: Scheduled = { schedule, paused: false, lastSlotAt: at("2026-10-24", 12), graceMinutes: 60 };
    const first = at("2026-10-25", 2, 30);
    const decision = decide(automation, first);
    expect(decision).toEqual({ kind: "dispatch", slot: first, late: false });
    automation = { ...automation, ...decisionPatch(automation, decision as Exclude<typeof decision, { kind: "none" }>) };
    for (const later of [first + HOUR, first + HOUR + 10 * MIN, first + 2 * HOUR]) expect(decide(automation, later)).toEqual({ kind: "none" });
  });

  it("a daily slot in the skipped hour falls on the hour after", () => {
    const schedule: Schedule = { kind: "daily", hour: 2, minute: 30 };
    expect(nextSlot(schedule, at("2026-03-29", 1))).toBe(at("2026-03-29", 3, 30));
  });
});

describe("decision", () => {
  const daily: Scheduled = { schedule: { kind: "daily", hour: 9, minute: 0 }, paused: false, lastSlotAt: at(friday, 0), graceMinutes: 60 };
  const nine = at(friday, 9);

  it.each<[string, Scheduled, number, unknown]>([
    ["on the slot", daily, nine, { kind: "dispatch", slot: nine, late: false }],
    ["2 minutes after is on time", daily, nine + 2 * MIN, { kind: "dispatch", slot: nine, late: false }],
    ["2 minutes and 1 ms after is late", daily, nine + 2 * MIN + 1, { kind: "dispatch", slot: nine, late: true }],
    ["opened at 09:45 with an hour of grace", daily, at(friday, 9, 45), { kind: "dispatch", slot: nine, late: true }],
    ["the last moment of grace", daily, nine + 60 * MIN, { kind: "dispatch", slot: nine, late: true }],
    ["1 ms beyond grace", daily, nine + 60 * MIN + 1, { kind: "skip", slot: nine }],
    ["opened at 10:30", daily, at(friday, 10, 30), { kind: "skip", slot: nine }],
    ["before the first slot after creation", daily, at(friday, 8), { kind: "none" }],
    ["a slot already handled", { ...daily, lastSlotAt: nine }, at(friday, 9, 30), { kind: "none" }],
    ["paused", { ...daily, paused: true }, at(friday, 9, 30), { kind: "none" }],
  ])("%s", (_name, automation, now, decision) => expect(decide(automation, now)).toEqual(decision));

  it("five closed hours give one record for the latest slot only", () => {
    let automation: Scheduled = { schedule: { kind: "hourly", minute: 0 }, paused: false, lastSlotAt: at(friday, 7, 30), graceMinutes: 15 };
    const records = [];
    // The app was closed from 07:30 to 12:20 (slots 08:00 to 12:00), then ticks every 30 s.
    for (let now = at(friday, 12, 20); now < at(friday, 12, 50); now += 30_000) {
      const decision = decide(automation, now);
      if (decision.kind === "none") continue;
      records.push(decision);
      automation = { ...automation, ...decisionPatch(automation, decision) };
    }
    expect(records).toEqual([{ kind: "skip", slot: at(friday, 12) }]);
  });

  it.each([
    ["dispatched", at("2026-06-12", 9, 1)],
    ["skipped", at("2026-06-12", 11)],
  ])("a once automation pauses itself once %s", (_name, now) => {
    const once: Scheduled = { schedule: { kind: "once", date: friday, hour: 9, minute: 0 }, paused: false, lastSlotAt: at(friday, 0), graceMinutes: 60 };
    const decision = decide(once, now);
    expect(decision.kind).not.toBe("none");
    const after = { ...once, ...decisionPatch(once, decision as Exclude<typeof decision, { kind: "none" }>) };
    expect(after).toMatchObject({ paused: true, lastSlotAt: nine });
    expect(nextRun(after, now)).toBeNull();
    expect(decide(after, now + HOUR)).toEqual({ kind: "none" });
  });
});
