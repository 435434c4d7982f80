import { afterEach, describe, expect, it } from "vitest";
import type { IpcBridge } from "../api/ipc";
import { askOpenDialog } from "./native-dialog";

// A dialog that answers when the test lets it, as the person takes their time.
function heldDialog() {
  const asked: unknown[] = [];
  let answer: (path: string | null) => void = () => {};
  window.__PELLORA_IPC__ = {
    invoke: (name: string, args?: Record<string, unknown>) => {
      asked.push({ name, args });
      return new Promise((resolve) => (answer = resolve));
    },
    listen: () => Object.assign(() => {}, { ready: Promise.resolve() }),
  } as unknown as IpcBridge;
  return { asked, answer: (path: string | null) => answer(path) };
}

afterEach(() => {
  delete window.__PELLORA_IPC__;
});

describe("askOpenDialog", () => {
  const cases: { name: string; answer: string | null; closesFirst: boolean; expected: string | null }[] = [
    { name: "a path chosen while the asker is shown", answer: "/home/me/site", closesFirst: false, expected: "/home/me/site" },
    { name: "a path chosen after the asker closed is dropped", answer: "/home/me/site", closesFirst: true, expected: null },
    { name: "a cancel", answer: null, closesFirst: false, expected: null },
    { name: "an empty answer", answer: "", closesFirst: false, expected: null },
  ];
  it.each(cases)("$name", async ({ answer, closesFirst, expected }) => {
    const dialog = heldDialog();
    const asker = { current: true };
    const chosen = askOpenDialog(asker, { title: "Choose", directory: true, defaultPath: "/home/me" });
    if (closesFirst) asker.current = false;
    dialog.answer(answer);
    expect(await chosen).toBe(expected);
    expect(dialog.asked).toEqual([{ name: "plugin:dialog|open", args: { title: "Choose", multiple: false, directory: true, defaultPath: "/home/me" } }]);
  });

  it("asks nothing outside the desktop app", async () => {
    expect(await askOpenDialog({ current: true }, { title: "Choose", directory: false })).toBeNull();
  });
});
