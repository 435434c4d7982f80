// When one platform's post goes: now, or at a time the platform holds it
// until, picked in any zone with the instant it stands for spelled out.
import { useLingui } from "@lingui/react/macro";
import { RadioCards } from "../../../kit";
import { relativeTime } from "../../../i18n/formats";
import { dueTimeText } from "../sheet/publication-texts";
import { SchedulePicker, choiceInstant, type ScheduleChoice } from "../schedule";
import { type PublishPlatform } from "../rules/platforms";
import { thisComputerZone } from "./body-maker";
import type { SchedulingOption } from "./scheduling-option";

export interface LaneWhenProps {
  platform: PublishPlatform;
  option: SchedulingOption;
  scheduled: boolean;
  choice: ScheduleChoice;
  error?: string;
  disabled: boolean;
  onScheduled: (scheduled: boolean) => void;
  onChoice: (choice: ScheduleChoice) => void;
}

export function LaneWhen({ platform, option, scheduled, choice, error, disabled, onScheduled, onChoice }: LaneWhenProps) {
  const { t } = useLingui();
  const now = platform === "youtube" ? t`Upload now` : t`Publish now`;
  const instant = scheduled ? choiceInstant(choice) : undefined;
  const own = thisComputerZone();
  const sendAt = instant === undefined ? "" : dueTimeText(instant, choice.zone);
  const fromNow = instant === undefined ? "" : relativeTime(instant);
  const localAt = instant !== undefined && choice.zone !== own ? dueTimeText(instant, own) : "";
  const ownZone = own.replaceAll("_", " ");
  return (
    <div className="flex flex-col gap-2">
      <RadioCards
        aria-label={t`When`}
        value={scheduled ? "scheduled" : "now"}
        onChange={(value) => onScheduled(value === "scheduled")}
        options={[
          { value: "now", label: now, disabled },
          option.kind === "disabled"
            ? { value: "scheduled", label: <TwoLines label={option.label} under={option.reason} />, aside: option.aside, disabled: true }
            : {
                value: "scheduled",
                label: option.kind === "native" ? <TwoLines label={option.label} under={option.hint} muted /> : t`Schedule for a time`,
                disabled: disabled || option.kind === "checking",
              },
        ]}
      />
      {scheduled && option.kind === "native" && (
        <div className="flex flex-col gap-2">
          <SchedulePicker value={choice} onChange={onChoice} window={option.window} disabled={disabled} />
          {/* The picker itself says what is wrong with a time. */}
          {!error && instant !== undefined && (
            <span className="text-sm text-muted">
              {t`Goes out at ${sendAt} · ${fromNow}. The server confirms the exact time when you save.`}
              {localAt && ` ${t`That is ${localAt} in ${ownZone} (this computer).`}`}
            </span>
          )}
        </div>
      )}
    </div>
  );
}

// Hints and reasons are part of the label, under its first line: both rows keep one shape
// whatever the text's length, and the row's side stays free for "Not available".
function TwoLines({ label, under, muted = false }: { label: string; under: string; muted?: boolean }) {
  return (
    <span className="flex flex-col gap-0.5">
      <span>{label}</span>
      <span className={muted ? "text-xs text-muted" : "text-xs"}>{under}</span>
    </span>
  );
}
