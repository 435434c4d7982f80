// What a step row says: a verb and the object it worked on, from the tool's
// name and its arguments. Each verb comes in three forms, so that a row
// claims only what happened: what it asks to do (while it waits for the
// person, or when it never ran), what it is doing, and what it did.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";

export const APP_TOOL = "pellora";

type Args = Record<string, unknown>;

export interface StepVerbs {
  ask: string;
  doing: string;
  done: string;
}

const cut = (text: string, limit: number) => (text.length > limit ? text.slice(0, limit) : text);

function firstOf(args: Args, names: string[]): string {
  for (const name of names) {
    const value = args[name];
    if (typeof value === "string" && value.trim()) return value;
    if (Array.isArray(value) && value.length && value.every((item) => typeof item === "string")) return value.join(", ");
  }
  return "";
}

// One text for every moment: a name the row shows as it is.
export const sameVerbs = (text: string): StepVerbs => ({ ask: text, doing: text, done: text });

export type Profile = "research" | "reviewer" | "maker";

export function profileOf(args: Args): Profile {
  return args.profile === "reviewer" || args.profile === "maker" ? args.profile : "research";
}

export function helperName(profile: unknown): string {
  if (profile === "reviewer") return t`Review helper`;
  if (profile === "maker") return t`Maker helper`;
  return t`Research helper`;
}

// The forms a step asks with share their English words with other texts
// ("List", "Read"), so they carry a context of their own (written out at each
// call: the translation macro reads it as it stands).

const APP_ACTIONS: Record<string, { verbs: () => StepVerbs; from: string[] }> = {
  image_generate: { verbs: () => ({ ask: t({ message: "Make images", context: "a step the agent asks to take" }), doing: t`Making images`, done: t`Made images` }), from: ["title", "prompt"] },
  view: { verbs: () => ({ ask: t({ message: "Show in the panel", context: "a step the agent asks to take" }), doing: t`Showing in the panel`, done: t`Showed in the panel` }), from: ["title", "file", "name"] },
  ask: { verbs: () => ({ ask: t({ message: "Ask in the panel", context: "a step the agent asks to take" }), doing: t`Asking in the panel`, done: t`Asked in the panel` }), from: ["title", "name"] },
  save: { verbs: () => ({ ask: t({ message: "Save", context: "a step the agent asks to take" }), doing: t`Saving`, done: t`Saved` }), from: ["title", "name"] },
  label: { verbs: () => ({ ask: t({ message: "Label", context: "a step the agent asks to take" }), doing: t`Labelling`, done: t`Labelled` }), from: [] },
  labels: {
    verbs: () => ({ ask: t({ message: "Read the project’s labels", context: "a step the agent asks to take" }), doing: t`Reading the project’s labels`, done: t`Read the project’s labels` }),
    from: [],
  },
  content_list: { verbs: () => ({ ask: t({ message: "List content", context: "a step the agent asks to take" }), doing: t`Listing content`, done: t`Listed content` }), from: ["labels", "search"] },
  publication_request: {
    verbs: () => ({ ask: t({ message: "Ask you to publish", context: "a step the agent asks to take" }), doing: t`Asking you to publish`, done: t`Asked you to publish` }),
    from: ["publicTitle", "title", "contentId"],
  },
  publish: { verbs: () => publishVerbs(), from: ["publicTitle", "contentId"] },
};

const publishVerbs = (): StepVerbs => ({ ask: t({ message: "Publish", context: "a step the agent asks to take" }), doing: t({ message: "Publishing", context: "a step the agent is taking" }), done: t`Published` });

// A publish that went only to the person's review posted nothing: it says
// so once its answer names no direct publication.
export function publishedVerbs(output: string): StepVerbs {
  const verbs = publishVerbs();
  let published: unknown;
  try {
    published = (JSON.parse(output) as { data?: { published?: unknown } })?.data?.published;
  } catch {
    return verbs;
  }
  if (!Array.isArray(published)) return verbs;
  const direct = published.some((entry) => (entry as { mode?: unknown } | null)?.mode === "direct");
  return direct ? verbs : { ...verbs, done: t`Asked you to publish` };
}

export const isKnownAction = (action: unknown): action is string => typeof action === "string" && action in APP_ACTIONS;

const textList = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : typeof value === "string" && value ? [value] : [];

