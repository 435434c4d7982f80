// Deleting an automation: its run records go with it; its sessions and any
// agent still running stay.
import { useState, useSyncExternalStore } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { Button, Notice } from "../../kit";
import { useProjectPanels } from "../projects/panel-context";
import { isActiveRun } from "./records";
import { agentName } from "./run-texts";
import { failureMessage } from "./start-run";
import { automationStore, goneText } from "./store";
import { automationName, scheduleText } from "./texts";

export function DeleteSheet({ panelId, userId, automationId, projectName, onDeleted }: { panelId: string; userId: string; automationId: string; projectName: string; onDeleted: (name: string) => void }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const state = useSyncExternalStore(automationStore.subscribe.bind(automationStore), () => automationStore.snapshot(userId));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const automation = state.automations.find((held) => held.id === automationId);
  if (!automation) {
    return (
      <div className="px-5 pb-5">
        <Notice tone="warn">{goneText()}</Notice>
      </div>
    );
  }
  const runs = state.runs.filter((run) => run.automationId === automationId);
  const sessions = new Set(runs.map((run) => run.sessionId).filter(Boolean)).size;
  const active = runs.filter(isActiveRun);
  const name = automationName(automation.name);
  const schedule = scheduleText(automation.schedule);
  const facts: [string, string][] = [
    [t`Schedule`, t`${schedule} · stops`],
    [t`Run history`, plural(runs.length, { one: "# run · deleted", other: "# runs · deleted" })],
    [t`Sessions it started`, sessions > 0 ? plural(sessions, { one: "# · stays in Studio", other: "# · stay in Studio" }) : t`None`],
    [
      t`Running now`,
      active.length > 0
        ? active
            .map((run) => {
              const agent = agentName(run);
              const session = run.sessionName ?? "";
              return session ? t`${agent} in “${session}” · keeps running` : t`${agent} · keeps running`;
            })
            .join("\n")
        : t`Nothing`,
    ],
  ];
  const remove = () => {
    setBusy(true);
    setError("");
    automationStore.remove(userId, automationId).then(
      () => {
        onDeleted(name);
        close(panelId);
      },
      (failure: unknown) => {
        setBusy(false);
        setError(failureMessage(failure));
      },
    );
  };
  return (
    <div className="flex flex-col gap-4 px-5 pb-5" data-delete-automation="">
      <p data-panel-focus="" tabIndex={-1}>
        {plural(runs.length, {
          one: `“${name}” stops running and its # run record is deleted from this computer. This can’t be undone.`,
          other: `“${name}” stops running and its # run records are deleted from this computer. This can’t be undone.`,
        })}
      </p>
      <dl className="flex flex-col gap-2 text-sm">
        {facts.map(([term, value]) => (
          <div key={term} className="flex flex-col gap-0.5">
            <dt className="font-medium">{term}</dt>
            <dd className="whitespace-pre-line text-muted">{value}</dd>
          </div>
        ))}
      </dl>
      <p className="text-sm text-muted">
        <Trans>Anything its agents saved to {projectName} stays in Content and Assets.</Trans>
      </p>
      {error && (
        <Notice tone="bad" role="alert">
          {error}
        </Notice>
      )}
      <div className="flex justify-end gap-2 border-t border-border pt-4">
        <Button type="outlined" onClick={() => close(panelId)}>
          <Trans>Cancel</Trans>
        </Button>
        <Button danger loading={busy} disabled={busy} onClick={remove}>
          <Trans>Delete automation</Trans>
        </Button>
      </div>
    </div>
  );
}
