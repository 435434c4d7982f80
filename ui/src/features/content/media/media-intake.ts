// Files offered to a post are cut to the room it has left before anything is
// read: fifty dropped videos must not all be read into the page to attach ten.
import { plural } from "@lingui/core/macro";
import { fileNameOf } from "../../media/local-files";

export function takeWithinRoom<T>(items: readonly T[], room: number): { taken: T[]; skipped: number } {
  const taken = items.slice(0, Math.max(0, room));
  return { taken, skipped: items.length - taken.length };
}

export function skippedText(skipped: number, most: number): string {
  return most === 1
    ? plural(skipped, { one: "This post holds one video, so # file wasn’t added.", other: "This post holds one video, so # files weren’t added." })
    : plural(skipped, { one: "A post holds at most 10 files, so # wasn’t added.", other: "A post holds at most 10 files, so # weren’t added." });
}

// Dropped paths within the room, read one after another; each failure is
// told with the file's name.
export async function readDroppedPaths(
  paths: readonly string[],
  room: number,
  read: (path: string) => Promise<File>,
  failureText: (failure: unknown) => string,
): Promise<{ files: { file: File; path: string }[]; failures: string[]; skipped: number }> {
  const { taken, skipped } = takeWithinRoom(paths, room);
  const files: { file: File; path: string }[] = [];
  const failures: string[] = [];
  for (const path of taken) {
    try {
      files.push({ file: await read(path), path });
    } catch (failure) {
      failures.push(`${fileNameOf(path)}: ${failureText(failure)}`);
    }
  }
  return { files, failures, skipped };
}
