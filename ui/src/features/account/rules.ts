// Labels, failure texts and the sign-in code rules of the account screen.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";
import { ApiError, UnreadableAnswerError } from "../../api/client";
import { codeFaultText, online } from "../../app/helpers";
import { isNetworkFailure } from "../../api/network";

export function clientLabel(client: string): string {
  if (client === "cli") return t`Pellora CLI`;
  if (client === "desktop") return t`Desktop app`;
  return t`Web browser`;
}

const CLI_AGENT = /^pellora-cli\/(\S+) \(([A-Za-z0-9_]+) ([A-Za-z0-9_]+);/;
const SYSTEMS: Record<string, string> = { darwin: "macOS", win32: "Windows", linux: "Linux" };

export function userAgentLabel(userAgent: string | null | undefined, client: string): string {
  if (!userAgent) return client === "cli" ? t`Pellora CLI` : t`Unknown device`;
  const cli = CLI_AGENT.exec(userAgent);
  if (cli) {
    const [, version, system, arch] = cli;
    return `pellora-cli ${version} · ${SYSTEMS[system!] ?? system} ${arch}`;
  }
  if (userAgent.includes("Windows")) return "Pellora desktop · Windows";
  if (userAgent.includes("Mac OS X") || userAgent.includes("Macintosh")) return "Pellora desktop · macOS";
  return userAgent.slice(0, 80);
}

export function accountErrorMessage(failure: unknown): string {
  if (failure instanceof ApiError) {
    if (failure.status === 401) return t`Your session ended. Sign in again to continue.`;
    if (failure.status === 404) return t`That account record is no longer available. It may have been removed from another device; reload to see the current list.`;
    return t`The server could not complete this request. Try again.`;
  }
  if (!isNetworkFailure(failure)) return codeFaultText();
  return online() ? t`Could not reach the server. Try again.` : t`You are offline. Reconnect and try again.`;
}

// An answer that can't be read came back from a change: it may have been
// made, so the text says so and where to see it.
export function signOutErrorMessage(failure: unknown): string {
  if (failure instanceof UnreadableAnswerError) return t`Pellora sent an answer this app can’t read, so this device may have been signed out. The list shows whether it still is.`;
  return accountErrorMessage(failure);
}

// What failed while looking up a code, or approving or denying it.
export function cliRequestErrorMessage(failure: unknown, step: "lookup" | "approve" | "deny" = "lookup"): string {
  if (failure instanceof UnreadableAnswerError) {
    if (step === "approve") return t`Pellora sent an answer this app can’t read, so the sign-in may have been approved. Signed-in devices shows whether this CLI is there.`;
    if (step === "deny") return t`Pellora sent an answer this app can’t read, so the denial may have gone through. Look the code up again to see where it stands.`;
    return t`Pellora sent an answer this app can’t read, so the code couldn’t be looked up. Nothing was approved; try again.`;
  }
  if (!(failure instanceof ApiError)) {
    return online()
      ? t`Could not reach Pellora. Nothing was approved or changed. Try again.`
      : t`You are offline. Nothing was approved or changed. Reconnect and try again.`;
  }
  const body = failure.body as { error?: unknown; details?: { status?: unknown } } | null;
  switch (body?.error) {
    case "cli_request_not_found":
      return t`No waiting sign-in has that code. Check the terminal and enter the code exactly as it shows it, for example WDJB-MJHT.`;
    case "cli_request_expired":
      return t`This code expired. Run pellora auth login --device again to get a new one.`;
    case "cli_request_decided":
      if (body.details?.status === "denied") return t`This code was denied. Run pellora auth login --device again if you want to sign in.`;
      if (body.details?.status === "pending") return t`This code was just decided somewhere else. Look it up again.`;
      return t`This code was already used. Each code works once.`;
  }
  if (failure.status === 429) return t`Too many codes tried. You can try 10 codes a minute. Wait a minute, then enter the code exactly as the terminal shows it.`;
  return t`The server could not check this code. Nothing was approved. Try again.`;
}

// What the code field keeps of what was typed: up to 8 letters, upper case.
export function codeLetters(typed: string): string {
  return typed
    .toUpperCase()
    .replace(/[^A-Z]/g, "")
    .slice(0, 8);
}

// "WDJB-MJHT": a dash after the fourth letter once there are more.
export function shownCode(letters: string): string {
  return letters.length > 4 ? `${letters.slice(0, 4)}-${letters.slice(4)}` : letters;
}

const CONSONANTS = /^[BCDFGHJKLMNPQRSTVWXZ]*$/;

// The example shown in the empty code field; the code check must accept it.
export const CODE_EXAMPLE = "WDJB-MJHT";

// Why a code can't be looked up, or null when it can.
export function codeProblem(letters: string): string | null {
  if (!CONSONANTS.test(letters)) return t`Codes use only the consonants B–Z (no vowels, digits or Y). Check the terminal.`;
  if (letters.length !== 8) return t`Enter all 8 letters of the code.`;
  return null;
}
