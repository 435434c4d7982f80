// The sheet that makes or edits an automation: name, prompt, agent, session,
// schedule and missed-run window, checked in field order on save.
import { useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { BUILT_IN_AGENT_KIND, commandErrorText } from "../../app/helpers";
import { fullTime, relativeTime } from "../../i18n/formats";
import { Button, Field, Input, Notice, Select, Textarea } from "../../kit";
import { PanelFooter, useProjectPanels, useUnsavedGuard } from "../projects/panel-context";
import { scanAgents } from "../sessions/detection";
import { lastUsedCli } from "../sessions/workspace/choices";
import { defaultAgent } from "./agents";
import { AgentPicker } from "./AgentPicker";
import type { Automation, AutomationProject } from "./records";
import { agentName } from "./run-texts";
import { nextRun, nextSlot } from "./schedule";
import { formProblem, formSchedule, GRACE_CHOICES, NAME_LIMIT, PROMPT_LIMIT, sameForm, startingForm, type EditorForm, type FormField, type ScheduleKind } from "./section-rules";
import { sessionName } from "./start-run";
import { automationStore, goneText } from "./store";
import { graceText, twoDigits, weekdayName } from "./texts";
import { OutcomeBadge } from "./OutcomeBadge";
import { useAgents } from "./useAgents";

export interface EditorProps {
  panelId: string;
  userId: string;
  project: AutomationProject;
  automationId: string | null;
  openProviders: () => void;
  showRuns: (automationId: string) => void;
}


export function EditorSheet({ panelId, userId, project, automationId, openProviders, showRuns }: EditorProps) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const state = useSyncExternalStore(automationStore.subscribe.bind(automationStore), () => automationStore.snapshot(userId));
  const automation = automationId ? state.automations.find((held) => held.id === automationId) : null;
  const { agents, scanning } = useAgents();
  const lastCli = lastUsedCli();
  const [now] = useState(() => Date.now());
  const [start] = useState(() => startingForm(automation ?? null, now, automation ? null : defaultAgent(agents, lastCli)));
  const [form, setForm] = useState<EditorForm>(start);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState("");
  const [problem, setProblem] = useState<{ field: FormField; message: string } | null>(null);
  useUnsavedGuard(panelId, () => !saving && !sameForm(form, start));

  // A new automation takes the default agent once the agents are known.
  useEffect(() => {
    if (automationId || form.agent) return;
    const agent = defaultAgent(agents, lastCli);
    if (agent) setForm((held) => ({ ...held, agent }));
  }, [automationId, form.agent, agents, lastCli]);

  if (automationId && !automation) {
    return (
      <div className="px-5 pb-5">
        <Notice tone="warn">{goneText()}</Notice>
      </div>
    );
  }

  const set = <K extends keyof EditorForm>(key: K, value: EditorForm[K]) => setForm((held) => ({ ...held, [key]: value }));
  const schedule = formSchedule(form);
  const upcoming = nextSlot(schedule, Date.now());
  // A kept agent that is no longer here is named at once, before any save.
  const keptName = form.agent ? agentName({ agent: form.agent }) : "";
  const keptMissing = form.agent && !agents.available(form.agent.kind) ? t`${keptName} isn’t on this computer anymore. Pick another agent, or install it and Rescan.` : "";
  const agentError = problem?.field === "agent" ? problem.message : keptMissing;

  const save = () => {
    const found = formProblem(form, Date.now(), agents);
    setProblem(found);
    if (found) {
      document.getElementById(`${panelId}-${found.field}`)?.focus();
      return;
    }
    setSaving(true);
    setFailure("");
    const values = { name: form.name, prompt: form.prompt, agent: form.agent!, sessionMode: form.sessionMode, schedule, graceMinutes: form.grace };
    const done = automation ? automationStore.update(userId, automation.id, values) : automationStore.create(userId, { ...values, project });
    done.then(
      () => {
        setSaving(false);
        close(panelId);
      },
      (error: unknown) => {
        setSaving(false);
        const message = commandErrorText(error);
        setFailure(`${automation ? t`Couldn’t save the changes` : t`Couldn’t create the automation`}: ${message}`);
      },
    );
  };

  const exampleName = sessionName({ name: form.name.trim() || t`Morning trend scan`, sessionMode: form.sessionMode }, upcoming ?? Date.now());
  const sessionHint =
    form.kind === "hourly" && form.sessionMode === "new"
      ? { warn: true, text: t`Every hour with a new session each run opens up to 24 sessions a day. Reuse one session keeps them together.` }
      : form.sessionMode === "new"
        ? { warn: false, text: t`Each run opens its own session, named like “${exampleName}”.` }
        : { warn: false, text: t`Each run adds an agent tab to one session named “${exampleName}”. If you discard it, the next run starts a new one.` };
  const minutes = [...Array(12).keys()].map((i) => i * 5);
  if (!minutes.includes(form.minute)) minutes.push(form.minute);
  const graces = GRACE_CHOICES.includes(form.grace) ? GRACE_CHOICES : [...GRACE_CHOICES, form.grace];
  const chosenName = form.agent ? agentName({ agent: form.agent }) : "";
  const projectName = project.name;

  return (
    <form
      className="flex flex-col gap-4 px-5 pb-5"
      data-automation-editor=""
      onSubmit={(event) => {
        event.preventDefault();
        if (!saving) save();
      }}
    >
      {automation && <EditorStatus automation={automation} userId={userId} showRuns={showRuns} />}
      {automation && (
        <Field id={`${panelId}-project`} label={t`Project`}>
          <span className="text-sm">
            {project.name} · <span className="text-muted">{t`Fixed to this project`}</span>
          </span>
        </Field>
      )}
      <Input
        label={t`Name`}
        value={form.name}
        maxLength={NAME_LIMIT}
        placeholder={t`Morning trend scan`}
        error={problem?.field === "name" ? problem.message : undefined}
        id={`${panelId}-name`}
        onChange={(event) => set("name", event.target.value)}
        data-panel-focus=""
      />
      <Textarea
        label={t`Prompt`}
        value={form.prompt}
        maxLength={PROMPT_LIMIT}
        rows={5}
        placeholder={t`What should the agent do each time? For example: check what’s trending in maker TikTok and draft three hooks.`}
        description={t`Sent as the agent’s first message. Agents already get ${projectName}’s brand context, instructions and skills, so describe the task.`}
        error={problem?.field === "prompt" ? problem.message : undefined}
        id={`${panelId}-prompt`}
        onChange={(event) => set("prompt", event.target.value)}
      />
      <Field id={`${panelId}-agent`} label={t`Agent`} error={agentError || undefined}>
        {agents.none && !(form.agent && agents.available(form.agent.kind)) ? (
          <NoAgentCard openProviders={openProviders} />
        ) : (
          <AgentPicker
              id={`${panelId}-agent`}
              value={form.agent}
              agents={agents}
              lastCli={lastCli}
              scanning={scanning}
              error={agentError}
              onChange={(agent) => set("agent", agent)}
              openProviders={openProviders}
            />
        )}
        {form.agent && (
          <span className="mt-1 block text-xs text-muted">
            {form.agent.kind === BUILT_IN_AGENT_KIND
              ? t`Runs in the app with your AI provider. The run ends when its first turn finishes.`
              : t`Starts in a terminal tab of the session. The run ends when ${chosenName} exits, or when you stop it or close the session.`}
          </span>
        )}
      </Field>
      <Field id={`${panelId}-session`} label={t`Session`}>
        <Select
          id={`${panelId}-session`}
          value={form.sessionMode}
          options={[
            { value: "new", label: t`New session each run` },
            { value: "reuse", label: t`Reuse one session` },
          ]}
          onChange={(value) => value && set("sessionMode", value as EditorForm["sessionMode"])}
        />
        <span className={sessionHint.warn ? "mt-1 block text-xs text-warn" : "mt-1 block text-xs text-muted"}>{sessionHint.text}</span>
      </Field>
      <div className="grid grid-cols-2 gap-3">
        <Field id={`${panelId}-kind`} label={t`How often`}>
          <Select
            id={`${panelId}-kind`}
            value={form.kind}
            options={[
              { value: "hourly", label: t`Every hour` },
              { value: "daily", label: t`Every day` },
              { value: "weekdays", label: t`Weekdays` },
              { value: "weekly", label: t`Every week` },
              { value: "once", label: t`Once` },
            ]}
            onChange={(value) => value && set("kind", value as ScheduleKind)}
          />
        </Field>
        {form.kind === "weekly" && (
          <Field id={`${panelId}-day`} label={t`Day`}>
            <Select
              id={`${panelId}-day`}
              value={form.day}
              options={[1, 2, 3, 4, 5, 6, 0].map((day) => ({ value: day, label: weekdayName(day) }))}
              onChange={(value) => value !== undefined && set("day", Number(value))}
            />
          </Field>
        )}
        {form.kind === "once" && (
          <Input
            label={t`Date`}
            type="date"
            value={form.date}
            min={startingForm(null, Date.now() - 86_400_000, null).date}
            error={problem?.field === "date" ? problem.message : undefined}
            id={`${panelId}-date`}
            onChange={(event) => set("date", event.target.value)}
          />
        )}
        {form.kind === "hourly" ? (
          <Field id={`${panelId}-minute`} label={t`at minute`}>
            <Select
              id={`${panelId}-minute`}
              aria-label={t`Minute`}
              value={form.minute}
              options={minutes.sort((a, b) => a - b).map((minute) => ({ value: minute, label: `:${twoDigits(minute)}` }))}
              onChange={(value) => value !== undefined && set("minute", Number(value))}
            />
          </Field>
        ) : (
          <Input
            label={t`at`}
            aria-label={t`Time`}
            type="time"
            value={`${twoDigits(form.hour)}:${twoDigits(form.minute)}`}
            onChange={(event) => {
              const [hour, minute] = event.target.value.split(":").map(Number);
              if (Number.isInteger(hour) && Number.isInteger(minute)) setForm((held) => ({ ...held, hour: hour!, minute: minute! }));
            }}
          />
        )}
      </div>
      {upcoming !== null && <NextRunLine at={upcoming} />}
      <Field id={`${panelId}-grace`} label={t`Missed runs`} description={t`If Pellora is closed at the scheduled time, the run starts when it opens within this window. After that it’s skipped.`}>
        <Select
          id={`${panelId}-grace`}
          value={form.grace}
          options={graces.map((minutes) => {
            const duration = graceText(minutes);
            return { value: minutes, label: t`Catch up within ${duration}` };
          })}
          onChange={(value) => value !== undefined && set("grace", Number(value))}
        />
      </Field>
      {failure && (
        <Notice tone="bad" role="alert">
          {failure}
        </Notice>
      )}
      <p className="text-sm text-muted">
        {automation?.paused ? t`Paused. It won’t run until you resume it.` : t`Runs automatically on this computer while Pellora is open, until paused.`}
      </p>
      <PanelFooter
        panelId={panelId}
        onCancel={() => close(panelId)}
        primary={
          <Button htmlType="submit" loading={saving} disabled={saving}>
            {automation ? <Trans>Save changes</Trans> : <Trans>Create automation</Trans>}
          </Button>
        }
      />
    </form>
  );
}

