import { describe, expect, it } from "vitest";
import { choiceInstant, scheduleFields, startingChoice, wallTimeOf } from "./schedule-choice";

const facebook = { min: 10 * 60_000, max: 30 * 86_400_000 };

describe("a schedule choice", () => {
  it("stands for the instant the person picked on the night the clocks go back", () => {
    const base = { date: "2026-10-25", time: "02:30", zone: "Europe/Berlin" } as const;
    expect(choiceInstant({ ...base, occurrence: "first" })).toBe(Date.UTC(2026, 9, 25, 0, 30));
    expect(choiceInstant({ ...base, occurrence: "second" })).toBe(Date.UTC(2026, 9, 25, 1, 30));
    expect(scheduleFields({ ...base, occurrence: "second" })).toEqual({ wallTime: "2026-10-25T02:30", timeZone: "Europe/Berlin", occurrence: "second" });
    expect(scheduleFields({ ...base, time: "12:00", occurrence: "first" })).toEqual({ wallTime: "2026-10-25T12:00", timeZone: "Europe/Berlin" });
    expect(choiceInstant({ date: "2026-03-29", time: "02:30", zone: "Europe/Berlin", occurrence: "first" })).toBeUndefined();
  });

  it.each([
    ["keeps a time still far enough ahead", Date.UTC(2026, 5, 1, 18, 0), { date: "2026-06-01", time: "20:00" }],
    ["moves a time too close to a day ahead, on the quarter hour", Date.UTC(2026, 5, 1, 12, 5), { date: "2026-06-02", time: "14:15" }],
    ["starts a day ahead without a time", undefined, { date: "2026-06-02", time: "14:15" }],
  ])("%s", (_, current, wall) => {
    const now = Date.UTC(2026, 5, 1, 12, 1);
    expect(startingChoice(current, "Europe/Berlin", facebook, now)).toEqual({ ...wall, zone: "Europe/Berlin", occurrence: "first" });
  });

  it("reads the second of a doubled hour back as the second", () => {
    const second = Date.UTC(2026, 9, 25, 1, 30);
    expect(wallTimeOf(second, "Europe/Berlin")).toEqual({ date: "2026-10-25", time: "02:30" });
    expect(startingChoice(second, "Europe/Berlin", facebook, second - 86_400_000).occurrence).toBe("second");
  });
});
