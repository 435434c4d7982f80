// One turn of the agent: its thinking, text and steps, folded behind a
// summary once it ended with steps, and what ended it.
import { memo, useContext, useEffect, useState, type ReactNode } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { AlertTriangle, Ban, BookOpen, Brain, ChevronRight, FileText, Globe, Hourglass, Image, List, Loader2, Pause, Pencil, Search, Sparkles, Terminal, Users, Eye } from "lucide-react";
import { Button, cn } from "../../kit";
import { stepVerb, type ApprovalItem, type Segment, type StepRow, type TurnItem } from "./items";
import { ApprovalView, ApprovalsContext } from "./ItemViews";
import { useRemembered } from "./column/row-memory";
import { Caret, GrowingText, Markdown } from "./Markdown";
import { answerText, clockTime, durationText, splitTurn } from "./turn-view";

const OUTPUT_LIMIT = 4000;

function toolIcon(row: StepRow) {
  const size = 14;
  if (row.state === "run") return <Loader2 size={size} className="animate-spin" aria-hidden />;
  if (row.state === "wait") return <Hourglass size={size} className="text-warn" aria-hidden />;
  if (row.state === "refused") return <Ban size={size} aria-hidden />;
  if (row.state === "fail") return <AlertTriangle size={size} className="text-bad" aria-hidden />;
  if (row.state === "stop" || row.state === "interrupted") return <Pause size={size} aria-hidden />;
  switch (row.name) {
    case "read":
    case "web_fetch":
      return <BookOpen size={size} aria-hidden />;
    case "ls":
    case "grep":
    case "find":
      return row.name === "ls" ? <List size={size} aria-hidden /> : <Search size={size} aria-hidden />;
    case "write":
    case "edit":
      return <Pencil size={size} aria-hidden />;
    case "bash":
      return <Terminal size={size} aria-hidden />;
    case "web_search":
      return <Globe size={size} aria-hidden />;
    case "look":
      return <Eye size={size} aria-hidden />;
    case "task":
      return <Users size={size} aria-hidden />;
    case "pellora":
      return row.action === "image_generate" || row.action === "started_images" ? <Image size={size} aria-hidden /> : <Sparkles size={size} aria-hidden />;
    default:
      return <FileText size={size} aria-hidden />;
  }
}

// The card a step's call put to the person, waiting or folded to its line,
// set under the step it belongs to.
function StepApproval({ item }: { item: ApprovalItem }) {
  const { pending, onAnswer } = useContext(ApprovalsContext);
  return (
    <div className="ml-6 mt-1 flex flex-col [&>p]:self-start">
      <ApprovalView item={item} pending={pending.includes(item.callId)} onAnswer={onAnswer} />
    </div>
  );
}

function Step({ row }: { row: StepRow }) {
  const { t } = useLingui();
  const [open, setOpen] = useRemembered(`step:${row.callId}`, false);
  const state =
    row.state === "wait" ? t`Waiting for you` : row.state === "refused" ? t`Not run` : row.state === "stop" ? t`Stopped` : row.state === "interrupted" ? t`Interrupted` : "";
  const detail = [state, row.detail].filter(Boolean).join(" · ");
  const failed = row.state === "fail";
  const opens = !!row.output || row.sub.length > 0;
  return (
    <li data-step-row={row.callId} data-step-state={row.state}>
      <button
        type="button"
        disabled={!opens}
        onClick={() => setOpen(!open)}
        className={cn("flex w-full min-w-0 items-center gap-x-2 rounded px-1 py-0.5 text-left text-sm hover:bg-hover disabled:hover:bg-transparent [&>svg]:shrink-0", failed && "flex-wrap")}
      >
        {toolIcon(row)}
        <span className="shrink-0 font-semibold">{stepVerb(row)}</span>
        <span className="min-w-0 truncate font-mono text-xs text-muted">{row.object}</span>
        {/* What failed is a sentence: it wraps on a line of its own under the verb. */}
        {detail && <span className={cn("text-xs text-faint", failed ? "basis-full pl-[22px]" : "shrink-0")}>{detail}</span>}
      </button>
      {open && (
        <div className="ml-6 mt-1 flex flex-col gap-1">
          {row.sub.map((sub, i) => (
            <div key={i} className="flex gap-2 text-xs text-muted">
              <span className="font-medium">{sub.tool}</span>
              <span className="truncate">{sub.detail}</span>
            </div>
          ))}
          {row.output && (
            <pre className="max-h-64 overflow-auto whitespace-pre-wrap rounded bg-sunk p-2 font-mono text-xs">
              {row.output.length > OUTPUT_LIMIT ? `${row.output.slice(0, OUTPUT_LIMIT)}\n…` : row.output}
            </pre>
          )}
        </div>
      )}
      {row.approval && <StepApproval item={row.approval} />}
      {row.webRead && <StepWebRead text={row.webRead} />}
    </li>
  );
}

