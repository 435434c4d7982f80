// The desktop entry that scripts/run installs: the program as the handler of
// pellora:// links, and the icon the build rendered beside it in the user's
// hicolor theme under the entry's icon name. Needs PELLORA_BIN only.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const binary = process.env.PELLORA_BIN;
const root = fileURLToPath(new URL("../../..", import.meta.url));

// Width and height from a PNG's header.
const pngSize = (file) => {
  const bytes = fs.readFileSync(file);
  assert.equal(bytes.subarray(1, 4).toString(), "PNG", file);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
};

test("the desktop entry names the rendered icon, installed into the user's hicolor theme", () => {
  assert.ok(binary, "PELLORA_BIN must be set");
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "pellora-entry-"));
  const data = path.join(home, "data");
  const config = path.join(home, "config");
  try {
    const install = () =>
      execFileSync("bash", ["-c", 'source scripts/lib/desktop-entry.sh && install_desktop_entry "$1"', "install", binary], {
        cwd: root,
        env: { ...process.env, HOME: home, XDG_DATA_HOME: data, XDG_CONFIG_HOME: config },
        stdio: ["ignore", "pipe", "pipe"],
      });
    install();
    // A second run replaces what the first installed.
    install();

    const entry = fs.readFileSync(path.join(data, "applications", "com.pellora.app.desktop"), "utf8");
    assert.match(entry, /^Icon=com\.pellora\.app$/m);
    assert.match(entry, new RegExp(`^Exec="${binary.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}" %u$`, "m"));
    assert.match(fs.readFileSync(path.join(config, "mimeapps.list"), "utf8"), /^x-scheme-handler\/pellora=com\.pellora\.app\.desktop$/m);

    const theme = path.join(data, "icons", "hicolor");
    for (const size of [16, 32, 48, 128, 256, 512]) {
      assert.deepEqual(pngSize(path.join(theme, `${size}x${size}`, "apps", "com.pellora.app.png")), [size, size]);
    }
    assert.match(fs.readFileSync(path.join(theme, "scalable", "apps", "com.pellora.app.svg"), "utf8"), /^<svg /);
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
});
