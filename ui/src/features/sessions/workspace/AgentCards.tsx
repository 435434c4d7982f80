// What a terminal agent's tab shows besides its output: the strip under the
// tabs, the card when it doesn't run, and the resume banner of a reopened
// session.
import { useCallback } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { Loader2, X } from "lucide-react";
import { formatLocale } from "../../../i18n/i18n";
import { Button, Notice } from "../../../kit";
import { statusLabel, statusTurns } from "../status";
import type { AgentSummary } from "../types";

const timeOf = (at: number) => new Intl.DateTimeFormat(formatLocale(), { timeStyle: "short" }).format(at);

export function AgentStrip({
  agent,
  shell,
  onRestart,
  onStop,
  onRemove,
  onHeight,
}: {
  agent: AgentSummary;
  shell: string | null;
  onRestart: () => void;
  onStop: () => void;
  onRemove: () => void;
  onHeight: (height: number) => void;
}) {
  const { t } = useLingui();
  // Watched without reading layout: a read here would lay out every open terminal.
  const watchHeight = useCallback(
    (element: HTMLDivElement | null) => {
      if (!element) return;
      const watch = new ResizeObserver(([entry]) => entry && onHeight(entry.borderBoxSize[0]?.blockSize ?? 0));
      watch.observe(element, { box: "border-box" });
      return () => watch.disconnect();
    },
    [onHeight],
  );
  const command = agent.kind === "terminal" ? (shell ?? "shell") : agent.cmd;
  let line: string;
  if (agent.running && agent.startedAt !== null) {
    const time = timeOf(agent.startedAt);
    line = t`since ${time}`;
  } else if (agent.exit) {
    const time = timeOf(agent.exit.at);
    const code = agent.exit.code;
    line = agent.exit.byApp ? t`Stopped · ${time}` : code !== null ? t`Exited with code ${code} · ${time}` : t`Ended by a signal · ${time}`;
  } else {
    line = agent.canResume ? t`Can resume its conversation` : t`Start it again to continue`;
  }
  return (
    <div ref={watchHeight} className="flex flex-wrap items-center gap-2 border-b border-border px-4 py-1.5 text-xs text-muted" data-agent-strip={agent.id}>
      <span className="font-mono">{[command, agent.version].filter(Boolean).join(" ")}</span>
      <span aria-hidden>·</span>
      <span className="flex items-center gap-1" data-agent-status={agent.status}>
        {statusTurns(agent.status) && <Loader2 size={12} className="animate-spin" aria-hidden />}
        {statusLabel(agent.status)}
      </span>
      <span className="text-faint">{line}</span>
      <span className="flex-1" />
      {agent.running ? (
        <>
          <Button size="small" type="text" onClick={onRestart}>
            <Trans>Restart</Trans>
          </Button>
          <Button size="small" type="text" onClick={onStop}>
            <Trans>Stop</Trans>
          </Button>
        </>
      ) : (
        <Button size="small" type="text" onClick={onRemove}>
          <Trans>Close tab</Trans>
        </Button>
      )}
    </div>
  );
}

