// One run: what happened to it, its facts, the prompt it sent, and what can
// be done next (open its session, stop it, run again, edit the automation).
import { useState, useSyncExternalStore } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { isDesktopApp } from "../../api/ipc";
import { fullTime } from "../../i18n/formats";
import { Button, Notice } from "../../kit";
import { isActiveRun } from "./records";
import { agentName, runBanner } from "./run-texts";
import { desktopOnlyText, runNow, stopRun } from "./scheduler";
import { failureMessage } from "./start-run";
import { automationStore } from "./store";
import { runDurationText } from "./texts";
import { OutcomeBadge } from "./OutcomeBadge";
import { savedNothingText, useSavedNothing } from "../visibility/stores";

export interface RunSheetProps {
  userId: string;
  runId: string;
  openSession: (projectId: string, sessionId: string) => void;
  editAutomation: (automationId: string) => void;
}

export function RunSheet({ userId, runId, openSession, editAutomation }: RunSheetProps) {
  const { t } = useLingui();
  const state = useSyncExternalStore(automationStore.subscribe.bind(automationStore), () => automationStore.snapshot(userId));
  const run = state.runs.find((held) => held.id === runId);
  const nothing = useSavedNothing(run);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  if (!run) {
    return (
      <div className="px-5 pb-5">
        <Notice tone="warn">{t`This run is no longer on this computer.`}</Notice>
      </div>
    );
  }
  const desktop = isDesktopApp();
  const { title, text } = runBanner(run, nothing && savedNothingText(nothing));
  const started = run.startedAt !== null;
  const duration = run.startedAt === null ? t`Didn’t start` : run.endedAt === null ? t`Not finished` : runDurationText(run.startedAt, run.endedAt);
  const act = (task: () => Promise<unknown>) => {
    setBusy(true);
    setError("");
    task().then(
      () => setBusy(false),
      (failure: unknown) => {
        setBusy(false);
        setError(failureMessage(failure));
      },
    );
  };
  const open = run.sessionId ? () => openSession(run.projectId, run.sessionId!) : null;
  const openButton = open && (
    <Button type="outlined" onClick={open}>
      <Trans>Open session</Trans>
    </Button>
  );
  const runAgain = (
    <Button disabled={!desktop || busy} title={desktop ? undefined : desktopOnlyText()} onClick={() => act(() => runNow(run.automationId))}>
      <Trans>Run now</Trans>
    </Button>
  );
  let actions;
  if (isActiveRun(run))
    actions = (
      <>
        {openButton}
        <Button danger disabled={busy} onClick={() => act(() => stopRun(run.id))}>
          <Trans>Stop run</Trans>
        </Button>
      </>
    );
  else if (run.outcome === "failed" && started)
    actions = (
      <>
        {openButton}
        {runAgain}
      </>
    );
  else if (run.outcome === "failed")
    actions = (
      <Button onClick={() => editAutomation(run.automationId)}>
        <Trans>Edit automation</Trans>
      </Button>
    );
  else if (run.outcome === "skipped") actions = runAgain;
  else actions = openButton;

  const facts: [string, React.ReactNode][] = [
    [t`Outcome`, <OutcomeBadge run={run} />],
    [t`Scheduled`, run.scheduledFor === null ? t`Run now, by you` : fullTime(run.scheduledFor)],
    [t`Started`, run.startedAt === null ? t`Didn’t start` : fullTime(run.startedAt)],
    [t`Duration`, duration],
    [t`Agent`, agentName(run)],
    [
      t`Session`,
      open ? (
        <button type="button" className="text-accent underline" onClick={open}>
          {run.sessionName || t`Open session`}
        </button>
      ) : (
        t`No session · it didn’t start`
      ),
    ],
  ];
  return (
    <div className="flex flex-col gap-4 px-5 pb-5" data-run-sheet={run.outcome}>
      <Notice tone={run.outcome === "failed" ? "bad" : run.outcome === "needs_you" || nothing ? "warn" : undefined}>
        <span className="flex flex-col gap-1" data-panel-focus="" tabIndex={-1}>
          <span className="font-semibold">{title}</span>
          {text && <span>{text}</span>}
        </span>
      </Notice>
      <dl className="flex flex-col gap-2 text-sm">
        {facts.map(([term, value]) => (
          <div key={term} className="flex gap-2">
            <dt className="w-24 shrink-0 font-medium">{term}</dt>
            <dd className="min-w-0 text-muted">{value}</dd>
          </div>
        ))}
      </dl>
      <div className="flex flex-col gap-1">
        <span className="text-sm font-medium">{started ? t`Prompt as sent` : t`Prompt`}</span>
        <p className="whitespace-pre-wrap rounded-md bg-sunk p-3 text-sm">{run.prompt}</p>
        <span className="text-xs text-faint">{started ? t`Editing the automation later doesn’t change this run.` : t`Not sent: this run didn’t start.`}</span>
      </div>
      {error && (
        <Notice tone="bad" role="alert">
          {error}
        </Notice>
      )}
      {actions && <div className="flex justify-end gap-2 border-t border-border pt-4">{actions}</div>}
    </div>
  );
}
