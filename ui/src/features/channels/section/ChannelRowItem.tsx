// One row of the Channels screen: the account, how it stands, and the one
// thing to do about it next.
import { memo } from "react";
import { useLingui } from "@lingui/react/macro";
import { Badge, Button } from "../../../kit";
import { LocalConnectionBadge } from "../ChannelBadges";
import { accountLine } from "../channel-texts";
import type { LocalAnswer, LocalState } from "../channel-states";
import type { ChannelRow } from "./channel-list";

export type RowAction = "manage" | "authorize" | "reconnect" | "resume";

// Drawn again only when its own row or answers change, so that a search
// keystroke among thousands of rows costs only the rows it adds or drops.
export const ChannelRowItem = memo(function ChannelRowItem({
  row,
  local,
  answers,
  waiting,
  primary,
  onAction,
}: {
  row: ChannelRow;
  local: LocalState | null;
  answers: LocalAnswer;
  waiting: boolean;
  primary: boolean;
  onAction: (row: ChannelRow, action: RowAction) => void;
}) {
  const { t } = useLingui();
  const look = (main: boolean) => (main ? ("default" as const) : ("outlined" as const));

  if (row.attempt) {
    const a = row.attempt;
    return (
      <li className="flex items-center gap-3 rounded-lg border border-dashed border-border p-3" data-channel-row={row.key} data-row-state="pending">
        <div className="flex min-w-0 flex-1 flex-col gap-0.5">
          <span className="font-medium">{a.reconnectConnectionId ? t`Reconnect not finished` : t`Sign-in not finished`}</span>
          <span className="text-[13px] text-muted">
            {a.name ? `${a.name} · ` : ""}
            {a.phase === "selection" ? t`Waiting for you to choose` : t`Waiting for the browser`}
          </span>
        </div>
        <Button size="small" type="outlined" onClick={() => onAction(row, "resume")}>
          {t`Resume`}
        </Button>
      </li>
    );
  }

  const connection = row.connection!;
  const line = accountLine(connection, row.destination);
  let next: { action: RowAction; label: string } | null = null;
  if (waiting) next = { action: "resume", label: t`Resume` };
  else if (local === "here") next = { action: "authorize", label: t`Authorize on this computer` };
  else if (local === "again") next = { action: "authorize", label: t`Authorize again` };
  else if (row.state === "reconnect") next = { action: "reconnect", label: t`Reconnect` };
  return (
    <li className="flex flex-wrap items-center gap-3 rounded-lg border border-border p-3" data-channel-row={row.key} data-row-state={row.state}>
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <span className="truncate font-medium">{row.name || connection.name}</span>
        {line && <span className="text-[13px] text-muted">{line}</span>}
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <LocalConnectionBadge connection={connection} destination={row.destination} local={answers} waiting={waiting} />
        {row.destination?.agentPublishing && <Badge tone="info">{t`Agents publish`}</Badge>}
        {next && (
          <Button size="small" type={look(primary)} onClick={() => onAction(row, next.action)}>
            {next.label}
          </Button>
        )}
        <Button size="small" type="text" onClick={() => onAction(row, "manage")}>
          {t`Manage`}
        </Button>
      </div>
    </li>
  );
});
