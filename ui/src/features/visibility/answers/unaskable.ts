// Why the assistant picker can't ask an assistant on this computer, in the
// words its row shows, and what the row offers to mend it.
import { t } from "@lingui/core/macro";
import type { AssistantChoice } from "../../../api/visibility";
import { reasonLabel } from "../answers-breakdown";

export const canAsk = (choice: Pick<AssistantChoice, "available" | "credential">) => choice.available && choice.credential !== "";

export function unaskableWhy(choice: Pick<AssistantChoice, "credential" | "reason">): string {
  if (choice.credential === "") return t`No key or sign-in on this computer`;
  if (choice.reason === "key_rejected") {
    const credential = choice.credential;
    return t`${credential} rejected`;
  }
  if (choice.reason === "signed_out") return t`Sign-in expired`;
  return reasonLabel(choice.reason);
}

// A chosen assistant stays chosen while it can't be asked, so the row says so.
export function unaskableNote(choice: Pick<AssistantChoice, "credential" | "reason">, chosen: boolean): string {
  const why = unaskableWhy(choice);
  return chosen ? t`${why} · stays chosen; asked again once fixed` : why;
}

// Sign-in providers are mended by signing in again, key ones by fixing the key.
export const mendLabel = (choice: Pick<AssistantChoice, "auth">) => (choice.auth === "signin" ? t`Sign in` : t`Fix`);
