import { describe, expect, it } from "vitest";
import { localTimeInstants } from "./local-time";

const iso = (instants: number[]) => instants.map((i) => new Date(i).toISOString());

describe("local time to instants", () => {
  it.each([
    ["an ordinary winter time in Berlin", "2026-01-15", "09:30", "Europe/Berlin", ["2026-01-15T08:30:00.000Z"]],
    ["summer time in New York", "2026-07-01", "12:00", "America/New_York", ["2026-07-01T16:00:00.000Z"]],
    ["the skipped hour in Berlin", "2026-03-29", "02:30", "Europe/Berlin", []],
    ["the repeated hour in Berlin", "2026-10-25", "02:30", "Europe/Berlin", ["2026-10-25T00:30:00.000Z", "2026-10-25T01:30:00.000Z"]],
    ["the repeated hour in New York", "2026-11-01", "01:15", "America/New_York", ["2026-11-01T05:15:00.000Z", "2026-11-01T06:15:00.000Z"]],
    ["a zone with a half-hour offset", "2026-05-01", "00:00", "Asia/Kolkata", ["2026-04-30T18:30:00.000Z"]],
    ["a zone that skipped a whole day", "2011-12-30", "12:00", "Pacific/Apia", []],
    ["UTC", "2026-02-28", "23:59", "UTC", ["2026-02-28T23:59:00.000Z"]],
    ["an unknown zone", "2026-01-15", "09:30", "Mars/Olympus", []],
    ["a date that does not exist", "2026-02-30", "09:30", "UTC", []],
    ["an hour that does not exist", "2026-02-10", "24:00", "UTC", []],
    ["a malformed time", "2026-02-10", "9:30", "UTC", []],
  ])("%s", (_, date, time, zone, expected) => {
    expect(iso(localTimeInstants(date, time, zone))).toEqual(expected);
  });
});
