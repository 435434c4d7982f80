// One assistant's answer to one buyer question: where the product stood in
// it, its sources and the other names, or why there is no answer.
import { Trans, useLingui } from "@lingui/react/macro";
import { useState } from "react";
import { Badge, Button } from "../../../kit";
import { listTime } from "../../../i18n/formats";
import {
  answerBadge,
  answerKind,
  cellErrorSentence,
  credentialLabel,
  lostMentionSentence,
  modeLabel,
  notAskedQuestionSentence,
  reasonFix,
  reasonSentence,
  sourceAddress,
  type SavedCheck,
} from "../answers-breakdown";
import { assistantName, usedMode } from "../assistants";
import { AnswerText } from "./AnswerText";
import { AssistantLogo } from "./AssistantLogo";
import { dayText } from "./rate-chart";

export interface AnswerCardProps {
  check: SavedCheck;
  assistantId: string;
  questionId: string;
  product: string;
  // The earlier comparable check's day when this assistant named the product there but not now.
  lostOn: string | null;
  desktop: boolean;
  onOpenSession: (sessionId: string) => void;
  onFix: () => void;
}

export function AnswerCard({ check, assistantId, questionId, product, lostOn, desktop, onOpenSession, onFix }: AnswerCardProps) {
  const { t } = useLingui();
  const [open, setOpen] = useState(false);
  const assistant = check.answers.assistants.find((a) => a.id === assistantId);
  const cell = check.answers.cells.find((c) => c.questionId === questionId && c.assistantId === assistantId);
  const kind = answerKind(assistant, cell);
  const name = assistant?.name ?? assistantName(assistantId);
  const credential = assistant?.credential ? credentialLabel(assistant.credential) : "";
  const day = dayText(check.auditedAt);
  const mode = assistant ? modeLabel(usedMode({ mode: assistant.mode ?? "", searched: assistant.searched ?? undefined, auth: assistant.auth ?? "" })) : "";
  const header =
    kind === "skip" && assistant?.state !== "asked"
      ? credential
      : [mode, credential, cell?.askedAt ? listTime(cell.askedAt, Date.now(), undefined, true) : ""].filter(Boolean).join(" · ");
  const tone = kind === "first" || kind === "list" || kind === "end" || kind === "sources" ? "ok" : kind === "err" ? "bad" : "neutral";

  let body;
  if (assistant?.state !== "asked") {
    const fix = desktop && reasonFix(assistant?.reason);
    body = (
      <div className="flex flex-col gap-2 text-[13px] text-muted">
        <p className="m-0">{reasonSentence(assistant?.reason, credential || name, day, name)}</p>
        {fix && (
          <Button size="small" type="outlined" className="self-start" onClick={onFix}>
            <Trans>Fix in AI providers</Trans>
          </Button>
        )}
      </div>
    );
  } else if (cell?.state !== "answered") {
    const sessionId = check.sessionId;
    body =
      cell?.state === "error" ? (
        <div className="flex flex-col gap-2 text-[13px] text-muted">
          <p className="m-0">{cellErrorSentence(cell.error?.kind, name, product)}</p>
          {sessionId && (
            <Button size="small" type="outlined" className="self-start" onClick={() => onOpenSession(sessionId)}>
              <Trans>Open session</Trans>
            </Button>
          )}
        </div>
      ) : (
        <p className="m-0 text-[13px] text-muted">{notAskedQuestionSentence(name)}</p>
      );
  } else {
    const sources = cell.sources ?? [];
    const others = cell.others ?? [];
    body = (
      <div className="flex flex-col gap-2 text-[13px]">
        {lostOn && <p className="m-0 text-warn">{lostMentionSentence(product, lostOn)}</p>}
        <div>
          <div className="text-xs font-medium text-faint">
            <Trans>Sources</Trans>
          </div>
          {sources.length === 0 ? (
            <span className="text-muted">
              <Trans>No sources</Trans>
            </span>
          ) : (
            <ol className="m-0 flex list-none flex-col gap-0.5 p-0">
              {sources.map((source, at) => (
                <li key={at} className="flex min-w-0 gap-1.5">
                  <span className="text-faint">[{at + 1}]</span>
                  <a href={source.url} target="_blank" rel="noreferrer" className="min-w-0 truncate text-accent underline">
                    {source.title || sourceAddress(source.url)}
                  </a>
                  <span className="min-w-0 truncate text-faint">{sourceAddress(source.url)}</span>
                  {source.own && <Badge tone="ok">{t`Your site`}</Badge>}
                </li>
              ))}
            </ol>
          )}
        </div>
        <div>
          <div className="text-xs font-medium text-faint">
            <Trans>Others named</Trans>
          </div>
          <span className="text-muted">{others.length > 0 ? others.join(", ") : t`None`}</span>
        </div>
        <Button size="small" type="text" className="self-start" aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? t`Hide the answer` : t`Show the answer`}
        </Button>
        {open && <AnswerText cell={cell} names={check.answers.names} siteUrl={check.siteUrl} product={product} />}
      </div>
    );
  }

  return (
    <article className="flex flex-col gap-2 rounded-lg border border-border p-3" data-answer-card={assistantId} data-kind={kind}>
      <header className="flex items-center gap-2">
        <AssistantLogo id={assistantId} />
        <div className="flex min-w-0 flex-1 flex-col">
          <span className="text-[13px] font-medium">{name}</span>
          {header && <span className="truncate text-xs text-faint">{header}</span>}
        </div>
        <Badge tone={tone}>{answerBadge(kind, cell)}</Badge>
      </header>
      {body}
    </article>
  );
}