// The line that this step brought the web into the conversation.
function StepWebRead({ text }: { text: string }) {
  return (
    <p className="ml-6 mt-1 flex items-start gap-1 text-xs text-warn" data-step-web-read="">
      <Globe size={12} className="mt-0.5 shrink-0" aria-hidden />
      <span className="min-w-0">{text}</span>
    </p>
  );
}

function Thought({ id, text, live, caret }: { id: string; text: string; live: boolean; caret: boolean }) {
  const [open, setOpen] = useRemembered(id, false);
  return (
    <div>
      <button type="button" onClick={() => setOpen(!open)} className="flex items-center gap-1 text-xs text-muted hover:text-text">
        {live ? <Loader2 size={12} className="animate-spin" aria-hidden /> : <Brain size={12} aria-hidden />}
        {live ? <Trans>Thinking…</Trans> : <Trans>Thought</Trans>}
        <ChevronRight size={12} className={cn("transition-transform", open && "rotate-90")} aria-hidden />
      </button>
      {open && (
        <p className="mt-1 whitespace-pre-wrap border-l-2 border-border pl-2 text-xs text-muted">
          <GrowingText text={text} />
        </p>
      )}
      {caret && !open && <Caret />}
    </div>
  );
}

// `turnKey` names what the person opens inside, so it stays open when the
// turn is drawn again after scrolling away.
function Segments({ turnKey, segs, live, caretLast }: { turnKey: string; segs: Segment[]; live: boolean; caretLast: boolean }) {
  return (
    <>
      {segs.map((seg, i) => {
        const last = caretLast && i === segs.length - 1;
        if (seg.kind === "think") return <Thought key={i} id={`thought:${turnKey}:${i}`} text={seg.text} live={live && i === segs.length - 1} caret={last} />;
        if (seg.kind === "text") return <Markdown key={i} text={seg.text} caret={last} />;
        return (
          <ul key={i} className="flex flex-col gap-0.5">
            {seg.rows.map((row) => (
              <Step key={row.callId} row={row} />
            ))}
            {last && <Caret />}
          </ul>
        );
      })}
    </>
  );
}

export interface TurnProps {
  turn: TurnItem;
  // Retry and the failure card belong to the last turn.
  last: boolean;
  working: boolean;
  providerLabel: (id: string | null) => string;
  onRetry: (entryId: string) => void;
  failureCard?: ReactNode;
  // An approval card waits: it is the person who is awaited, not the turn.
  awaitingPerson?: boolean;
}

