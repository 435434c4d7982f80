import { describe, expect, it } from "vitest";
import { dayKey, monthBounds, monthWeeks, shiftMonth } from "./month-grid";

describe("the calendar month", () => {
  it("begins at 01:00 when the 1st has no midnight and ends where the next month begins", () => {
    // Paraguay moved its clocks from 00:00 to 01:00 on 1 October 2023.
    const october = monthBounds(2023, 10, "America/Asuncion");
    expect(october.from).toBe(Date.UTC(2023, 9, 1, 4, 0));
    expect(october.to).toBe(monthBounds(2023, 11, "America/Asuncion").from);
    expect(october.to).toBe(Date.UTC(2023, 10, 1, 3, 0));
  });

  it("puts a post at 00:30 on the 1st on the 1st of the month", () => {
    const zone = "Europe/Berlin";
    const { from, to } = monthBounds(2026, 3, zone);
    const halfPast = from + 30 * 60_000;
    expect(halfPast >= from && halfPast < to).toBe(true);
    expect(dayKey(halfPast, zone)).toBe("2026-03-01");
    expect(dayKey(from - 1, zone)).toBe("2026-02-28");
  });

  it("shows whole weeks from Sunday and steps across years", () => {
    const weeks = monthWeeks(2026, 2);
    expect(weeks.every((week) => week.length === 7 && week[0]!.getDay() === 0)).toBe(true);
    expect(weeks[0]![0]!.getDate()).toBe(1);
    expect(shiftMonth(2026, 1, -1)).toEqual({ year: 2025, month: 12 });
    expect(shiftMonth(2026, 12, 1)).toEqual({ year: 2027, month: 1 });
  });
});
