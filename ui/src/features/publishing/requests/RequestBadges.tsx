// How a publication request shows in lists: its state as a badge, and its
// destinations as platform tiles or as the platform and the accounts' names.
import { Badge } from "../../../kit";
import { PlatformTile } from "../../../kit/brand/BrandMark";
import { CellLines, PlatformTiles } from "../../../kit/table/DataTable";
import { requestStateLabel, requestStateTone } from "./request-texts";

export function RequestStateBadge({ state }: { state: string }) {
  return <Badge tone={requestStateTone(state)}>{requestStateLabel(state)}</Badge>;
}

// names: the request's destination names (see requestDestinationNames).
export function RequestDestinationTiles({ provider, names }: { provider: string; names: readonly string[] }) {
  return (
    <span data-request-tiles="">
      <PlatformTiles platforms={names.map((name) => ({ platform: provider, title: name }))} />
    </span>
  );
}

// In a table cell: the platform once, then the accounts (requestAccountLines).
export function RequestAccounts({ provider, lines }: { provider: string; lines: readonly string[] }) {
  return (
    <span className="flex min-w-0 items-center gap-2" data-request-accounts="">
      <PlatformTile platform={provider} />
      <CellLines lines={lines} />
    </span>
  );
}
