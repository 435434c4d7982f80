// The person's messages, events and approval cards in the chat column.
import { createContext, memo, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { AlertTriangle, ChevronRight, FileText, Folder, Globe, Pause, Play, Send, Terminal, Wallet } from "lucide-react";
import { Button, cn } from "../../kit";
import { useRemembered } from "./column/row-memory";
import { approvalButtons, approvalLine, cardQuestion, ruleReach, type Card } from "./approvals";
import { visibleText } from "./visible-text";
import type { ApprovalItem, EventItem, UserItem } from "./items";
import { helperName } from "./steps";
import { readSavedNotice, readSkillNotice } from "./system-messages";
import { clockTime } from "./turn-view";

const Meta = ({ parts }: { parts: string[] }) => <span className="text-xs text-faint">{parts.filter(Boolean).join(" · ")}</span>;

function SkillChip({ origin, name }: { origin?: string; name: string }) {
  const { t } = useLingui();
  const title = origin === "project" ? t`A skill of this project` : origin === "personal" ? t`A skill for all your projects` : t`A built-in skill`;
  return (
    <span title={title} className="mr-1 rounded bg-accent-soft px-1 font-mono text-accent">
      /{name}
    </span>
  );
}

export const UserView = memo(function UserView({ item }: { item: UserItem }) {
  const { t } = useLingui();
  const [open, setOpen] = useRemembered(`receipt:${item.key}`, true);
  const time = clockTime(item.at);
  const retried = item.retried ? t`Retried` : "";
  if (item.source === "skill") {
    const notice = readSkillNotice(item.text);
    if (notice) {
      const name = notice.name;
      const said = !notice.installed ? t`You declined ${name}` : notice.scope === "personal" ? t`You installed ${name} for all your projects` : t`You installed ${name} for this project`;
      return <p className="self-center text-xs text-muted" data-chat-notice="">{[said, time].join(" · ")}</p>;
    }
  }
  if (item.source === "saved") {
    const notice = readSavedNotice(item.text);
    const title = notice.kind === "other" ? "" : notice.title;
    const said = notice.kind === "draft" ? t`Saved “${title}” as a draft in Content` : notice.kind === "asset" ? t`Saved “${title}” to Assets` : t`Saved to the project`;
    return <p className="self-center text-xs text-muted" data-chat-notice="">{[said, retried, time].filter(Boolean).join(" · ")}</p>;
  }
  if (item.receipt) {
    const title = item.receipt.title ?? "";
    return (
      <div className="flex max-w-[85%] flex-col gap-1 self-end rounded-lg border border-border bg-surface p-3 text-sm" data-chat-user="">
        <button type="button" className="flex items-center gap-1 text-left text-xs font-medium text-muted" onClick={() => setOpen(!open)} aria-expanded={open}>
          <ChevronRight size={12} className={cn("transition-transform", open && "rotate-90")} aria-hidden />
          {item.source === "comment" ? t`Your comment on “${title}” · from the panel` : t`Your answers to “${title}” · from the panel`}
        </button>
        {open && (
          <div className="flex flex-col gap-1">
            {item.receipt.quote && <blockquote className="border-l-2 border-border pl-2 text-muted">{item.receipt.quote}</blockquote>}
            {(item.receipt.rows ?? []).map((row, i) =>
              row.label ? (
                <div key={i} className="flex gap-2">
                  <span className="text-muted">{row.label}</span>
                  <span>{row.value}</span>
                </div>
              ) : (
                <p key={i}>{row.value}</p>
              ),
            )}
          </div>
        )}
        {item.retried && <Meta parts={[retried, time]} />}
      </div>
    );
  }
  const skillName = item.skill?.name;
  const typedSkill = skillName && item.text.startsWith(`/${skillName}`) ? skillName : null;
  return (
    <div className="flex max-w-[85%] flex-col items-end gap-1 self-end" data-chat-user={item.entryId}>
      <div className="whitespace-pre-wrap break-words rounded-lg bg-accent-soft px-3 py-2 text-sm text-text">
        {typedSkill ? (
          <>
            <SkillChip name={typedSkill} origin={item.skill?.origin} />
            {item.text.slice(typedSkill.length + 1)}
          </>
        ) : (
          item.text
        )}
      </div>
      <Meta parts={[item.retried ? retried : item.source === "comment" ? t`From the panel` : "", time]} />
    </div>
  );
});

export const EventView = memo(function EventView({ item, working, onAct }: { item: EventItem; working: boolean; onAct: (act: NonNullable<EventItem["act"]>) => void }) {
  const icon =
    item.type === "step_limit" ? <Pause size={14} aria-hidden /> : item.type === "interrupted" ? <Play size={14} aria-hidden /> : item.tone ? <AlertTriangle size={14} aria-hidden /> : null;
  const act = item.act;
  return (
    <div className={cn("flex items-center gap-2 self-center text-xs", item.tone === "bad" ? "text-bad" : item.tone === "warn" ? "text-warn" : "text-muted")} data-chat-event={item.type}>
      {icon}
      <span>{[item.text, clockTime(item.at)].filter(Boolean).join(" · ")}</span>
      {act && (
        <Button size="small" type="outlined" disabled={act.op === "continue" && working} onClick={() => onAct(act)}>
          {act.op === "continue" ? <Trans>Continue</Trans> : act.op === "show_summary" ? <Trans>Show summary</Trans> : <Trans>Retry the step</Trans>}
        </Button>
      )}
    </div>
  );
});

// The approvals waiting in the tab's policy and the way to answer one, for
// the cards drawn inside their turns.
export const ApprovalsContext = createContext<{ pending: readonly string[]; onAnswer: (callId: string, answer: string) => Promise<unknown> }>({
  pending: [],
  onAnswer: () => Promise.resolve(),
});

function cardIcon(kind: unknown) {
  if (kind === "publish") return <Send size={16} aria-hidden />;
  if (kind === "file") return <FileText size={16} aria-hidden />;
  if (kind === "spend") return <Wallet size={16} aria-hidden />;
  if (kind === "web") return <Globe size={16} aria-hidden />;
  if (kind === "project") return <Folder size={16} aria-hidden />;
  return <Terminal size={16} aria-hidden />;
}

export const ApprovalView = memo(function ApprovalView({ item, pending, onAnswer }: { item: ApprovalItem; pending: boolean; onAnswer: (callId: string, answer: string) => Promise<unknown> }) {
  const { t } = useLingui();
  const [busy, setBusy] = useState(false);
  const card = item.card as Card & Record<string, unknown>;
  if (item.answer || !pending) {
    const line = approvalLine(card, item.answer, item.rule);
    const time = clockTime(item.answeredAt ?? item.at);
    const rule = "always" in line ? line.always : "";
    return (
      <p className="self-center text-xs text-muted" data-approval-line={item.callId}>
        {"always" in line ? (
          <Trans>
            You allowed <code className="font-mono">{rule}</code> from now on
          </Trans>
        ) : (
          line.text
        )}
        {time && ` · ${time}`}
      </p>
    );
  }
  // Everything the agent chose is shown with its hidden characters drawn.
  const str = (value: unknown) => (typeof value === "string" ? visibleText(value) : "");
  const rows: [string, string][] = [];
  if (card.kind === "command" || card.kind === "publish") rows.push([t`Runs`, t`As you, in this session’s folder, with your network and signed-in CLIs`]);
  if (card.kind === "file" && str(card.path)) rows.push([t`File`, str(card.path)]);
  if (card.kind === "project" && str(card.project)) rows.push([t`Project`, str(card.project)]);
  if (card.kind === "spend") {
    if (str(card.shape)) rows.push([t`Shape`, str(card.shape)]);
    if (str(card.prompt)) rows.push([t`Prompt`, `“${str(card.prompt)}”`]);
  }
  if (str(card.helper)) rows.push([t`Asked by`, helperName(card.helper)]);
  const offered = card.offerAlways === true && typeof card.suggestedRule === "string" ? card.suggestedRule : "";
  if (offered) rows.push([t`Rule`, visibleText(offered)]);
  const reach = offered ? ruleReach(offered) : null;
  const answer = (value: string) => {
    setBusy(true);
    onAnswer(item.callId, value).catch(() => setBusy(false));
  };
  return (
    <div className="flex flex-col gap-2 rounded-lg border border-warn bg-surface p-3" data-approval-card={item.callId}>
      <div className="flex items-center gap-2 text-sm font-semibold">
        {cardIcon(card.kind)}
        {cardQuestion(card)}
      </div>
      {str(card.detail) && <p className="text-sm text-muted">{str(card.detail)}</p>}
      {str(card.command) && <pre className="whitespace-pre-wrap break-all rounded bg-sunk p-2 font-mono text-xs">{str(card.command)}</pre>}
      {rows.length > 0 && (
        <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-xs">
          {rows.map(([label, value]) => (
            <div key={label} className="contents">
              <dt className="text-muted">{label}</dt>
              <dd className="whitespace-pre-wrap break-words">{value}</dd>
            </div>
          ))}
        </dl>
      )}
      {reach && <p className="text-xs text-muted" data-rule-reach={item.callId}>{reach}</p>}
      <div className="flex flex-wrap gap-2">
        {approvalButtons(card).map((button, i) => (
          <Button key={button.answer} size="small" type={i === 0 ? undefined : "outlined"} disabled={busy} onClick={() => answer(button.answer)}>
            {button.label}
          </Button>
        ))}
      </div>
    </div>
  );
});
