import { describe, expect, it } from "vitest";
import type { MediaFacts } from "../composer/composer-rules";
import { MediaFactsLoader } from "./media-facts-loader";

const unmeasured: MediaFacts = { kind: "video" };
const measured: MediaFacts = { kind: "video", width: 1080, height: 1920, durationMs: 30_000 };
const image: MediaFacts = { kind: "image", width: 640, height: 480 };

// A loader whose reads answer from `answers` (a missing one fails), logging
// each read; `done` holds the media whose upload has finished.
function world(answers: Record<string, MediaFacts>) {
  const log: string[] = [];
  const done = new Set<string>();
  let changes = 0;
  const loader = new MediaFactsLoader(() => changes++);
  const read = async (id: string) => {
    log.push(id);
    const facts = answers[id];
    if (!facts) throw new Error("gone");
    return facts;
  };
  const update = async (ids: string[]) => {
    loader.update(ids, (id) => done.has(id), read);
    await new Promise((resolve) => setTimeout(resolve));
  };
  return { loader, log, done, answers, update, changes: () => changes };
}

describe("the media facts loader", () => {
  it("reads each medium once and again only after its own upload finished", async () => {
    const w = world({ v1: unmeasured, v2: unmeasured, i1: image });
    await w.update(["v1", "v2", "i1", "v1"]);
    expect(w.log).toEqual(["v1", "v2", "i1"]);
    expect(w.loader.facts.get("i1")).toEqual(image);

    // Another medium's upload ends, and the draft gains a medium: only that one is new.
    w.done.add("x");
    await w.update(["v1", "v2", "i1", "v3"]);
    expect(w.log).toEqual(["v1", "v2", "i1", "v3"]);
    expect(w.loader.failed).toEqual(new Set(["v3"]));

    // v1's upload ends: the backend measured it.
    w.answers.v1 = measured;
    w.done.add("v1");
    await w.update(["v1", "v2", "i1", "v3"]);
    await w.update(["v1", "v2", "i1", "v3"]);
    expect(w.log).toEqual(["v1", "v2", "i1", "v3", "v1"]);
    expect(w.loader.facts.get("v1")).toEqual(measured);

    // A failed read is tried again once its upload finished, and clears the failure.
    w.answers.v3 = measured;
    w.done.add("v3");
    await w.update(["v3"]);
    expect(w.log.at(-1)).toBe("v3");
    expect(w.loader.failed.size).toBe(0);
    expect(w.loader.facts.get("v3")).toEqual(measured);
  });

  it("keeps only the answer of a medium's latest read; a stop drops the reads that run, to be read again", async () => {
    let answer!: (facts: MediaFacts) => void;
    const loader = new MediaFactsLoader(() => {});
    loader.update(["v1"], () => false, () => new Promise((resolve) => (answer = resolve)));
    const first = answer;
    loader.update(["v1"], () => true, () => new Promise((resolve) => (answer = resolve)));
    answer(measured);
    first(unmeasured);
    await new Promise((resolve) => setTimeout(resolve));
    expect(loader.facts.get("v1")).toEqual(measured);

    loader.update(["v2"], () => false, () => new Promise((resolve) => (answer = resolve)));
    loader.stop();
    answer(measured);
    await new Promise((resolve) => setTimeout(resolve));
    expect(loader.facts.has("v2")).toBe(false);
    const again: string[] = [];
    loader.update(["v1", "v2"], () => false, async (id) => (again.push(id), measured));
    await new Promise((resolve) => setTimeout(resolve));
    expect(again).toEqual(["v2"]);
    expect(loader.facts.get("v2")).toEqual(measured);
  });
});
