// Where one platform's lane stands, from its upload, authorization, checks,
// settings and time, in a fixed order: the first that applies wins.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { mediaConversionWarning, platformTakes } from "../../media/media-format";
import { platformName, type PublishPlatform } from "../rules/platforms";
import type { Issues } from "../rules/platform-validators";
import type { PreflightAnswer } from "./preflight";

export type LanePhase = "waiting" | "authorize" | "blocked" | "checking" | "settings" | "ready";

export interface LaneStatus {
  phase: LanePhase;
  problems: string[];
  schedule?: { at: string };
  fix?: string;
  next?: string;
}

export interface PhaseInput {
  platform: PublishPlatform;
  upload: "none" | "uploading" | "failed" | "done";
  authorize: boolean;
  error?: string;
  // One entry per ticked account, undefined while its answer is missing.
  answers: readonly { name: string; answer: PreflightAnswer | undefined }[];
  issues: Issues;
  unchosen: readonly string[];
  opened: boolean;
  nextStep: (field: string) => string;
  // A scheduled time: its problem, or its text when it is fine.
  schedule?: { error?: string; at: string; youtubePublic: boolean };
  due: boolean;
  textVersion: string;
}

export const outdatedConsentText = () => t`This app shows outdated consent wording. Update Pellora before posting. Nothing was sent.`;

export function lanePhase(input: PhaseInput): LaneStatus {
  const { platform, answers } = input;
  if (input.upload === "uploading" || input.upload === "failed") return { phase: "waiting", problems: [t`Checks start once the media is uploaded.`] };
  if (input.authorize) {
    const name = platformName(platform);
    return { phase: "authorize", problems: [t`${name} isn’t authorized on this computer.`] };
  }
  if (input.error) return { phase: "blocked", problems: [input.error] };
  if (answers.length === 0 || answers.some((a) => a.answer === undefined)) return { phase: "checking", problems: [] };
  const checked = answers as readonly { name: string; answer: PreflightAnswer }[];
  const several = checked.length > 1;
  const named = (name: string, text: string) => (several ? `${name}: ${text}` : text);

  const general = checked.flatMap(({ name, answer }) => answer.blockers.filter((b) => !b.field).map((b) => ({ name, answer, blocker: b })));
  if (general.length > 0) {
    const types = checked.flatMap(({ answer }) => answer.media.map((m) => m.mimeType)).filter((type) => !platformTakes(platform, type));
    const fix = types.length > 0 ? mediaConversionWarning(types[0]!, [platform]) : undefined;
    return { phase: "blocked", problems: general.map(({ name, blocker }) => named(name, blocker.message)), ...(fix ? { fix } : {}) };
  }
  if (checked.some(({ answer }) => !answer.format)) return { phase: "blocked", problems: [t`This post can’t be published here.`] };

  const shown = Object.entries(input.issues).filter(([field, text]) => text && (input.opened || !input.unchosen.includes(field)));
  const missing = input.unchosen.find((field) => input.issues[field]);
  if (shown.length > 0 || missing) {
    return { phase: "settings", problems: shown.map(([, text]) => text), ...(missing ? { next: input.nextStep(missing) } : {}) };
  }
  const schedule = input.schedule;
  if (schedule?.error) return { phase: "settings", problems: [schedule.error] };
  if (schedule && platform === "youtube" && !schedule.youtubePublic)
    return { phase: "settings", problems: [t`YouTube makes a scheduled video public at its time. Choose Public to schedule it, or upload now.`] };
  const at = schedule ? { schedule: { at: schedule.at } } : {};
  if (input.due) return { phase: "checking", problems: [], ...at };
  if (checked.some(({ answer }) => answer.submission?.consentTextVersion !== undefined && answer.submission.consentTextVersion !== input.textVersion))
    return { phase: "blocked", problems: [outdatedConsentText()], ...at };
  const refused = checked.filter(({ answer }) => answer.blockers.length > 0 || !answer.eligible);
  if (refused.length > 0) {
    const problems = refused.flatMap(({ name, answer }) =>
      answer.blockers.length > 0 ? answer.blockers.map((b) => named(name, b.message)) : [named(name, t`This account can’t take this post right now.`)],
    );
    return { phase: "blocked", problems, ...at };
  }
  return { phase: "ready", problems: [], ...at };
}
