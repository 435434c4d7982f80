// The chat's items, built in one pass over the conversation's entries: the
// person's messages, events, approval cards and the agent's turns with their
// thinking, text and steps.
import { plural, t } from "@lingui/core/macro";
import "../../i18n/i18n";
import { lastLine } from "../../app/chat-turn";
import type { Conversation, Entry, RunningTool } from "./conversation";
import { APP_TOOL, firstLine, helperName, isKnownAction, profileOf, publishedVerbs, sameVerbs, stepWords, taskVerbs, type StepVerbs } from "./steps";
import { taintText } from "./approvals";
import { toolFailureText } from "./tool-failures";

export type Tone = "" | "warn" | "bad";
export type Act = { op: "continue"; entryId: string } | { op: "show_summary"; entryId: string } | { op: "retry_task"; taskId: string } | null;
export type EndReason = "done" | "failed" | "stopped" | "interrupted" | "step_limit";
// "wait": an approval card waits for the person; "refused": the call never
// ran (the person didn't allow it, or the app refused it).
export type RowState = "run" | "wait" | "done" | "fail" | "refused" | "stop" | "interrupted";

export interface Failure {
  kind: string;
  message: string;
  provider?: string;
  resetAt?: number;
}

export interface UserItem {
  kind: "user";
  key: string;
  entryId: string;
  at: number | null;
  text: string;
  source: string;
  retried: boolean;
  receipt: Receipt | null;
  typed: string | null;
  skill: TypedSkill | null;
}

export interface Receipt {
  title?: string;
  quote?: string;
  rows?: { label?: string; value?: string }[];
}

export interface TypedSkill {
  name: string;
  origin?: string;
  path?: string;
}

export interface EventItem {
  kind: "event";
  key: string;
  at: number | null;
  type: string;
  text: string;
  tone: Tone;
  act: Act;
}

export interface ApprovalItem {
  kind: "approval";
  key: string;
  at: number | null;
  callId: string;
  card: Record<string, unknown>;
  answer: string | null;
  answeredAt: number | null;
  rule: string | null;
}

export interface StepRow {
  callId: string;
  name: string;
  verbs: StepVerbs;
  object: string;
  state: RowState;
  detail: string;
  output: string;
  action: string | null;
  sub: { tool: string; detail: string }[];
  // The card this call put to the person, shown with the row it belongs to.
  approval: ApprovalItem | null;
  // That this call brought the web into the conversation, said at the step.
  webRead: string | null;
}

// The verb for what the row's call did so far: asked, doing, or done.
export function stepVerb(row: Pick<StepRow, "verbs" | "state">): string {
  if (row.state === "run") return row.verbs.doing;
  if (row.state === "done" || row.state === "fail") return row.verbs.done;
  return row.verbs.ask;
}

export type Segment = { kind: "think"; reply: number; text: string } | { kind: "text"; reply: number; text: string } | { kind: "steps"; rows: StepRow[] };

export interface TurnEnd {
  reason: EndReason;
  at: number | null;
  ms: number | null;
  failure: Failure | null;
  entryId: string | null;
}

export interface TurnItem {
  kind: "turn";
  key: string;
  at: number | null;
  input: string | null;
  provider: string | null;
  model: string | null;
  segs: Segment[];
  end: TurnEnd | null;
  live: boolean;
}

export type ChatItem = UserItem | EventItem | ApprovalItem | TurnItem;

export interface BuiltItems {
  items: ChatItem[];
  // Helpers working in the background, by helper id.
  helpers: number;
  // The items before this index are the settled items themselves.
  settledUpTo: number;
}

type Json = Record<string, unknown>;

const obj = (value: unknown): Json => (value && typeof value === "object" && !Array.isArray(value) ? (value as Json) : {});
const text = (value: unknown): string => (typeof value === "string" ? value : "");
const time = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);
const blocks = (message: Json): Json[] => (Array.isArray(message.content) ? (message.content as unknown[]).map(obj) : []);
const cut = (value: string, limit: number) => (value.length > limit ? value.slice(0, limit) : value);
const modelMessage = (entry: Entry): Json => obj(Array.isArray(entry.model) ? entry.model[0] : null);
const entryTime = (entry: Entry, message: Json): number | null => time(message.timestamp) ?? time(entry.at);

export function joinedText(message: Json): string {
  return blocks(message)
    .filter((block) => block.type === "text" && typeof block.text === "string")
    .map((block) => block.text as string)
    .join("\n");
}

const HARNESS = /^<harness>\n([\s\S]*)\n<\/harness>$/;

