// The publish body of one platform, built only from checks that are done,
// current and made with the settings now chosen.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { publishBody, type PublishWhen } from "../gate/publish-body";
import { platformName, type PublishPlatform } from "../rules/platforms";
import { timeZoneChoices } from "../schedule/schedule-time";
import type { PreflightAnswer } from "./preflight";

export interface BodyInput {
  platform: PublishPlatform;
  contentId: string;
  revisionId: string;
  variantKey: string;
  when: PublishWhen;
  textVersion: string;
  settings: unknown;
  // Per ticked account; fresh: made with the settings and inputs now chosen.
  accounts: readonly { destinationId: string; answer: PreflightAnswer | undefined }[];
  fresh: boolean;
  running: boolean;
  requestId?: string;
}

export class NotCheckedError extends Error {
  override name = "NotCheckedError";
}

export function makePublishBody(input: BodyInput): string {
  const { platform, accounts } = input;
  if (!input.fresh || input.running || accounts.length === 0 || accounts.some((a) => !a.answer?.dependencyToken)) {
    const name = platformName(platform);
    throw new NotCheckedError(t`${name} isn’t checked yet. Nothing was sent.`);
  }
  const body = publishBody({
    contentId: input.contentId,
    revisionId: input.revisionId,
    variantKey: input.variantKey,
    when: input.when,
    textVersion: input.textVersion,
    targets: accounts.map((a) => ({ destinationId: a.destinationId, settings: input.settings, dependencyToken: a.answer!.dependencyToken })),
  });
  return input.requestId ? JSON.stringify({ ...(JSON.parse(body) as object), requestId: input.requestId }) : body;
}

// The zone a publish "now" names: this computer's own.
export const thisComputerZone = () => timeZoneChoices()[0] ?? "UTC";
