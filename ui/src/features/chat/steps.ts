// What a step row says: a verb and the object it worked on, from the tool's
// name and its arguments.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";

export const APP_TOOL = "pellora";

type Args = Record<string, unknown>;

const cut = (text: string, limit: number) => (text.length > limit ? text.slice(0, limit) : text);

function firstOf(args: Args, names: string[]): string {
  for (const name of names) {
    const value = args[name];
    if (typeof value === "string" && value.trim()) return value;
    if (Array.isArray(value) && value.length && value.every((item) => typeof item === "string")) return value.join(", ");
  }
  return "";
}

export type Profile = "research" | "reviewer" | "maker";

export function profileOf(args: Args): Profile {
  return args.profile === "reviewer" || args.profile === "maker" ? args.profile : "research";
}

export function helperName(profile: unknown): string {
  if (profile === "reviewer") return t`Review helper`;
  if (profile === "maker") return t`Maker helper`;
  return t`Research helper`;
}

const APP_ACTIONS: Record<string, { verb: () => string; from: string[] }> = {
  image_generate: { verb: () => t`Made images`, from: ["title", "prompt"] },
  view: { verb: () => t`Showed in the panel`, from: ["title", "file", "name"] },
  ask: { verb: () => t`Asked in the panel`, from: ["title", "name"] },
  save: { verb: () => t`Saved`, from: ["title", "name"] },
  label: { verb: () => t`Labelled`, from: [] },
  labels: { verb: () => t`Read the project’s labels`, from: [] },
  content_list: { verb: () => t`Listed content`, from: ["labels", "search"] },
  publication_request: { verb: () => t`Asked you to publish`, from: ["publicTitle", "title", "contentId"] },
  publish: { verb: () => t`Published`, from: ["publicTitle", "contentId"] },
};

export const isKnownAction = (action: unknown): action is string => typeof action === "string" && action in APP_ACTIONS;

const textList = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : typeof value === "string" && value ? [value] : [];

function labelObject(args: Args): string {
  const changes = [...textList(args.add).map((label) => `+${label}`), ...textList(args.remove).map((label) => `−${label}`)];
  return changes.length ? changes.join(", ") : firstOf(args, ["add", "remove", "contentId"]);
}

const TOOLS: Record<string, { verb: () => string; from: string[]; fallback?: string }> = {
  read: { verb: () => t`Read`, from: ["path", "file"] },
  ls: { verb: () => t`Listed`, from: ["path"], fallback: "." },
  grep: { verb: () => t`Searched`, from: ["pattern", "query", "path"] },
  find: { verb: () => t`Searched`, from: ["pattern", "query", "path"] },
  write: { verb: () => t`Wrote`, from: ["path"] },
  edit: { verb: () => t`Edited`, from: ["path"] },
  bash: { verb: () => t`Ran`, from: ["command"] },
  web_search: { verb: () => t`Searched the web`, from: ["query"] },
  web_fetch: { verb: () => t`Read`, from: ["url"] },
  look: { verb: () => t`Looked at`, from: ["path"] },
};

export const firstLine = (text: string) => text.split("\n", 1)[0] ?? "";

export function taskVerb(profile: Profile, background: boolean): string {
  if (background) {
    if (profile === "reviewer") return t`Started a review helper`;
    if (profile === "maker") return t`Started a maker helper`;
    return t`Started a research helper`;
  }
  if (profile === "reviewer") return t`Reviewed`;
  if (profile === "maker") return t`Handed off`;
  return t`Researched`;
}

export function stepWords(name: string, args: Args, background = false): { verb: string; object: string } {
  if (name === "task") {
    return { verb: taskVerb(profileOf(args), background), object: cut(firstLine(typeof args.prompt === "string" ? args.prompt : ""), 120) };
  }
  if (name === APP_TOOL) {
    const action = typeof args.action === "string" ? args.action : "";
    const known = APP_ACTIONS[action];
    if (!known) return { verb: `Pellora ${action}`, object: "" };
    return { verb: known.verb(), object: action === "label" ? labelObject(args) : firstOf(args, known.from) };
  }
  const tool = TOOLS[name];
  if (!tool) return { verb: name, object: firstOf(args, ["path", "query", "command", "url", "name"]) };
  return { verb: tool.verb(), object: firstOf(args, tool.from) || tool.fallback || "" };
}
