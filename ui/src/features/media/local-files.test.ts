import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { i18n } from "@lingui/core";
import type { IpcBridge } from "../../api/ipc";
import { chooseOriginalFile } from "./local-files";

beforeAll(() => i18n.loadAndActivate({ locale: "en", messages: {} }));

// The desktop's dialog picks a PNG of 16 bytes; its bytes come from the
// bulk path once the test lets the read finish.
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d, 0x49, 0x48, 0x44, 0x52]);
function desktop() {
  const invoked: string[] = [];
  window.__PELLORA_IPC__ = {
    invoke: async (name: string) => {
      invoked.push(name);
      if (name === "plugin:dialog|open") return "/home/me/photo.png";
      if (name === "plugin:fs|stat") return { isFile: true, size: PNG.length, mtime: 1 };
      throw new Error(`unexpected ${name}`);
    },
    listen: () => Object.assign(() => {}, { ready: Promise.resolve() }),
  } as unknown as IpcBridge;
  let finishRead: () => void = () => {};
  const read = new Promise<void>((resolve) => (finishRead = resolve));
  const fetched = vi.fn(async () => {
    await read;
    return new Response(PNG);
  });
  vi.stubGlobal("fetch", fetched);
  return { invoked, fetched, finishRead: () => finishRead() };
}

afterEach(() => {
  delete window.__PELLORA_IPC__;
  vi.unstubAllGlobals();
});

describe("chooseOriginalFile", () => {
  it("gives the chosen file to the sheet that is still shown", async () => {
    const world = desktop();
    const chosen = chooseOriginalFile({ current: true });
    world.finishRead();
    const answer = await chosen;
    expect(answer?.path).toBe("/home/me/photo.png");
    expect(answer?.file.type).toBe("image/png");
  });

  it("drops the file when its sheet closed while the file was read", async () => {
    const world = desktop();
    const asker = { current: true };
    const chosen = chooseOriginalFile(asker);
    await vi.waitFor(() => expect(world.fetched).toHaveBeenCalled());
    asker.current = false;
    world.finishRead();
    expect(await chosen).toBeNull();
  });

  it("reads nothing when the dialog answers after its sheet closed", async () => {
    const world = desktop();
    const asker = { current: true };
    const chosen = chooseOriginalFile(asker);
    asker.current = false;
    expect(await chosen).toBeNull();
    expect(world.invoked).toEqual(["plugin:dialog|open"]);
    expect(world.fetched).not.toHaveBeenCalled();
  });
});
