import { describe, expect, it } from "vitest";
import { GuardStore } from "./panel-context";

// Panels "a" and "b", both holding unsaved changes; `drawn` lists those whose footer is shown.
function store(drawn: string[]) {
  const guards = new GuardStore();
  for (const id of ["a", "b"]) guards.dirty.set(id, () => true);
  for (const id of drawn) guards.askers.add(id);
  return guards;
}

describe("the unsaved-change guard", () => {
  it("asks in the first listed panel that can show the question, and keeps asking there", () => {
    const guards = store(["a", "b"]);
    const proceed = () => undefined;
    expect(guards.check(["b", "a"], proceed)).toBe(true);
    expect(guards.get()).toEqual({ panelId: "b", proceed });
    expect(guards.check(["b"], () => undefined)).toBe(true);
    expect(guards.get()?.proceed).toBe(proceed);
  });

  it("never blocks a close with a question nobody can see", () => {
    const guards = store(["a"]);
    expect(guards.check(["b"], () => undefined)).toBe(false);
    expect(guards.check(["a"], () => undefined)).toBe(true);
    // The asking panel's footer goes away without taking its question along.
    guards.askers.delete("a");
    expect(guards.check(["a"], () => undefined)).toBe(false);
    expect(guards.get()).toBeNull();
  });
});
