import { describe, expect, it } from "vitest";
import { canOpenStudio, nextStudio, type StudioStatus } from "./studio-state";

describe("studio tab state", () => {
  it("turns closed into off and keeps what an event doesn't say", () => {
    const status: StudioStatus = nextStudio({ state: "off" }, { state: "off", installed: true, project: false });
    expect(status).toMatchObject({ state: "off", installed: true, project: false });
    const running = nextStudio(status, { sessionId: "s1", state: "running", url: "http://127.0.0.1:5/" });
    expect(running).toMatchObject({ state: "running", url: "http://127.0.0.1:5/", installed: true, project: false });
    expect(nextStudio(running, { sessionId: "s1", state: "closed" })).toMatchObject({ state: "off", url: undefined });
    expect(nextStudio(running, { sessionId: "s1", state: "exited", code: null, at: 9 })).toMatchObject({ state: "exited", code: null, at: 9 });
  });

  it("opens when it isn't off, or when Reelcraft is installed and there is a video project", () => {
    const cases: [StudioStatus, boolean][] = [
      [{ state: "off", installed: true, project: true }, true],
      [{ state: "off", installed: false, project: true }, false],
      [{ state: "off", installed: true, project: false }, false],
      [{ state: "off" }, false],
      [{ state: "failed", installed: false, project: false }, true],
      [{ state: "exited", installed: true, project: false }, true],
    ];
    for (const [status, open] of cases) expect(canOpenStudio(status), JSON.stringify(status)).toBe(open);
  });
});
