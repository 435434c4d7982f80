// Why "Ask now" (and every ask button in the notices) can't be pressed.
import { t } from "@lingui/core/macro";
import type { AnswersSectionModel } from "../answers-status";

export function askBlockedText(model: Pick<AnswersSectionModel, "askBlocked">, refusal: string | null): string | null {
  switch (model.askBlocked) {
    case "browser":
      return t`Checks run in the desktop app.`;
    case "running":
      return t`A check is running.`;
    case "off":
      return t`Turn the weekly check on first.`;
    case "unreadable":
      return t`The weekly check’s automation couldn’t be read.`;
    case "refused":
      return refusal;
    default:
      return null;
  }
}
