// Texts of the permission side of a chat: approval buttons and their one-line
// forms, spend nouns and the web mark's events.
import { plural, t } from "@lingui/core/macro";
import "../../i18n/i18n";
import { helperName } from "./steps";
import { visibleText } from "./visible-text";

export function spendNoun(kind: string): string {
  if (kind === "image") return t`images`;
  if (kind === "video") return t`videos`;
  if (kind === "speech") return t`speech`;
  return kind;
}

// Words a suggested rule keeps in front of the command they run (`time ls`
// offers Shell(time ls:*)): they take nothing of their own, so the command
// they wrap is what the rule lets through.
const plainWrappers = new Set(["time", "nohup", "nice", "command", "builtin", "exec", "!"]);

// The program a shell rule names: what follows "Shell(" up to the first ":",
// ")" or white space, and past plain wrappers the command they run, named
// with them ("time ls").
export function ruleCommand(rule: string): string | null {
  if (!rule.startsWith("Shell(")) return null;
  const body = /^[^:)]*/.exec(rule.slice("Shell(".length))![0];
  if (/^\s/.test(body)) return null;
  const named: string[] = [];
  for (const word of body.split(/\s+/)) {
    if (!word) break;
    named.push(word);
    if (!plainWrappers.has(word)) break;
  }
  return named.length ? named.join(" ") : null;
}

// What a rule offered on a card lets through from then on, said on the card
// before the person accepts it. A shell rule lets its command run outside the
// kernel's fence, and nothing else on its line with it.
export function ruleReach(rule: string): string | null {
  const shell = /^Shell\((.+):\*\)$/s.exec(rule);
  if (shell && shell[1]!.trim()) {
    const command = visibleText(shell[1]!.trim());
    return t`From now on ${command} runs without asking, outside the kernel’s fence, with any arguments but those that would make a command the allowlist knows open a terminal or run another program. Every other command on a line with it runs as it would alone.`;
  }
  const file = /^(Write|Edit)\((.+)\)$/s.exec(rule);
  if (file) {
    const path = visibleText(file[2]!);
    return file[1] === "Write" ? t`From now on the agent writes ${path} without asking.` : t`From now on the agent edits or writes ${path} without asking.`;
  }
  return null;
}

export interface Card {
  kind?: unknown;
  title?: unknown;
  path?: unknown;
  project?: unknown;
  count?: unknown;
  suggestedRule?: unknown;
  offerAlways?: unknown;
  offerSession?: unknown;
  spend?: unknown;
}

export interface ApprovalButton {
  answer: "allow" | "allow_always" | "allow_session" | "deny";
  label: string;
}

export function approvalButtons(card: Card): ApprovalButton[] {
  const buttons: ApprovalButton[] = [{ answer: "allow", label: t`Allow` }];
  if (card.offerAlways === true && typeof card.suggestedRule === "string" && card.suggestedRule) {
    const named = ruleCommand(card.suggestedRule);
    const command = named && visibleText(named);
    buttons.push({ answer: "allow_always", label: command ? t`Allow ${command} from now on` : t`Allow from now on` });
  }
  if (card.offerSession === true && card.kind === "spend" && typeof card.spend === "string" && card.spend) {
    const noun = spendNoun(card.spend);
    buttons.push({ answer: "allow_session", label: t`Allow ${noun} for this session` });
  }
  buttons.push({ answer: "deny", label: t`Don’t allow` });
  return buttons;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

// What the card asks for, in the interface's language. The app words a
// card's title in English from fixed forms; each form is read back into its
// parts, and a title of another form is shown as it came.
function cardRequest(card: Card): string {
  const title = text(card.title).replace(/\?$/, "");
  if (card.kind === "command" || card.kind === "publish") {
    const named = /^Run (.+)$/s.exec(title)?.[1];
    if (named !== undefined) {
      const word = visibleText(named);
      return t`Run ${word}`;
    }
  }
  if (card.kind === "file") {
    const given = text(card.path);
    const path = visibleText(given);
    if (title === `Read ${given}`) return t`Read ${path}`;
    if (title === `Write ${given}`) return t`Write ${path}`;
    if (title === `Edit ${given}`) return t`Edit ${path}`;
  }
  if (card.kind === "spend" && card.spend === "image" && typeof card.count === "number") {
    return plural(card.count, { one: "Make an image", other: "Make # images" });
  }
  if (card.kind === "publish_again" && title === "Publish again") return t`Publish again`;
  if (card.kind === "project") {
    const given = text(card.project);
    const project = visibleText(given);
    if (title === `Save a draft in project ${given}`) return t`Save a draft in project ${project}`;
    if (title === `List the labels of project ${given}`) return t`List the labels of project ${project}`;
    if (title === `List the content of project ${given}`) return t`List the content of project ${project}`;
  }
  return visibleText(title);
}

// The card's own heading: its request as a question.
export const cardQuestion = (card: Card) => `${cardRequest(card)}?`;

// The line an answered or withdrawn card folds to; a rule allowed from now on
// is returned apart, as the view sets it as code inside its sentence.
export function approvalLine(card: Card, answer: string | null, rule: string | null): { text: string } | { always: string } {
  const req = cardRequest(card);
  if (answer === "deny") return { text: t`You didn’t allow · ${req}` };
  if (answer === "allow_always") return { always: visibleText(rule ?? (typeof card.suggestedRule === "string" ? card.suggestedRule : "")) };
  if (answer === "allow_session") {
    const noun = spendNoun(typeof card.spend === "string" ? card.spend : "");
    return { text: t`You allowed ${noun} for this session` };
  }
  if (answer === "allow") return { text: t`You allowed · ${req}` };
  return { text: t`No longer waiting · ${req}` };
}

export function taintText(data: Record<string, unknown>): string {
  const what = typeof data.detail === "string" && data.detail ? data.detail : t`the web`;
  const action = data.source === "shell" ? "ran" : data.source === "web_search" || data.tool === "web_search" ? "searched" : "read";
  if (data.source === "subagent" || typeof data.helper === "string") {
    const helper = helperName(data.profile ?? data.helper);
    if (action === "ran") return t`${helper} ran ${what} · publishing now asks you first`;
    if (action === "searched") return t`${helper} searched ${what} · publishing now asks you first`;
    return t`${helper} read ${what} · publishing now asks you first`;
  }
  if (action === "ran") return t`Ran ${what} · publishing now asks you first`;
  if (action === "searched") return t`Searched ${what} · publishing now asks you first`;
  return t`Read ${what} · publishing now asks you first`;
}
