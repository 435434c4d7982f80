// Why files or entries were refused, one line each.
import type { Refusal } from "./types";

export function RefusalList({ refusals }: { refusals: Refusal[] }) {
  return (
    <ul className="m-0 flex list-none flex-col gap-0.5 p-0" data-refusals="">
      {refusals.map((refusal, at) => (
        <li key={at}>
          {refusal.path !== "." && <span className="font-mono text-xs">{refusal.path}: </span>}
          {refusal.why}
        </li>
      ))}
    </ul>
  );
}