// Tool output as the person reads it: text the harness wrapped is shown
// without its wrapper and the bracketed word in front of each line.
export function toolOutput(message: Json): string {
  return blocks(message)
    .filter((block) => block.type === "text" && typeof block.text === "string")
    .map((block) => {
      const wrapped = HARNESS.exec(block.text as string);
      if (!wrapped) return block.text as string;
      return wrapped[1]!
        .split("\n")
        .map((line) => line.replace(/^\[[^\]\s]+\] /, ""))
        .join("\n");
    })
    .join("\n");
}

// The last line the agent's shell tool adds to a command's output ("[exit
// code 0]", "[stopped: …]", "[killed by signal 9]") says how it ended; it
// is not a line the command printed.
const EXIT_STATUS = /(?:^|\n)\[(?:exit code -?\d+|stopped|killed by signal \d+)(?:: [^\]\n]*)?\]\n?$/;
export const printedOutput = (output: string) => output.replace(EXIT_STATUS, "");

function lineCount(output: string): string {
  if (!output.trim()) return "";
  const count = output.replace(/\n$/, "").split("\n").length;
  return plural(count, { one: "# line", other: "# lines" });
}

const stepCount = (count: number) => plural(count, { one: "# step", other: "# steps" });

function liveDetail(tool: RunningTool): string {
  const steps = obj(tool.details).steps;
  if (Array.isArray(steps)) {
    const last = obj(steps[steps.length - 1]);
    if (!steps.length) return t`Starting…`;
    return cut(`${text(last.tool)} ${text(last.detail)}`, 80);
  }
  return cut(lastLine(tool.output), 80);
}

function publishedText(data: Json): string {
  if (data.mode === "direct") return t`Published`;
  if (data.reason === "taint") return t`Asked you to publish instead of posting, since this conversation read the web`;
  if (data.reason === "platform") return t`Asked you to publish · this account needs your review`;
  return t`Asked you to publish · review it in the panel`;
}

// A turn's end: steps still running stop with it.
function closeTurn(turn: TurnItem, reason: EndReason, at: number | null, entryId: string | null, inputAt: number | null, failure: Failure | null = null) {
  for (const seg of turn.segs) {
    if (seg.kind !== "steps") continue;
    for (const row of seg.rows) if (row.state === "run" || row.state === "wait") row.state = reason === "interrupted" ? "interrupted" : "stop";
  }
  const ms = at !== null && inputAt !== null ? at - inputAt : null;
  turn.end = { reason, at, ms, failure, entryId };
}

const newTurn = (at: number | null, key: string, input: string | null): TurnItem => ({
  kind: "turn",
  key,
  at,
  input,
  provider: null,
  model: null,
  segs: [],
  end: null,
  live: false,
});

// One reply of the agent added to a turn as reply number `reply`; each step
// it starts is handed to `started`.
function addReply(into: TurnItem, message: Json, entry: Entry | null, reply: number, started: (row: StepRow, args: Json) => void) {
  const provider = text(message.provider) || text(entry?.provider);
  const model = text(message.model) || text(entry?.modelId);
  if (provider) into.provider = provider;
  if (model) into.model = model;
  for (const block of blocks(message)) {
    const last = into.segs[into.segs.length - 1];
    if ((block.type === "thinking" && text(block.thinking)) || (block.type === "text" && text(block.text))) {
      const kind = block.type === "thinking" ? "think" : "text";
      const added = kind === "think" ? text(block.thinking) : text(block.text);
      if (last && last.kind === kind && last.reply === reply) last.text += added;
      else into.segs.push({ kind, reply, text: added });
    } else if (block.type === "toolCall" && typeof block.id === "string") {
      const name = text(block.name);
      const args = obj(block.arguments);
      const row: StepRow = { callId: block.id, name, ...stepWords(name, args), state: "run", detail: "", output: "", action: null, sub: [], approval: null, webRead: null };
      if (name === APP_TOOL && isKnownAction(args.action)) row.action = args.action;
      if (name === "task") row.action = profileOf(args);
      started(row, args);
      if (last && last.kind === "steps") last.rows.push(row);
      else into.segs.push({ kind: "steps", rows: [row] });
    }
  }
}

// The last turn of the settled entries, with what its live part needs.
interface LastTurn {
  turn: TurnItem;
  index: number;
  replies: number;
  inputAt: number | null;
}

// The items of the entries alone, before the streamed message and running
// tools are laid over them. Built again only when the entries change, so a
// streamed delta costs the live turn and not the whole conversation; shared
// between frames, so never changed once built.
export interface SettledItems {
  items: readonly ChatItem[];
  helpers: number;
  last: LastTurn | null;
  inputId: string | null;
  inputAt: number | null;
  awaiting: boolean;
}