function labelObject(args: Args): string {
  const changes = [...textList(args.add).map((label) => `+${label}`), ...textList(args.remove).map((label) => `−${label}`)];
  return changes.length ? changes.join(", ") : firstOf(args, ["add", "remove", "contentId"]);
}

const readVerbs = (): StepVerbs => ({ ask: t({ message: "Read", context: "a step the agent asks to take" }), doing: t`Reading`, done: t`Read` });
const searchVerbs = (): StepVerbs => ({ ask: t({ message: "Search", context: "a step the agent asks to take" }), doing: t`Searching`, done: t`Searched` });

const TOOLS: Record<string, { verbs: () => StepVerbs; from: string[]; fallback?: string }> = {
  read: { verbs: readVerbs, from: ["path", "file"] },
  ls: { verbs: () => ({ ask: t({ message: "List", context: "a step the agent asks to take" }), doing: t`Listing`, done: t`Listed` }), from: ["path"], fallback: "." },
  grep: { verbs: searchVerbs, from: ["pattern", "query", "path"] },
  find: { verbs: searchVerbs, from: ["pattern", "query", "path"] },
  write: { verbs: () => ({ ask: t({ message: "Write", context: "a step the agent asks to take" }), doing: t`Writing`, done: t`Wrote` }), from: ["path"] },
  edit: { verbs: () => ({ ask: t({ message: "Edit", context: "a step the agent asks to take" }), doing: t`Editing`, done: t`Edited` }), from: ["path"] },
  bash: { verbs: () => ({ ask: t({ message: "Run", context: "a step the agent asks to take" }), doing: t`Running`, done: t`Ran` }), from: ["command"] },
  web_search: { verbs: () => ({ ask: t({ message: "Search the web", context: "a step the agent asks to take" }), doing: t`Searching the web`, done: t`Searched the web` }), from: ["query"] },
  web_fetch: { verbs: readVerbs, from: ["url"] },
  look: { verbs: () => ({ ask: t({ message: "Look at", context: "a step the agent asks to take" }), doing: t`Looking at`, done: t`Looked at` }), from: ["path"] },
};

export const firstLine = (text: string) => text.split("\n", 1)[0] ?? "";

export function taskVerbs(profile: Profile, background: boolean): StepVerbs {
  if (background) {
    if (profile === "reviewer") return { ask: t({ message: "Start a review helper", context: "a step the agent asks to take" }), doing: t`Starting a review helper`, done: t`Started a review helper` };
    if (profile === "maker") return { ask: t({ message: "Start a maker helper", context: "a step the agent asks to take" }), doing: t`Starting a maker helper`, done: t`Started a maker helper` };
    return { ask: t({ message: "Start a research helper", context: "a step the agent asks to take" }), doing: t`Starting a research helper`, done: t`Started a research helper` };
  }
  if (profile === "reviewer") return { ask: t({ message: "Review", context: "a step the agent asks to take" }), doing: t`Reviewing`, done: t`Reviewed` };
  if (profile === "maker") return { ask: t({ message: "Hand off", context: "a step the agent asks to take" }), doing: t`Handing off`, done: t`Handed off` };
  return { ask: t({ message: "Research", context: "a step the agent asks to take" }), doing: t`Researching`, done: t`Researched` };
}

export function stepWords(name: string, args: Args, background = false): { verbs: StepVerbs; object: string } {
  if (name === "task") {
    return { verbs: taskVerbs(profileOf(args), background), object: cut(firstLine(typeof args.prompt === "string" ? args.prompt : ""), 120) };
  }
  if (name === APP_TOOL) {
    const action = typeof args.action === "string" ? args.action : "";
    const known = APP_ACTIONS[action];
    if (!known) return { verbs: sameVerbs(`Pellora ${action}`), object: "" };
    // The built-in agent hands an action its arguments under "args".
    const given = args.args && typeof args.args === "object" && !Array.isArray(args.args) ? (args.args as Args) : args;
    return { verbs: known.verbs(), object: action === "label" ? labelObject(given) : firstOf(given, known.from) };
  }
  const tool = TOOLS[name];
  if (!tool) return { verbs: sameVerbs(name), object: firstOf(args, ["path", "query", "command", "url", "name"]) };
  return { verbs: tool.verbs(), object: firstOf(args, tool.from) || tool.fallback || "" };
}
