import { describe, expect, it } from "vitest";
import { keysInOrder } from "./keys-in-order";

// A writer whose answers come back only when the test says so.
function heldWrites() {
  const sent: string[] = [];
  const answers: { ok: () => void; fail: () => void }[] = [];
  const send = (data: string) =>
    new Promise<void>((ok, fail) => {
      sent.push(data);
      answers.push({ ok, fail: () => fail(new Error("not running")) });
    });
  return { send, sent, answers };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("keys on their way to a terminal", () => {
  it("go one write at a time, in the order typed, with the keys typed meanwhile together in the next", async () => {
    const writes = heldWrites();
    const type = keysInOrder(writes.send);
    for (const key of ["l", "s", "\r"]) type(key);
    await settle();
    expect(writes.sent).toEqual(["l"]);
    writes.answers[0]!.ok();
    await settle();
    expect(writes.sent).toEqual(["l", "s\r"]);
    type("x");
    await settle();
    expect(writes.sent).toEqual(["l", "s\r"]);
    writes.answers[1]!.ok();
    await settle();
    expect(writes.sent).toEqual(["l", "s\r", "x"]);
    writes.answers[2]!.ok();
    await settle();
    type("y");
    await settle();
    expect(writes.sent).toEqual(["l", "s\r", "x", "y"]);
  });

  it("go on after a write that failed", async () => {
    const writes = heldWrites();
    const type = keysInOrder(writes.send);
    type("a");
    await settle();
    type("b");
    writes.answers[0]!.fail();
    await settle();
    expect(writes.sent).toEqual(["a", "b"]);
  });
});
