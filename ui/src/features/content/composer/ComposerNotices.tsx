// What the editor shows under a copy's media and beside its form: the notice
// of media that don't match the type, the short-video reminder, and "Goes
// to", how the post fits each of the project's platforms.
import { Trans, useLingui } from "@lingui/react/macro";
import { Badge, Button, Notice, cn } from "../../../kit";
import { PlatformTile } from "../../../kit/brand/BrandMark";
import { platformDisplayName } from "../../media/platforms";
import { lengthText, type ContentType, type Fix, type Lane, type MediaFacts, type Mismatch } from "./composer-rules";
import { fitText, fixLabel, mismatchTexts, switchLabel } from "./composer-texts";
import { laneCopyFacts, postFit } from "./draft-fit";
import type { Variants } from "../content-records";
import type { ProjectDestination } from "../useProjectDestinations";

export function MismatchNotice({
  mismatch,
  type,
  unlocked,
  onSwitch,
  onChangeType,
}: {
  mismatch: Mismatch;
  type: ContentType;
  unlocked: boolean;
  onSwitch: (to: ContentType) => void;
  onChangeType: () => void;
}) {
  const { title, text } = mismatchTexts(mismatch.code, type, mismatch.switchTo);
  const target = mismatch.switchTo;
  const action = !unlocked ? undefined : mismatch.code === "post_has_video" ? (
    <Button size="small" type="outlined" onClick={onChangeType}>
      <Trans>Change type</Trans>
    </Button>
  ) : target ? (
    <Button size="small" type="outlined" onClick={() => onSwitch(target)}>
      {switchLabel(target)}
    </Button>
  ) : undefined;
  return (
    <Notice tone="warn" title={title} action={action}>
      {text}
    </Notice>
  );
}

export function ShortVideoReminder({ video }: { video?: MediaFacts }) {
  const { t } = useLingui();
  const time = lengthText(video?.durationMs);
  return (
    <p className="m-0 text-sm text-muted">
      {time
        ? t`YouTube shows a video as a Short when it is vertical or square and up to 3:00. This one is ${time}.`
        : t`YouTube shows a video as a Short when it is vertical or square and up to 3:00.`}
    </p>
  );
}

export function GoesTo({
  type,
  variants,
  facts,
  destinations,
  lanes,
  unlocked,
  onFix,
  onChangeType,
}: {
  type: ContentType;
  variants: Variants;
  facts: ReadonlyMap<string, MediaFacts>;
  destinations: readonly ProjectDestination[];
  lanes: readonly Lane[];
  unlocked: boolean;
  onFix: (lane: Lane, fix: Fix) => void;
  onChangeType: () => void;
}) {
  const { t } = useLingui();
  const fit = postFit(type, variants, facts, unlocked);
  const rank = (lane: Lane) => (fit[lane].tick ? 0 : fit[lane].state !== "disabled" ? 1 : fit[lane].fixes.length > 0 ? 2 : 3);
  const rows = [...lanes].sort((a, b) => rank(a) - rank(b));
  return (
    <section aria-label={t`Goes to`} className="flex flex-col gap-2">
      <h3 className="m-0 text-sm font-semibold">
        <Trans>Goes to</Trans>
      </h3>
      <ul className="m-0 flex list-none flex-col gap-2 p-0">
        {rows.map((lane) => {
          const row = fit[lane];
          const off = row.state === "disabled";
          const accounts = destinations.filter((d) => d.destination.provider === lane);
          const count = accounts.length;
          const account = count === 1 ? accounts[0]!.destination.name : t`${count} accounts`;
          const name = platformDisplayName(lane);
          return (
            <li key={lane} data-lane={lane} className="flex items-start gap-2 rounded-lg border border-border p-3">
              <span className={cn(off && "opacity-40")}>
                <PlatformTile platform={lane} />
              </span>
              <div className="flex min-w-0 flex-1 flex-col gap-1">
                <span className="text-sm font-medium">{off ? name : `${name} · ${account}`}</span>
                <span className="text-sm text-muted">{fitText(lane, row, type, laneCopyFacts(lane, variants, facts))}</span>
                {(row.fixes.length > 0 || (row.changeType && unlocked)) && (
                  <div className="flex flex-wrap gap-2">
                    {row.fixes.map((fix) => (
                      <Button key={fix} size="small" type="outlined" onClick={() => onFix(lane, fix)}>
                        {fixLabel(fix)}
                      </Button>
                    ))}
                    {row.changeType && unlocked && (
                      <Button size="small" type="text" onClick={onChangeType}>
                        <Trans>Change type</Trans>
                      </Button>
                    )}
                  </div>
                )}
              </div>
              <Badge tone={off ? "bad" : row.tick ? "ok" : "neutral"}>{off ? t`Can’t take it` : row.tick ? t`Ticked` : t`Not ticked`}</Badge>
            </li>
          );
        })}
      </ul>
      <p className="m-0 text-xs text-muted">{t`Ticked for you when you publish. Nothing is sent from here.`}</p>
    </section>
  );
}
