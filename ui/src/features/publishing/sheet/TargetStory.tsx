// What happened to one account's post and what can still be done about it,
// state by state.
import { useState, type ReactNode } from "react";
import { useLingui } from "@lingui/react/macro";
import { Button, Checkbox } from "../../../kit";
import { fullTime, relativeTime } from "../../../i18n/formats";
import { noPostLink, unknownCheck } from "../rules/platform-texts";
import { isPublishPlatform } from "../rules/platforms";
import type { TargetAction } from "./publication-actions";
import { timeOf, type Publication, type PublicationTarget } from "./publication-records";
import { canReschedule, failureExplanation, needsRescheduling, providerName, resumeChecksFirst } from "./publication-states";
import { consentLine } from "./publication-consent-hold";

export function TargetStory({ publication, target, busy, stopped, act, reschedule, cancel, authorize }: {
  publication: Publication;
  target: PublicationTarget;
  busy: boolean;
  stopped: boolean;
  act: (target: PublicationTarget, action: TargetAction, acknowledge?: boolean) => void;
  reschedule: () => void;
  cancel: () => void;
  // Opens the authorization of this target's account here, when the person has it.
  authorize?: () => void;
}) {
  const { t } = useLingui();
  const [acknowledged, setAcknowledged] = useState(false);
  const name = providerName(target.provider);
  const now = Date.now();
  const zone = publication.timeZone ?? undefined;
  const check = target.publishId && (
    <Button size="small" type="outlined" disabled={busy} onClick={() => act(target, "check_status")}>
      {t`Check status now`}
    </Button>
  );
  const consent = consentLine(target);
  const lines: ReactNode[] = [];
  let actions: ReactNode = null;

  const unclear = (
    <div className="flex flex-col gap-2">
      {!target.identityErased && isPublishPlatform(target.provider) && <p>{unknownCheck(target.provider)}</p>}
      <div className="flex flex-wrap gap-2">
        {!target.identityErased && check}
        <Button size="small" type="outlined" disabled={busy} onClick={() => act(target, "mark_published")}>
          {t`It is on ${name}`}
        </Button>
      </div>
      {!target.identityErased && (
        <>
          <Acknowledge name={name} checked={acknowledged} onChange={setAcknowledged} />
          <div>
            <Button size="small" disabled={busy || !acknowledged} onClick={() => act(target, "send_again", true)}>
              {t`Send again`}
            </Button>
          </div>
        </>
      )}
    </div>
  );

  switch (target.state) {
    case "scheduled_on_platform": {
      const due = timeOf(target.dueAt);
      if (due !== undefined && due > now) {
        const at = fullTime(due, zone);
        const heldBy = target.publishId ?? "";
        lines.push(t`Goes out ${at}. Held by ${name} as ${heldBy}.`);
        lines.push(target.provider === "youtube" ? t`YouTube makes the video public at that time, without Pellora or this computer being on.` : t`${name} publishes it at that time, without Pellora or this computer being on.`);
        // Google keeps videos of apps it hasn't approved private, whatever the time says.
        if (target.provider === "youtube") lines.push(t`While Google hasn’t approved Pellora’s YouTube access, YouTube keeps the video private even after this time.`);
      } else {
        lines.push(stopped ? t`The time passed. Nothing checks it until the account is authorized on this computer.` : t`The time passed. Checking with ${name}…`);
        actions = check;
      }
      break;
    }
    case "queued":
    case "dispatching":
      lines.push(t`Sending soon. It can still be cancelled until sending starts.`);
      break;
    case "sending":
      lines.push(t`Sending to ${name}. It can no longer be cancelled.`);
      break;
    case "processing": {
      const next = target.nextAt ? relativeTime(target.nextAt, now) : "";
      lines.push(t`${name} accepted it and is processing it. Pellora checks while Publishing is open.`);
      if (target.reason === "finalize_started") lines.push(t`It can no longer be cancelled.`);
      if (next) lines.push(t`Next check ${next}.`);
      actions = check;
      break;
    }
    case "published":
      if (target.resolvedBy === "user") lines.push(t`Marked as published from your check. Recorded as confirmed by you, not by ${name}.`);
      else if (target.identityErased) lines.push(t`Published. Its post ID was erased after a data deletion request.`);
      else if (target.publicPostIds && target.publicPostIds.length > 0) {
        const ids = target.publicPostIds.join(", ");
        lines.push(t`Published on ${name} as ${ids}.`);
      } else if (isPublishPlatform(target.provider)) lines.push(noPostLink(target.provider));
      break;
    case "failed": {
      const refusal = target.reason ?? target.detail ?? t`no reason given`;
      lines.push(t`${name} refused it (${refusal}). Nothing was published.`);
      lines.push(t`Sending again can’t post twice: ${name} gave a definite answer.`);
      actions = (
        <Button size="small" disabled={busy} onClick={() => act(target, "send_again")}>
          {t`Send again`}
        </Button>
      );
      break;
    }
    case "action_required": {
      const [what, todo] = failureExplanation(target);
      lines.push(`${what} ${todo}`);
      if (target.detail) lines.push(target.detail);
      if (target.publishId) actions = unclear;
      else if (target.reason === "account_deleted") actions = null;
      else if (needsRescheduling(target))
        actions = (
          <div className="flex flex-wrap gap-2">
            {canReschedule(publication, now) && (
              <Button size="small" type="outlined" disabled={busy} onClick={reschedule}>
                {t`Schedule on ${name}…`}
              </Button>
            )}
            <Button size="small" disabled={busy} onClick={() => act(target, "resume")}>
              {t`Publish now`}
            </Button>
            <Button size="small" type="outlined" danger disabled={busy} onClick={cancel}>
              {t`Cancel post`}
            </Button>
          </div>
        );
      else
        actions = (
          <div className="flex flex-wrap gap-2">
            {target.reason === "authorize_on_this_computer" && authorize && (
              <Button size="small" type="outlined" disabled={busy} onClick={authorize}>
                {t`Authorize on this computer`}
              </Button>
            )}
            <Button size="small" disabled={busy} onClick={() => act(target, "resume")}>
              {resumeChecksFirst(target) ? t`Check again and resume` : t`Resume`}
            </Button>
          </div>
        );
      break;
    }
    case "unknown":
      lines.push(t`Pellora may have sent this post.`);
      lines.push(
        target.publishId
          ? t`The request reached ${name} without a clear reply, so sending again could post it twice. Nothing happens automatically.`
          : t`The request reached ${name} without a clear reply and no post ID to check, so sending again could post it twice. Nothing happens automatically.`,
      );
      actions = unclear;
      break;
    case "cancelled":
      if (target.identityErased) lines.push(t`Cancelled after this account’s data was deleted. It can’t be told whether an earlier send arrived.`);
      else if (target.provider === "youtube" && target.publishId) lines.push(t`Cancelled. The video stays private on the channel.`);
      else if (target.publishId) lines.push(t`Cancelled on ${name} before its time.`);
      else lines.push(t`Cancelled before it was sent.`);
      break;
  }

  return (
    <div className="flex flex-col gap-2 text-sm text-muted">
      {consent && <p className="text-xs text-faint">{consent}</p>}
      {lines.map((line, i) => (
        <p key={i}>{line}</p>
      ))}
      {actions}
    </div>
  );
}

function Acknowledge({ name, checked, onChange }: { name: string; checked: boolean; onChange: (on: boolean) => void }) {
  const { t } = useLingui();
  return <Checkbox checked={checked} onCheckedChange={(on) => onChange(on === true)} label={t`It is not on ${name}. I understand sending again may post it twice if ${name} is only slow.`} />;
}