function NextRunLine({ at }: { at: number }) {
  const nextSlotText = fullTime(at);
  const nextIn = relativeTime(at);
  return (
    <p className="text-sm text-muted" data-next-run="">
      <Trans>
        Next run <b>{nextSlotText}</b> · {nextIn}
      </Trans>
    </p>
  );
}

export function NoAgentCard({ openProviders }: { openProviders: () => void }) {
  return (
    <div className="flex flex-col gap-2 rounded-lg border border-border p-3 text-sm" data-no-agent="">
      <span className="font-medium">
        <Trans>No agent can run it yet</Trans>
      </span>
      <span className="text-muted">
        <Trans>Install an agent CLI such as Claude Code or Codex and Rescan, or set up an AI provider for the Pellora agent.</Trans>
      </span>
      <RescanAndProviders openProviders={openProviders} />
    </div>
  );
}

export function RescanAndProviders({ openProviders }: { openProviders: () => void }): ReactNode {
  const { scanning } = useAgents();
  return (
    <span className="flex gap-2">
      <Button size="small" type="outlined" disabled={scanning} onClick={() => void scanAgents(true)}>
        <Trans>Rescan</Trans>
      </Button>
      <Button size="small" type="text" onClick={openProviders}>
        <Trans>Set up in AI providers</Trans>
      </Button>
    </span>
  );
}

