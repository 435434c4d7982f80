import { describe, expect, it } from "vitest";
import { createDueCheckQueue, type DueCheck } from "./due-checks";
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
  const queue = createDueCheckQueue(
    (due) => new Promise<void>((resolve, reject) => pending.push({ due, settle: (failure) => (failure ? reject(failure) : resolve()) })),
    () => (checked += 1),
    () => clock,
  );
  return { queue, pending, checked: () => checked, advance: (ms: number) => (clock += ms) };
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

  it.each(["channel_authorization_required", "channel_authorization_lost"])("stops on %s until a local change resumes it", async (code) => {
    const { queue, pending, advance } = harness();
    queue.authorizationsAt(3);
    queue.offer([publication([held("a")])]);
    pending[0]!.settle({ code });
    await flush();
    expect(queue.state().stoppedBy).toMatchObject({ targetId: "a", provider: "facebook" });
    advance(60_000);
    queue.offer([publication([held("a"), held("b")])]);
    expect(pending).toHaveLength(1);
    // Another screen opening sees the same authorizations: still stopped.
    queue.authorizationsAt(3);
    queue.offer([publication([held("a"), held("b")])]);
    expect(pending).toHaveLength(1);
    queue.authorizationsAt(4);
    queue.offer([publication([held("a"), held("b")])]);
    expect(pending.map((p) => p.due.target.id)).toEqual(["a", "a", "b"]);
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
