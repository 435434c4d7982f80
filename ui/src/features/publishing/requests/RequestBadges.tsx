// How a publication request shows in lists: its state as a badge and its
// destinations as platform tiles.
import { Badge } from "../../../kit";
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
