import { describe, expect, it } from "vitest";
import { applySignInEvent, SignInEventGate, type SignInState } from "./signin-flow";
import type { SignInEvent } from "./types";

const event = (flow: string, kind: string, extra: Partial<SignInEvent> = {}): SignInEvent => ({ flow, provider: "openai", kind, ...extra });

describe("sign-in events before and after the flow is known", () => {
  it("holds events until the start answers, replays only that flow's, then lets only that flow through", () => {
    const gate = new SignInEventGate("openai");
    expect(gate.accept(event("f-old", "error", { message: "stopped" }))).toEqual([]);
    expect(gate.accept(event("f-new", "open_url", { url: "https://a.example/x" }))).toEqual([]);
    expect(gate.accept({ ...event("f-new", "progress"), provider: "anthropic" })).toEqual([]);
    expect(gate.start("f-new").map((e) => e.kind)).toEqual(["open_url"]);
    expect(gate.accept(event("f-old", "progress"))).toEqual([]);
    expect(gate.accept(event("f-new", "done")).map((e) => e.kind)).toEqual(["done"]);
  });

  it("forgets the old flow when a new attempt starts", () => {
    const gate = new SignInEventGate("openai");
    gate.start("f-1");
    gate.reset();
    expect(gate.accept(event("f-1", "progress"))).toEqual([]);
    expect(gate.start("f-2")).toEqual([]);
  });
});

describe("the sheet's state", () => {
  const run = (events: SignInEvent[], from: SignInState = { step: "starting" }) => events.reduce(applySignInEvent, from);

  it("collects the page, the prompt and the progress while waiting", () => {
    expect(
      run([
        event("f", "open_url", { url: "https://a.example", code: "ABCD-1234", instructions: "Enter the code" }),
        event("f", "prompt", { id: "p1", message: "Paste", placeholder: "code", secret: true }),
        event("f", "progress", { message: "Exchanging" }),
      ]),
    ).toEqual({
      step: "waiting",
      url: "https://a.example",
      code: "ABCD-1234",
      instructions: "Enter the code",
      prompt: { id: "p1", message: "Paste", placeholder: "code", secret: true },
      progress: "Exchanging",
    });
  });

  it.each([
    ["a prompt without an id is ignored", [event("f", "prompt", { message: "x" })], { step: "starting" }],
    ["an error without a code fails", [event("f", "error")], { step: "error", code: "failed", message: "" }],
    ["nothing moves after done", [event("f", "done"), event("f", "error", { code: "x" })], { step: "done" }],
    ["nothing moves after an error", [event("f", "error", { code: "timeout", message: "m" }), event("f", "done")], { step: "error", code: "timeout", message: "m" }],
  ])("%s", (_, events, state) => expect(run(events)).toEqual(state));
});
