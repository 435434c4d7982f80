// "Audit settings": the website the audit reads, the site folder, and the
// weekly audit's automation, which can be turned off here.
import { useState } from "react";
import { plural, t } from "@lingui/core/macro";
import { Button, Notice, WebsiteRow } from "../../../kit";
import { commandErrorText } from "../../../app/helpers";
import { visibilityCommands } from "../../../api/visibility";
import { agentName } from "../../automations/run-texts";
import { automationStore } from "../../automations/store";
import { scheduleText } from "../../automations/texts";
import type { ProjectRecord } from "../../projects/records";
import { useProjectPanels, useUnsavedGuard } from "../../projects/panel-context";
import { loadVisibilityState, type Fetcher } from "../stores";
import type { PageActions } from "../page/actions";
import { useAuditData } from "../page/useAuditData";
import { configuredFolder } from "../page/folder-choice";
import { SiteFolderField, type FolderValue } from "./SiteFolderField";
import { dayText } from "./texts";

interface Props {
  panelId: string;
  project: ProjectRecord;
  userId: string;
  fetcher: Fetcher;
  actions: PageActions;
}

export function AuditSettingsSheet({ panelId, project, userId, fetcher, actions }: Props) {
  const { close, openEditor } = useProjectPanels();
  const data = useAuditData(project.id, userId, fetcher);
  const { state, automation, snapshots } = data;
  const configured = state?.config?.siteFolder ?? null;
  const [folder, setFolder] = useState<FolderValue>(() => configuredFolder(state));
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState("");
  const [confirmOff, setConfirmOff] = useState(false);
  const changed = folder.path !== configured;
  useUnsavedGuard(panelId, () => changed && !busy);

  const save = async () => {
    setBusy(true);
    setFailure("");
    try {
      await visibilityCommands.configSet(project.id, state?.config?.automationId ?? null, folder.path);
      await loadVisibilityState(project.id);
      close(panelId);
      actions.say(folder.path ? t`Audit settings saved` : t`Site folder removed · audits report only`);
    } catch (error) {
      setFailure(commandErrorText(error));
    }
    setBusy(false);
  };

  const turnOff = async () => {
    if (!automation) return;
    setBusy(true);
    setFailure("");
    try {
      await automationStore.remove(userId, automation.id);
      await visibilityCommands.configSet(project.id, null, configured);
      await loadVisibilityState(project.id);
      close(panelId);
      actions.say(t`Weekly audit turned off · your score history stays`);
    } catch (error) {
      setFailure(commandErrorText(error));
      setConfirmOff(false);
    }
    setBusy(false);
  };

  const latest = snapshots.items[0];
  const version = latest?.checklistVersion;
  const checks = snapshots.latest?.checks.length ?? 0;
  const sameChecklist = snapshots.items.filter((s) => s.checklistVersion === version);
  const oldest = sameChecklist.at(-1);
  const sinceDay = oldest ? dayText(oldest.auditedAt) : "";
  const history = snapshots.items.length;

  return (
    <div className="flex flex-col gap-5" data-audit-settings="">
      {failure && (
        <Notice tone="bad" title={t`Couldn’t save the audit settings`} role="alert">
          {failure}
        </Notice>
      )}
      <WebsiteRow
        website={project.website || ""}
        onChange={() => openEditor(project, panelId)}
        hint={t`From Brand context. The audit reads this site as search engines and AI assistants do.`}
      />
      <SiteFolderField value={folder} onChange={setFolder} disabled={busy} />
      <section className="flex flex-col gap-1">
        <h3 className="m-0 text-[13px] font-semibold">{t`Schedule and agent`}</h3>
        <p className="m-0 text-[13px]">{automation ? `${scheduleText(automation.schedule)} · ${agentName(automation)}` : t`The weekly audit is off`}</p>
        <Button size="small" type="text" className="self-start" onClick={actions.editAutomation} disabled={!automation}>
          {t`Edit in Automations`}
        </Button>
        <p className="m-0 text-xs text-faint">{t`The audit is the “Visibility audit” automation. Its schedule, agent and prompt are edited there.`}</p>
      </section>
      <dl className="m-0 grid grid-cols-[8rem_1fr] gap-x-3 gap-y-1.5 text-[13px]">
        <dt className="text-faint">{t`Checklist`}</dt>
        <dd className="m-0">
          {version === undefined ? t`After the first audit` : sinceDay && sameChecklist.length > 1 ? t`v${version} · since ${sinceDay} · ${checks} checks` : t`v${version} · ${checks} checks`}
        </dd>
        <dt className="text-faint">{t`History`}</dt>
        <dd className="m-0">{plural(history, { one: "# audit · saved to your account", other: "# audits · saved to your account" })}</dd>
        <dt className="text-faint">{t`Proposed changes`}</dt>
        <dd className="m-0">{t`Kept on this computer`}</dd>
      </dl>
      {confirmOff ? (
        <Notice
          tone="warn"
          title={t`Turn off the weekly audit?`}
          action={
            <>
              <Button size="small" type="outlined" disabled={busy} onClick={() => setConfirmOff(false)}>
                {t`Keep it`}
              </Button>
              <Button size="small" danger disabled={busy} onClick={() => void turnOff()}>
                {t`Turn off`}
              </Button>
            </>
          }
        >
          {t`Turn off deletes the weekly audit automation. Your score history stays.`}
        </Notice>
      ) : null}
      <div className="flex flex-wrap gap-2">
        <Button disabled={!changed || busy} onClick={() => void save()}>
          {t`Save`}
        </Button>
        {automation && !confirmOff && (
          <Button type="text" danger disabled={busy} onClick={() => setConfirmOff(true)}>
            {t`Turn off…`}
          </Button>
        )}
      </div>
    </div>
  );
}
