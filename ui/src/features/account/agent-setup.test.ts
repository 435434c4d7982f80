import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../i18n/i18n";
import { KEEP_ON_PATH, installBlock, shellQuoted, signInBlock } from "./agent-setup";

beforeAll(() => i18n.activate("en"));

// The browser and desktop tests run the blocks in real shells (bash, zsh,
// sh); these are the words a shell must take as they are.
describe("the set-up panel's command blocks", () => {
  it.each([
    ["/opt/pellora/pellora-cli", "/opt/pellora/pellora-cli"],
    ["/home/ana/My Apps/pellora-cli", "'/home/ana/My Apps/pellora-cli'"],
    ["/home/ana/pel'lora/pellora-cli", `'/home/ana/pel'\\''lora/pellora-cli'`],
    ["/tmp/$HOME;rm -rf ~/pellora-cli", "'/tmp/$HOME;rm -rf ~/pellora-cli'"],
  ])("links %j as pellora with the path quoted as %s", (installed, quoted) => {
    expect(shellQuoted(installed)).toBe(quoted);
    const lines = installBlock({ cliPath: installed }).split("\n");
    expect(lines[0]).toMatch(/^# /);
    expect(lines[1]).toBe(`mkdir -p ~/.local/bin && ln -sf ${quoted} ~/.local/bin/pellora`);
    expect(lines.slice(2, -1)).toEqual(KEEP_ON_PATH);
    expect(lines.at(-1)).toBe("pellora --help");
  });

  it("names no install step outside the desktop app, and the backend only when the build needs it", () => {
    expect(installBlock({})).not.toMatch(/ln |npm /);
    expect(signInBlock({}).split("\n")[0]).toBe("pellora auth login --device");
    expect(signInBlock({ cliApiUrl: "http://127.0.0.1:4321" }).split("\n")[0]).toBe("pellora auth login --device --api-url http://127.0.0.1:4321");
  });
});
