import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { i18n, loadCatalog } from "../../../i18n/i18n";
import { nextSlotText } from "./texts";

const H = 3_600_000;
const now = new Date(2026, 5, 15, 12, 0).getTime(); // Monday 15 June 2026, 12:00 here

// The next slot says when it is and how far away, never the same words twice.
describe.each([
  ["en", ["Mon 15 Jun, 14:00 · in 2 hours", "Sat 20 Jun, 09:00 · in 5 days", "Mon 6 Jul, 09:00 · in 21 days", "Mon, 4 Jan 2027, 09:00 · in 203 days"]],
  ["vi", ["14:00 Thứ 2, 15 thg 6 · sau 2 giờ", "09:00 Thứ 7, 20 thg 6 · sau 5 ngày", "09:00 Thứ 2, 6 thg 7 · sau 21 ngày", "09:00 Thứ 2, 4 thg 1, 2027 · sau 203 ngày"]],
] as const)("the next slot in %s", (language, texts) => {
  beforeAll(async () => {
    await loadCatalog(language);
    i18n.activate(language);
  });
  afterAll(() => i18n.activate("en"));

  it("reads a calendar time, then the distance", () => {
    const slots = [now + 2 * H, new Date(2026, 5, 20, 9, 0).getTime(), new Date(2026, 6, 6, 9, 0).getTime(), new Date(2027, 0, 4, 9, 0).getTime()];
    const read = slots.map((slot) => nextSlotText(slot, now));
    expect(read).toEqual(texts);
    for (const text of read) {
      const [when, distance] = text.split(" · ");
      expect(when).not.toContain(distance);
    }
  });
});
