// The channel list of the publish review: the rows in their groups, each
// with its tick, platform, note and the fixes the person can make.
import { Trans, useLingui } from "@lingui/react/macro";
import { Film, ImagePlus, Images, Link2Off, type LucideIcon } from "lucide-react";
import { Button, Checkbox, SurfaceCard, cn } from "../../../kit";
import { PlatformTile } from "../../../kit/brand/BrandMark";
import type { Fix } from "../../content/composer/composer-rules";
import { fixLabel } from "../../content/composer/composer-texts";
import { channelNoteText, groupHeadingText } from "./channel-row-texts";
import { groupHeading, type ChannelRow, type RowAction } from "./channel-rows";
import { platformName } from "../rules/platforms";

const FIX_ICONS: Record<Fix, LucideIcon> = { addPhoto: ImagePlus, addVideo: Film, removeLink: Link2Off, changePhotos: Images };

export interface DestinationItem {
  connection: { id: string; state: string };
  destination: { id: string; name: string };
}

export interface ChannelRowsListProps {
  rows: readonly ChannelRow[];
  items: readonly DestinationItem[];
  ticks: Readonly<Record<string, boolean>>;
  frozen: (row: ChannelRow) => boolean;
  panelId: string;
  onTick: (id: string, ticked: boolean) => void;
  onAction: (row: ChannelRow, action: RowAction) => void;
}

export function ChannelRowsList({ rows, items, ticks, frozen, panelId, onTick, onAction }: ChannelRowsListProps) {
  const { t } = useLingui();
  const byId = new Map(items.map((item) => [item.destination.id, item]));
  return (
    <div className="flex flex-col gap-2">
      <SurfaceCard flat className="flex flex-col">
        {rows.map((row, index) => {
          const heading = groupHeading(rows, index);
          const item = byId.get(row.id);
          const boxId = `${panelId}-tick-${row.id}`;
          const noteId = `${boxId}-note`;
          const reconnect = row.tickable && item !== undefined && item.connection.state !== "connected";
          return (
            <div key={row.id} className="flex flex-col [&+&]:border-t [&+&]:border-border">
              {heading && <h4 className="m-0 px-4 pt-3 text-xs font-semibold uppercase tracking-wide text-faint">{groupHeadingText(heading)}</h4>}
              <div data-channel-row={row.provider} data-group={row.group} className="flex items-start gap-3 px-4 py-3">
                <Checkbox
                  id={boxId}
                  className="mt-0.5"
                  checked={row.tickable && ticks[row.id] === true}
                  disabled={!row.tickable || frozen(row)}
                  aria-describedby={noteId}
                  onCheckedChange={(value) => onTick(row.id, value === true)}
                />
                <span className={cn(!row.tickable && "opacity-40")}>
                  <PlatformTile platform={row.provider} />
                </span>
                <div className="flex min-w-0 flex-1 flex-col gap-1">
                  <label htmlFor={boxId} className="text-sm font-medium">
                    {platformName(row.provider)} · {item?.destination.name ?? ""}
                  </label>
                  <span id={noteId} className="text-sm text-muted">
                    {channelNoteText(row.note)}
                  </span>
                  {reconnect && <span className="text-sm text-warn">{t`Needs reconnecting: tick it to reconnect below`}</span>}
                  {row.actions.length > 0 && (
                    <div className="flex flex-wrap gap-2">
                      {row.actions.map((action) => {
                        if (action === "changeType")
                          return (
                            <Button key={action} size="small" type="text" onClick={() => onAction(row, action)}>
                              <Trans>Change type</Trans>
                            </Button>
                          );
                        const Icon = FIX_ICONS[action];
                        return (
                          <Button key={action} size="small" type="outlined" icon={<Icon size={14} aria-hidden />} onClick={() => onAction(row, action)}>
                            {fixLabel(action)}
                          </Button>
                        );
                      })}
                    </div>
                  )}
                </div>
              </div>
            </div>
          );
        })}
      </SurfaceCard>
      <p className="m-0 text-xs text-muted">{t`Ticked for you from the type. A tick is not consent; each ticked channel still asks you to confirm.`}</p>
    </div>
  );
}
