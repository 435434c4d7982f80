import { describe, expect, it } from "vitest";
import { createDueCheckQueue, type DueCheck, type StoppedBy } from "./due-checks";
import type { Publication, PublicationTarget } from "../sheet/publication-records";

const NOW = Date.UTC(2026, 5, 1, 10, 0);
const past = new Date(NOW - 60_000).toISOString();
const held = (id: string, patch: Partial<PublicationTarget> = {}): PublicationTarget => ({
  id, version: 1, provider: "facebook", destinationId: `d-${id}`, state: "scheduled_on_platform", publishId: `post-${id}`, dueAt: past, ...patch,
});
const publication = (targets: PublicationTarget[]): Publication => ({ id: "p", version: 1, title: "Post", summary: "scheduled", targets });

function harness() {
  let clock = NOW;
  const pending: { due: DueCheck; settle: (failure?: unknown) => void }[] = [];
  let checked = 0;
  // What this computer's store answers about the stopping account, and who was asked.
  let authorized: boolean | Error | Promise<boolean> = false;
  const asked: StoppedBy[] = [];
  const queue = createDueCheckQueue(
    (due) => new Promise<void>((resolve, reject) => pending.push({ due, settle: (failure) => (failure ? reject(failure) : resolve()) })),
    () => (checked += 1),
    (stopped) => {
      asked.push(stopped);
      return authorized instanceof Error ? Promise.reject(authorized) : Promise.resolve(authorized);
    },
    () => clock,
  );
  return {
    queue, pending, asked, checked: () => checked, advance: (ms: number) => (clock += ms),
    authorize: (answer: boolean | Error | Promise<boolean>) => (authorized = answer),
  };
}
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the due-check queue", () => {
  it("runs at most 4 checks at once and each target at most every 30 s", async () => {
    const { queue, pending, checked, advance } = harness();
    const targets = ["a", "b", "c", "d", "e"].map((id) => held(id));
    queue.offer([publication(targets)]);
    expect(pending.map((p) => p.due.target.id)).toEqual(["a", "b", "c", "d"]);
    queue.offer([publication(targets)]);
    expect(pending).toHaveLength(4);
    pending[0]!.settle();
    await flush();
    expect(checked()).toBe(1);
    queue.offer([publication(targets)]);
    expect(pending.map((p) => p.due.target.id)).toEqual(["a", "b", "c", "d", "e"]);
    advance(29_000);
    queue.offer([publication(targets)]);
    expect(pending).toHaveLength(5);
    for (const p of pending.slice(1)) p.settle();
    await flush();
    advance(1_000);
    queue.offer([publication(targets)]);
    expect(pending.slice(5).map((p) => p.due.target.id)).toEqual(["a", "b", "c", "d"]);
  });

  it.each([
    ["held before its time", held("x", { dueAt: new Date(NOW + 60_000).toISOString() }), false],
    ["held without a post id", held("x", { publishId: null }), false],
    ["processing past its next check", held("x", { state: "processing", dueAt: null, nextAt: past }), true],
    ["processing before its next check", held("x", { state: "processing", nextAt: new Date(NOW + 1).toISOString() }), false],
    ["published", held("x", { state: "published" }), false],
  ])("checks a target %s: %s", (_, target, expected) => {
    const { queue, pending } = harness();
    queue.offer([publication([target])]);
    expect(pending.length > 0).toBe(expected);
  });

  it.each(["channel_authorization_required", "channel_authorization_lost"])("stops on %s until the account is authorized here again", async (code) => {
    const { queue, pending, asked, advance, authorize } = harness();
    queue.authorizationsAt(3);
    queue.offer([publication([held("a")])]);
    pending[0]!.settle({ code });
    await flush();
    expect(queue.state().stoppedBy).toMatchObject({ targetId: "a", provider: "facebook", destinationId: "d-a" });
    advance(60_000);
    queue.offer([publication([held("a"), held("b")])]);
    expect(pending).toHaveLength(1);
    // Another screen opening sees the same authorizations: nobody is asked.
    queue.authorizationsAt(3);
    await flush();
    expect(asked).toHaveLength(0);
    // The window regains focus with the account still missing, or the store
    // can't answer: still stopped, so the other account's post isn't checked.
    queue.authorizationsAt(4);
    await flush();
    authorize(new Error("store locked"));
    queue.authorizationsAt(5);
    await flush();
    expect(asked.map((s) => s.targetId)).toEqual(["a", "a"]);
    queue.offer([publication([held("a"), held("b")])]);
    expect(pending).toHaveLength(1);
    expect(queue.state().stoppedBy).toMatchObject({ targetId: "a" });
    // Its tokens are back: the checks run again.
    authorize(true);
    queue.authorizationsAt(6);
    await flush();
    expect(queue.state().stoppedBy).toBeNull();
    queue.offer([publication([held("a"), held("b")])]);
    expect(pending.map((p) => p.due.target.id)).toEqual(["a", "a", "b"]);
  });

  it("keeps a stop of the next person when the answer about the last one's account comes late", async () => {
    const { queue, pending, authorize } = harness();
    queue.authorizationsAt(1);
    queue.offer([publication([held("a")])]);
    pending[0]!.settle({ code: "channel_authorization_required" });
    await flush();
    let answer: (authorized: boolean) => void = () => undefined;
    authorize(new Promise<boolean>((resolve) => (answer = resolve)));
    queue.authorizationsAt(2);
    queue.reset();
    queue.offer([publication([held("b")])]);
    pending[1]!.settle({ code: "channel_authorization_required" });
    await flush();
    answer(true);
    await flush();
    expect(queue.state().stoppedBy).toMatchObject({ targetId: "b" });
  });

  it("forgets everything when the person changes, and late answers of the last one do nothing", async () => {
    const { queue, pending, checked } = harness();
    queue.offer([publication([held("a")])]);
    queue.reset();
    pending[0]!.settle({ code: "channel_authorization_lost" });
    await flush();
    expect(queue.state().stoppedBy).toBeNull();
    expect(checked()).toBe(0);
    queue.offer([publication([held("a")])]);
    expect(pending).toHaveLength(2);
  });
});
