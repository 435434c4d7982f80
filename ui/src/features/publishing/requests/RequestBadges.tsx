// How a publication request shows in lists: its state as a badge, its
// destinations as platform tiles or as the platform and the accounts' names,
// and the two-line cells of its table.
import { Badge, cn } from "../../../kit";
import { PlatformTile } from "../../../kit/brand/BrandMark";
import { requestStateLabel, requestStateTone, requestTiles } from "./request-texts";

export function RequestStateBadge({ state }: { state: string }) {
  return <Badge tone={requestStateTone(state)}>{requestStateLabel(state)}</Badge>;
}

// names: the request's destination names (see requestDestinationNames).
export function RequestDestinationTiles({ provider, names }: { provider: string; names: readonly string[] }) {
  const { tiles, more } = requestTiles(names);
  return (
    <span className="inline-flex items-center gap-1" data-request-tiles="">
      {tiles.map((name, i) => (
        <PlatformTile key={`${name}-${i}`} platform={provider} title={name} />
      ))}
      {more && (
        <span className="font-mono text-xs text-muted" title={more.names.join(", ")}>
          {more.label}
        </span>
      )}
    </span>
  );
}

// In a table cell: the platform once, then the accounts by name, the first
// over the others.
export function RequestAccounts({ provider, names }: { provider: string; names: readonly string[] }) {
  const [first = "", ...others] = names;
  return (
    <span className="flex min-w-0 items-center gap-2" data-request-accounts="">
      <PlatformTile platform={provider} />
      <Lines lines={others.length > 0 ? [first, others.join(", ")] : [first]} />
    </span>
  );
}

// A cell's value over its detail; a single phrase may wrap once instead.
export function Lines({ lines, strong, wrap }: { lines: string[]; strong?: boolean; wrap?: boolean }) {
  const [first, second] = lines;
  if (second === undefined)
    return <span className={wrap ? "line-clamp-2 whitespace-normal leading-tight" : "block min-w-0 truncate"} title={first}>{first}</span>;
  return (
    <span className="flex min-w-0 flex-col leading-tight">
      <span className={cn("truncate", strong && "font-medium")} title={first}>
        {first}
      </span>
      <span className="truncate text-xs text-faint" title={second}>
        {second}
      </span>
    </span>
  );
}