export function NotRunningCard({
  agent,
  resumable,
  onStart,
  onRemove,
}: {
  agent: AgentSummary;
  resumable: boolean;
  onStart: (resume: boolean) => void;
  onRemove: () => void;
}) {
  const { t } = useLingui();
  const name = agent.name;
  const held =
    agent.held > 0 ? ` ${plural(agent.held, { one: "An answer is waiting to be sent.", other: "# answers are waiting to be sent." })}` : "";
  let title: string;
  let text: string;
  let buttons: React.ReactNode;
  let alert = false;
  if (agent.status === "crashed") {
    alert = true;
    title = t`${name} exited unexpectedly`;
    text = t`Its views stay in the panel. Answers for ${name} are held until it runs again.`;
    buttons = (
      <>
        {agent.canResume && <Button onClick={() => onStart(true)}>{t`Resume`}</Button>}
        <Button type={agent.canResume ? "outlined" : "default"} onClick={() => onStart(false)}>
          {t`Restart`}
        </Button>
      </>
    );
  } else if (agent.status === "exited") {
    title = t`${name} exited`;
    text = t`Its views stay in the panel.`;
    buttons = (
      <>
        <Button onClick={() => onStart(false)}>{t`Restart`}</Button>
        <Button type="outlined" onClick={onRemove}>
          {t`Close tab`}
        </Button>
      </>
    );
  } else {
    title = resumable ? t`${name} was running when the session closed` : t`${name} isn’t running`;
    text = t`Above is a saved copy of its last output.`;
    buttons = (
      <>
        {agent.canResume && <Button onClick={() => onStart(true)}>{t`Resume conversation`}</Button>}
        <Button type={agent.canResume ? "outlined" : "default"} onClick={() => onStart(false)}>
          {agent.kind === "terminal" ? t`Open again` : t`Start fresh`}
        </Button>
        <Button type="text" onClick={onRemove}>
          {t`Remove`}
        </Button>
      </>
    );
  }
  const resumeNote =
    agent.kind !== "terminal" && agent.status !== "crashed" && agent.status !== "exited"
      ? agent.canResume
        ? t`Resume asks ${name} to continue its own saved conversation. Pellora keeps the scrollback, not the conversation.`
        : t`Pellora can’t ask ${name} to continue its earlier conversation; Start fresh begins a new one.`
      : null;
  return (
    <div className="absolute inset-x-4 bottom-4 z-10" data-not-running={agent.id}>
      <Notice tone={alert ? "bad" : "neutral"} role={alert ? "alert" : undefined} title={title} action={<div className="flex flex-wrap gap-2">{buttons}</div>}>
        <p>
          {text}
          {held}
        </p>
        {resumeNote && <p className="mt-1 text-xs text-muted">{resumeNote}</p>}
      </Notice>
    </div>
  );
}

export function ResumeBanner({
  agents,
  lastActiveAt,
  onResume,
  onFresh,
  onDismiss,
}: {
  agents: AgentSummary[];
  lastActiveAt: number;
  onResume: () => void;
  onFresh: () => void;
  onDismiss: () => void;
}) {
  const { t } = useLingui();
  const locale = formatLocale();
  const lastOpen = new Intl.DateTimeFormat(locale, { dateStyle: "short", timeStyle: "short" }).format(lastActiveAt);
  const list = new Intl.ListFormat(locale, { type: "conjunction" });
  const can = agents.filter((agent) => agent.canResume);
  const fresh = agents.filter((agent) => !agent.canResume);
  const canNames = list.format(can.map((agent) => agent.name));
  const freshNames = list.format(fresh.map((agent) => agent.name));
  const parts: string[] = [];
  if (can.length > 0) parts.push(t`${canNames} can resume`);
  if (fresh.length > 0) parts.push(plural(fresh.length, { one: `${freshNames} starts fresh`, other: `${freshNames} start fresh` }));
  const waiting = parts.join("; ");
  return (
    <Notice
      tone="info"
      title={t`Reopened · last open ${lastOpen}`}
      action={
        <div className="flex flex-wrap items-center gap-2">
          {can.length > 0 && <Button onClick={onResume}>{plural(can.length, { one: "Resume # agent", other: "Resume # agents" })}</Button>}
          <Button type="outlined" onClick={onFresh}>
            <Trans>Start all fresh</Trans>
          </Button>
          <Button type="text" icon={<X size={16} aria-hidden />} title={t`Dismiss · start agents from their tabs`} aria-label={t`Dismiss · start agents from their tabs`} onClick={onDismiss} />
        </div>
      }
    >
      <span data-resume-banner="">
        <Trans>The panel is restored. Agents aren’t running yet: {waiting}.</Trans>
      </span>
    </Notice>
  );
}
