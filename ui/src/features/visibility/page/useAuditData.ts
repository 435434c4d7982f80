// Everything the site-audit half and its sheets read, from the shared stores:
// the page and each sheet call it alike and see the same data.
import { useMemo, useSyncExternalStore } from "react";
import { useLingui } from "@lingui/react";
import { inDesktopApp } from "../../../api/visibility";
import { formatLocale } from "../../../i18n/i18n";
import { automationStore } from "../../automations/store";
import { missedTimes } from "../trend";
import { auditPageModel, findingRows, fixMode, useAuditSnapshots, useVisibilityState, type Fetcher } from "../stores";

export function useAutomations(userId: string) {
  return useSyncExternalStore(automationStore.subscribe.bind(automationStore), () => automationStore.snapshot(userId));
}

export function useAuditData(projectId: string, userId: string, fetcher: Fetcher) {
  useLingui();
  const desktop = inDesktopApp();
  const visibility = useVisibilityState(projectId);
  const snapshots = useAuditSnapshots(projectId, fetcher);
  const automations = useAutomations(userId);
  const state = visibility.state;
  const automationId = state?.config?.automationId ?? null;
  const automation = automationId ? automations.automations.find((a) => a.id === automationId) : undefined;
  const runs = useMemo(
    () => (automationId ? automations.runs.filter((r) => r.automationId === automationId).sort((a, b) => b.createdAt - a.createdAt) : []),
    [automations.runs, automationId],
  );
  const known = snapshots.status === "ready" || snapshots.items.length > 0 ? snapshots.items : undefined;
  const automationsUnreadable = automations.status === "error";
  const model = auditPageModel({
    desktop,
    stateLoaded: visibility.status === "ready" || visibility.state !== null,
    state,
    automation,
    runs,
    snapshots: known,
    snapshotsFailed: snapshots.status === "error",
    automationsUnreadable,
  });
  const mode = fixMode(model);
  const rows = useMemo(
    () => (snapshots.latest ? findingRows(snapshots.latest, snapshots.previous, state, mode, new Intl.Collator(formatLocale())) : []),
    [snapshots.latest, snapshots.previous, state, mode],
  );
  const missed = useMemo(() => missedTimes(runs), [runs]);
  return { desktop, visibility, state, snapshots, known, automations, automation, runs, model, rows, missed, automationsUnreadable };
}

export type AuditData = ReturnType<typeof useAuditData>;
