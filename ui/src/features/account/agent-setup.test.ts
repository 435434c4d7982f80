import { execFileSync } from "node:child_process";
import { mkdtempSync, readlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../i18n/i18n";
import { installBlock, shellQuoted, signInBlock } from "./agent-setup";

beforeAll(() => i18n.activate("en"));

describe("the set-up panel's command blocks", () => {
  it("link the installed command line as pellora, quoting whatever the install path holds", () => {
    const home = mkdtempSync(path.join(tmpdir(), "setup-home-"));
    for (const installed of ["/opt/pellora/pellora-cli", "/home/ana/My Apps/pel'lora $x/pellora-cli"]) {
      const block = installBlock({ cliPath: installed });
      const lines = block.split("\n");
      expect(lines[0]).toMatch(/^# /);
      expect(lines.at(-1)).toBe("pellora --help");
      // The step a person pastes: run it as a shell would, without the last line.
      execFileSync("/bin/sh", ["-c", lines.slice(0, -1).join("\n")], { env: { HOME: home, PATH: "/usr/bin:/bin" } });
      expect(readlinkSync(path.join(home, ".local/bin/pellora"))).toBe(installed);
    }
  });

  it("name no install step outside the desktop app, and the backend only when the build needs it", () => {
    expect(installBlock({})).not.toMatch(/ln |npm /);
    expect(signInBlock({}).split("\n")[0]).toBe("pellora auth login --device");
    expect(signInBlock({ cliApiUrl: "http://127.0.0.1:4321" }).split("\n")[0]).toBe("pellora auth login --device --api-url http://127.0.0.1:4321");
    expect(shellQuoted("it's")).toBe(`'it'\\''s'`);
  });
});