export function buildItems(conversation: Conversation, status: string): BuiltItems {
  return liveItems(settleEntries(conversation.entries), conversation, status);
}

export function settleEntries(entries: readonly Entry[]): SettledItems {
  const items: ChatItem[] = [];
  const rows = new Map<string, StepRow>();
  const taskPrompts = new Map<string, string>();
  const helperRows = new Map<string, { row: StepRow; profile: string }>();
  const helpers = new Set<string>();
  const parked = new Map<string, EventItem>();
  const approvals = new Map<string, ApprovalItem>();
  let last: LastTurn | null = null;
  let inputId: string | null = null;
  let inputAt: number | null = null;
  let awaiting = false;

  const event = (key: string, at: number | null, type: string, eventText: string, tone: Tone = "", act: Act = null): EventItem => {
    const item: EventItem = { kind: "event", key, at, type, text: eventText, tone, act };
    items.push(item);
    return item;
  };

  const endTurn = (reason: EndReason, at: number | null, entryId: string | null, failure: Failure | null = null) => {
    if (last && !last.turn.end) closeTurn(last.turn, reason, at, entryId, last.inputAt, failure);
  };

  const openTurn = (at: number | null, key: string): LastTurn => {
    if (last && !last.turn.end) return last;
    last = { turn: newTurn(at, key, inputId), index: items.length, replies: 0, inputAt };
    awaiting = false;
    items.push(last.turn);
    return last;
  };

  const addMessage = (into: LastTurn, message: Json, entry: Entry | null) =>
    addReply(into.turn, message, entry, ++into.replies, (row, args) => {
      rows.set(row.callId, row);
      if (row.name === "task") taskPrompts.set(row.callId, text(args.prompt));
    });

  // The step of the open turn that read the web: the call the mark names, or
  // the latest call of its tool (a helper's read is its task's), since the
  // mark is reported while that call runs.
  const webReadStep = (data: Record<string, unknown>): StepRow | undefined => {
    if (!last || last.turn.end) return undefined;
    const named = rows.get(text(data.callId));
    if (named) return named;
    const tool = data.source === "subagent" || typeof data.helper === "string" ? "task" : text(data.tool);
    const open = last.turn.segs.flatMap((seg) => (seg.kind === "steps" ? seg.rows : []));
    return open.findLast((row) => row.name === tool);
  };

  const toolResult = (entry: Entry) => {
    const message = modelMessage(entry);
    const row = rows.get(text(message.toolCallId));
    if (!row) return;
    const failed = message.isError === true;
    const details = obj(message.details);
    // A call refused before it ran says so in its details; one the person
    // didn't allow is known from its card.
    const refused = failed && (row.state === "refused" || details.ran === false);
    row.state = refused ? "refused" : failed ? "fail" : "done";
    row.output = toolOutput(message);
    row.detail = refused ? "" : failed ? cut(toolFailureText(details) ?? firstLine(row.output), 120) : lineCount(row.name === "bash" ? printedOutput(row.output) : row.output);
    // A failed app action did nothing its done form would claim: it names what it tried.
    if (failed && !refused && row.name === APP_TOOL) row.verbs = sameVerbs(row.verbs.ask);
    if (!failed && row.name === APP_TOOL && row.action === "publish") row.verbs = publishedVerbs(row.output);
    if (!failed && row.name === APP_TOOL && row.output.includes(`"background":true`)) {
      const count = Number(/"count":(\d+)/.exec(row.output)?.[1] ?? 1);
      row.verbs = sameVerbs(plural(count, { one: "Started # image", other: "Started # images" }));
      row.action = "started_images";
      row.detail = t`in the background`;
    }
    const background = !failed && row.name === "task" && details.background === true;
    if (background) {
      row.verbs = taskVerbs(profileOf({ profile: row.action }), true);
      row.detail = t`in the background`;
      row.output = taskPrompts.get(row.callId) ?? "";
      const helper = text(details.helper);
      if (helper) {
        helpers.add(helper);
        helperRows.set(helper, { row, profile: row.action ?? "research" });
      }
    }
    if (Array.isArray(details.steps)) {
      row.sub = details.steps.map(obj).map((step) => ({ tool: text(step.tool), detail: text(step.detail) }));
      if (!failed && !background) row.detail = stepCount(row.sub.length);
    }
  };

  const input = (entry: Entry, message: Json, data: Json, source: string, retried: boolean) => {
    const at = entryTime(entry, message) ?? time(data.at);
    endTurn("stopped", at, entry.id);
    inputId = entry.id;
    inputAt = at;
    awaiting = true;
    if (source === "job") {
      const jobId = text(data.jobId);
      const helper = helperRows.get(jobId);
      if (helper) helper.row.detail = t`finished`;
      helpers.delete(jobId);
    }
    if (source === "job" || source === "continue") return;
    const skill = obj(data.skill);
    items.push({
      kind: "user",
      key: entry.id,
      entryId: entry.id,
      at,
      text: typeof data.typed === "string" ? data.typed : joinedText(message),
      source,
      retried,
      receipt: data.receipt && typeof data.receipt === "object" ? (data.receipt as Receipt) : null,
      typed: typeof data.typed === "string" ? data.typed : null,
      skill: typeof skill.name === "string" ? (skill as unknown as TypedSkill) : null,
    });
  };

  const pelloraEvent = (entry: Entry, data: Json) => {
    const at = time(data.at) ?? time(entry.at);
    const key = entry.id;
    switch (data.type) {
      case "step_limit": {
        endTurn("step_limit", at, entry.id);
        const rounds = typeof data.rounds === "number" ? data.rounds : null;
        event(key, at, "step_limit", rounds === null ? t`Stopped after too many steps` : t`Stopped after ${rounds} steps`, "", { op: "continue", entryId: entry.id });
        return;
      }
      case "interrupted":
        endTurn("interrupted", at, entry.id);
        event(key, at, "interrupted", data.by === "quit" ? t`Interrupted when Pellora closed · it carries on from here` : t`The Pellora agent stopped unexpectedly · it carries on from here`, "warn");
        return;
      case "task_parked": {
        const taskId = text(data.taskId);
        const parkedText = data.kind === "pi.tool" ? t`A step stopped after failing to start 5 times` : t`A task stopped after failing to start 5 times`;
        parked.set(taskId, event(key, at, "task_parked", parkedText, "bad", { op: "retry_task", taskId }));
        return;
      }
      case "task_retried": {
        const held = parked.get(text(data.taskId));
        if (held) held.act = null;
        event(key, at, "task_retried", t`Retried the stopped step`);
        return;
      }
      case "job_finished": {
        const helperId = text(data.helper);
        helpers.delete(text(data.jobId));
        if (!helperId) {
          event(key, at, "job_finished", text(data.summary) || t`A background job finished`);
          return;
        }
        const remembered = helperRows.get(helperId) ?? helperRows.get(text(data.jobId));
        const name = remembered ? helperName(remembered.profile) : helperId;
        const stopped = data.stopped === true;
        const failed = !stopped && data.failed === true;
        if (remembered) remembered.row.detail = stopped ? t`stopped` : failed ? t`ended without a report` : t`finished`;
        const parts = [stopped ? t`${name} stopped` : failed ? t`${name} ended without a report` : t`${name} finished`];
        if (text(data.about)) parts.push(text(data.about));
        if (stopped) parts.push(t`you pressed Stop, so it sent no report`);
        else if (failed) parts.push(t`the Pellora agent was told and decides what to do next`);
        event(key, at, "job_finished", parts.join(" · "), failed ? "warn" : "");
        return;
      }
      case "compaction_paused":
        event(key, at, "compaction_paused", t`Couldn't summarise earlier messages; the conversation goes on without it`, "warn");
        return;
      case "approval_asked": {
        const callId = text(data.callId);
        if (!callId || approvals.has(callId)) return;
        const { type: _type, callId: _callId, at: _at, ...card } = data;
        const item: ApprovalItem = { kind: "approval", key: `approval:${callId}`, at, callId, card, answer: null, answeredAt: null, rule: null };
        approvals.set(callId, item);
        // The card stands with the step that asked, so its answer stays
        // there once the turn goes on; a helper's call has no row here.
        const row = rows.get(callId);
        if (row) {
          row.approval = item;
          if (row.state === "run") row.state = "wait";
        } else items.push(item);
        return;
      }
      case "approval_answered": {
        const callId = text(data.callId);
        const item = approvals.get(callId);
        if (!item) return;
        item.answer = text(data.answer) || "allow";
        item.answeredAt = at;
        item.rule = typeof data.rule === "string" ? data.rule : null;
        const row = rows.get(callId);
        if (row?.state === "wait") row.state = item.answer === "deny" ? "refused" : "run";
        return;
      }
      case "taint_set": {
        const row = webReadStep(data);
        if (row) row.webRead = taintText(data);
        else event(key, at, "taint_set", taintText(data), "warn");
        return;
      }
      case "view_shown": {
        const title = text(data.title) || text(data.name) || t`a view`;
        event(key, at, "view_shown", data.verb === "updated" ? t`Updated “${title}” in the panel` : t`Showed “${title}” in the panel`);
        return;
      }
      case "published":
        event(key, at, "published", publishedText(data));
        return;
    }
  };

  for (const entry of entries) {
    const message = modelMessage(entry);
    switch (entry.kind) {
      case "pi.user":
        input(entry, message, {}, "chat", false);
        break;
      case "pellora.input": {
        const data = obj(entry.data);
        const retried = data.source === "retry";
        input(entry, message, data, retried ? text(data.from) : text(data.source), retried);
        break;
      }
      case "pi.assistant": {
        const into = openTurn(entryTime(entry, message), entry.id);
        addMessage(into, message, entry);
        const at = entryTime(entry, message);
        const stop = message.stopReason;
        if (stop === "error") {
          const failure = obj(entry.failure);
          endTurn(
            "failed",
            at,
            entry.id,
            typeof failure.kind === "string"
              ? (failure as unknown as Failure)
              : { kind: "provider_error", message: text(message.errorMessage) || t`The provider returned an error.`, provider: text(message.provider) || undefined },
          );
        } else if (stop === "aborted") endTurn("stopped", at, entry.id);
        else if (stop !== "toolUse") endTurn("done", at, entry.id);
        break;
      }
      case "pi.tool-result":
        toolResult(entry);
        break;
      case "pi.compaction":
        event(entry.id, time(entry.at), "compaction", t`Earlier messages were summarised`, "", { op: "show_summary", entryId: entry.id });
        break;
      case "pi.reset":
        endTurn("stopped", time(entry.at), entry.id);
        helpers.clear();
        event(entry.id, time(entry.at), "reset", t`Started fresh from here`);
        break;
      case "pellora.event":
        pelloraEvent(entry, obj(entry.data));
        break;
    }
  }

  // Only the last item may still offer to continue.
  for (const item of items.slice(0, -1)) if (item.kind === "event" && item.act?.op === "continue") item.act = null;
  return { items, helpers: helpers.size, last, inputId, inputAt, awaiting };
}

