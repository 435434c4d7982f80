import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { i18n, loadCatalog } from "../../i18n/i18n";
import { graceText, runDurationText } from "./texts";

const MIN = 60_000;

describe.each([
  ["en", ["1 minute", "15 minutes", "1 hour", "90 minutes", "6 hours", "24 hours"], ["under a minute", "under a minute", "1 min", "59 min", "1 h", "1 h 1 min", "2 h 5 min"]],
  ["vi", ["1 phút", "15 phút", "1 giờ", "90 phút", "6 giờ", "24 giờ"], ["chưa đến một phút", "chưa đến một phút", "1 phút", "59 phút", "1 giờ", "1 giờ 1 phút", "2 giờ 5 phút"]],
] as const)("in %s", (language, graces, durations) => {
  beforeAll(async () => {
    await loadCatalog(language);
    i18n.activate(language);
  });
  afterAll(() => i18n.activate("en"));

  it("grace periods read in hours only when they are whole hours", () => {
    expect([1, 15, 60, 90, 360, 1440].map(graceText)).toEqual(graces);
  });

  it("run durations round to minutes and never go below nothing", () => {
    const lasting = [-5 * MIN, 29_999, 30_000, 59 * MIN, 60 * MIN + 20_000, 61 * MIN, 125 * MIN];
    expect(lasting.map((ms) => runDurationText(1_000_000, 1_000_000 + ms))).toEqual(durations);
  });
});
