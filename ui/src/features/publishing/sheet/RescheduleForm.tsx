// A new time for a held YouTube or Facebook post: the accounts that move and
// those that stay, the picker in the publication's zone, and the person's
// consent to the platform publishing it at the new time.
import { useState } from "react";
import { useLingui } from "@lingui/react/macro";
import { Button, Checkbox, Notice } from "../../../kit";
import { useRequestContext } from "../../../app/RequestContext";
import { fullTime } from "../../../i18n/formats";
import { publicationErrorMessage } from "./publication-errors";
import { consentTextVersions } from "../rules/platform-settings";
import { isPublishPlatform } from "../rules/platforms";
import { nativeScheduleWindows, scheduleTimeError } from "../schedule/schedule-time";
import { SchedulePicker } from "../schedule/SchedulePicker";
import { choiceInstant, startingChoice, type ScheduleChoice } from "../schedule/schedule-choice";
import { missingAuthorization, reschedule } from "./publication-actions";
import { timeOf, type Publication } from "./publication-records";
import { movesWithTime, providerName, targetStateLabel } from "./publication-states";

export function RescheduleForm({ publication, onCancel, onDone }: { publication: Publication; onCancel: () => void; onDone: (answer: Publication, notice: string) => void }) {
  const { t } = useLingui();
  const { request } = useRequestContext();
  const provider = publication.targets[0]?.provider ?? "";
  const platform = providerName(provider);
  const window = provider === "youtube" || provider === "facebook" ? nativeScheduleWindows[provider] : undefined;
  const zone = publication.timeZone ?? "UTC";
  const [choice, setChoice] = useState<ScheduleChoice>(() => startingChoice(timeOf(publication.dueAt), zone, window));
  const [consented, setConsented] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const moving = publication.targets.filter((target) => movesWithTime(target));
  const staying = publication.targets.filter((target) => !moving.includes(target));
  const timeError = scheduleTimeError(choice, window);
  const name = (target: (typeof publication.targets)[number]) => target.destinationName ?? platform;

  const save = async () => {
    if (!consented || timeError || !isPublishPlatform(provider)) return;
    setBusy(true);
    setError("");
    try {
      const answer = await reschedule(request, publication, moving, choice, consentTextVersions[provider]);
      const title = publication.title;
      const due = fullTime(choiceInstant(choice) ?? Date.now(), choice.zone);
      onDone(answer, t`${title} is scheduled on ${platform} for ${due}. Accounts already published are not sent again.`);
    } catch (failure) {
      setError(missingAuthorization(failure) ? t`${platform} isn’t authorized on this computer. Authorize it, then save again. Nothing changed.` : publicationErrorMessage(failure, provider));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-3 rounded-lg border border-border p-3" role="group" aria-label={t`Change time`}>
      <SchedulePicker value={choice} onChange={setChoice} window={window} disabled={busy} />
      <div className="text-sm">
        <p className="font-semibold text-text">{t`Moves to the new time`}</p>
        {moving.map((target) => (
          <p key={target.id} className="text-muted">
            {name(target)} · {targetStateLabel(target)}
          </p>
        ))}
        {staying.length > 0 && <p className="mt-2 font-semibold text-text">{t`Stays as it is`}</p>}
        {staying.map((target) => (
          <p key={target.id} className="text-muted">
            {name(target)} · {targetStateLabel(target)}
          </p>
        ))}
      </div>
      <Checkbox
        checked={consented}
        onCheckedChange={(on) => setConsented(on === true)}
        // The consent sentence is the platform's legal wording: it stays in English.
        label={`I consent to ${platform} publishing this approved post at the new time instead.`}
      />
      {!consented && <p className="text-sm text-muted">{t`Confirm consent for the new time.`}</p>}
      {error && <Notice tone="bad">{error}</Notice>}
      <div className="flex justify-end gap-2">
        <Button type="outlined" onClick={onCancel}>
          {t`Back`}
        </Button>
        <Button loading={busy} disabled={!consented || Boolean(timeError)} onClick={save}>
          {t`Save new time`}
        </Button>
      </div>
    </div>
  );
}