// Drawn again only when its own props change: a delta redraws its turn alone.
export const TurnView = memo(function TurnView({ turn, last, working, providerLabel, onRetry, failureCard, awaitingPerson = false }: TurnProps) {
  const { t } = useLingui();
  const { before, after } = splitTurn(turn.segs);
  const rows = turn.segs.flatMap((seg) => (seg.kind === "steps" ? seg.rows : []));
  const failed = rows.filter((row) => row.state === "fail").length;
  const ended = turn.end;
  const startsOpen = failed > 0 || ended?.reason === "stopped" || ended?.reason === "interrupted";
  const [open, setOpen] = useRemembered(`turn:${turn.key}`, startsOpen);
  useEffect(() => {
    if (startsOpen) setOpen(true);
  }, [startsOpen, setOpen]);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);

  if (!ended) {
    return (
      <div className="flex flex-col gap-2" data-chat-turn="" data-turn-live={turn.live ? "" : undefined}>
        {turn.segs.length === 0 ? (
          !awaitingPerson && (
          <span className="flex items-center gap-2 text-sm text-muted">
            <Loader2 size={14} className="animate-spin" aria-hidden />
            {turn.live ? <Trans>Starting…</Trans> : <Trans>Waiting…</Trans>}
          </span>
          )
        ) : (
          <Segments turnKey={turn.key} segs={turn.segs} live={turn.live} caretLast={turn.live} />
        )}
      </div>
    );
  }

  const count = rows.length;
  const worked = ended.ms !== null ? durationText(ended.ms) : null;
  const firstThought = before[0]?.kind === "think" ? before[0] : null;
  const stoppedAt = clockTime(ended.at);
  return (
    <div className="flex flex-col gap-2" data-chat-turn="" data-turn-end={ended.reason}>
      {count > 0 ? (
        <>
          <button type="button" onClick={() => setOpen(!open)} className="flex items-center gap-1 self-start text-xs text-muted hover:text-text" aria-expanded={open}>
            <ChevronRight size={12} className={cn("transition-transform", open && "rotate-90")} aria-hidden />
            {[worked ? t`Worked for ${worked}` : t`Worked`, plural(count, { one: "# step", other: "# steps" }), failed ? t`${failed} failed` : ""].filter(Boolean).join(" · ")}
          </button>
          {open ? (
            <Segments turnKey={turn.key} segs={before} live={false} caretLast={false} />
          ) : (
            <>
              {firstThought && <Segments turnKey={turn.key} segs={[firstThought]} live={false} caretLast={false} />}
              {/* What the person decided stays in sight while the steps are folded. */}
              {rows.flatMap((row) => [
                ...(row.approval ? [<StepApproval key={row.callId} item={row.approval} />] : []),
                ...(row.webRead ? [<StepWebRead key={`web:${row.callId}`} text={row.webRead} />] : []),
              ])}
            </>
          )}
        </>
      ) : (
        <Segments turnKey={turn.key} segs={before} live={false} caretLast={false} />
      )}
      <Segments turnKey={turn.key} segs={after} live={false} caretLast={false} />
      {ended.reason === "done" && (
        <div className="flex items-center gap-2 text-xs text-faint">
          <Button
            type="text"
            size="small"
            title={copied ? t`Copied` : undefined}
            onClick={() => {
              void navigator.clipboard?.writeText(answerText(turn)).catch(() => undefined);
              setCopied(true);
            }}
          >
            <Trans context="the verb: copies text">Copy</Trans>
          </Button>
          {last && !working && turn.input && (
            <Button type="text" size="small" title={t`Run this message again`} onClick={() => onRetry(turn.input!)}>
              <Trans>Retry</Trans>
            </Button>
          )}
          <span data-turn-meta="">{[clockTime(ended.at), providerLabel(turn.provider), turn.model].filter(Boolean).join(" · ")}</span>
        </div>
      )}
      {ended.reason === "stopped" && (
        <span className="text-xs text-faint">
          {stoppedAt ? t`Stopped · ${stoppedAt}` : t`Stopped`}
        </span>
      )}
      {ended.reason === "failed" &&
        (last ? (
          failureCard
        ) : (
          <span className="text-xs text-bad">
            {[ended.failure?.message || t`This turn failed`, clockTime(ended.at)].filter(Boolean).join(" · ")}
          </span>
        ))}
    </div>
  );
});
