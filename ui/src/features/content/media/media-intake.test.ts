import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../../i18n/i18n";
import { readDroppedPaths, skippedText, takeWithinRoom } from "./media-intake";

beforeAll(() => i18n.activate("en"));

describe("files within the room", () => {
  it.each([
    [12, 10, 10, 2],
    [3, 10, 3, 0],
    [2, 0, 0, 2],
    [2, -1, 0, 2],
  ])("%i offered with room %i: %i taken, %i skipped", (offered, room, taken, skipped) => {
    const result = takeWithinRoom(Array.from({ length: offered }, (_, i) => i), room);
    expect([result.taken.length, result.skipped]).toEqual([taken, skipped]);
  });

  it.each([
    [2, 10, "A post holds at most 10 files, so 2 weren’t added."],
    [1, 10, "A post holds at most 10 files, so 1 wasn’t added."],
    [1, 1, "This post holds one video, so 1 file wasn’t added."],
    [3, 1, "This post holds one video, so 3 files weren’t added."],
  ])("%i skipped of most %i", (skipped, most, text) => {
    expect(skippedText(skipped, most)).toBe(text);
  });

  it("a drop of 12 paths reads only the first 10, one after another, and names the files that failed", async () => {
    const paths = Array.from({ length: 12 }, (_, i) => `/home/me/drop/clip ${i}.mp4`);
    const asked: string[] = [];
    let reading = 0;
    let mostAtOnce = 0;
    const read = async (path: string) => {
      asked.push(path);
      reading += 1;
      mostAtOnce = Math.max(mostAtOnce, reading);
      await new Promise((r) => setTimeout(r, 1));
      reading -= 1;
      if (path.endsWith("3.mp4")) throw new Error("gone");
      return new File([new Uint8Array(4)], path);
    };
    const result = await readDroppedPaths(paths, 10, read, (failure) => (failure as Error).message);
    expect(asked).toEqual(paths.slice(0, 10));
    expect(mostAtOnce).toBe(1);
    expect(result.files.map((f) => f.path)).toEqual(paths.slice(0, 10).filter((p) => !p.endsWith("3.mp4")));
    expect(result.failures).toEqual(["clip 3.mp4: gone"]);
    expect(result.skipped).toBe(2);
  });
});