// A copy of a turn whose segments and step rows can be changed without
// touching the settled turn it came from.
const copyTurn = (turn: TurnItem): TurnItem => ({
  ...turn,
  segs: turn.segs.map((seg) => (seg.kind === "steps" ? { kind: "steps", rows: seg.rows.map((row) => ({ ...row })) } : { ...seg })),
});

// The settled items with the streamed message and running tools laid over
// their last turn, or a live turn after them; an open turn ends "stopped"
// once nothing runs. Only what changes is copied.
export function liveItems(settled: SettledItems, conversation: Conversation, status: string): BuiltItems {
  const interrupted = status === "interrupted";
  const run = conversation.run && !interrupted;
  const partial = interrupted ? null : conversation.partial;
  const tools = interrupted ? {} : conversation.tools;
  const items = settled.items.slice();
  const open = settled.last && !settled.last.turn.end ? settled.last : null;
  let settledUpTo = items.length;

  if (run && (open || settled.awaiting || partial)) {
    const live = open ? copyTurn(open.turn) : newTurn(settled.inputAt, `live:${settled.inputId ?? ""}`, settled.inputId);
    if (open) items[open.index] = live;
    else items.push(live);
    if (open) settledUpTo = open.index;
    live.live = true;
    if (partial) addReply(live, partial as unknown as Json, null, (open?.replies ?? 0) + 1, () => undefined);
    for (const seg of live.segs) {
      if (seg.kind !== "steps") continue;
      for (const row of seg.rows) {
        const tool = tools[row.callId];
        if (row.state !== "run" || !tool) continue;
        row.output = tool.output;
        row.detail = liveDetail(tool);
      }
    }
  } else if (!run && open) {
    const stopped = copyTurn(open.turn);
    closeTurn(stopped, "stopped", null, null, open.inputAt);
    items[open.index] = stopped;
    settledUpTo = open.index;
  }

  // Only the last item may still offer to continue.
  const before = settled.items.length - 1;
  const held = items[before];
  if (items.length > settled.items.length && held?.kind === "event" && held.act?.op === "continue") {
    items[before] = { ...held, act: null };
    settledUpTo = Math.min(settledUpTo, before);
  }
  return { items, helpers: settled.helpers, settledUpTo };
}