function EditorStatus({ automation, userId, showRuns }: { automation: Automation; userId: string; showRuns: (automationId: string) => void }) {
  const { t } = useLingui();
  const runs = useMemo(() => automationStore.snapshot(userId).runs.filter((run) => run.automationId === automation.id), [automation, userId]);
  const upcoming = nextRun(automation, Date.now());
  const upcomingText = upcoming !== null ? relativeTime(upcoming) : "";
  const latest = runs[0];
  const count = runs.length;
  return (
    <dl className="flex flex-col gap-2 text-sm">
      <div className="flex gap-2">
        <dt className="w-24 font-medium">{t`Status`}</dt>
        <dd title={upcoming !== null ? fullTime(upcoming) : undefined}>{automation.paused ? t`Paused` : upcoming !== null ? t`Active · next run ${upcomingText}` : t`Active`}</dd>
      </div>
      <div className="flex gap-2">
        <dt className="w-24 font-medium">{t`Last run`}</dt>
        <dd className="flex flex-wrap items-center gap-2">
          {latest ? (
            <>
              <OutcomeBadge run={latest} />
              <span className="text-muted">{relativeTime(latest.createdAt)}</span>
              <Button size="small" type="text" onClick={() => showRuns(automation.id)}>
                {plural(count, { one: "View # run", other: "View # runs" })}
              </Button>
            </>
          ) : (
            t`Not run yet`
          )}
        </dd>
      </div>
    </dl>
  );
}
