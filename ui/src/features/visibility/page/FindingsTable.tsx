// The latest audit's findings, grouped (open, off-site suggestions, resolved)
// and highest impact first; a row opens its finding sheet.
import { useMemo } from "react";
import { plural, t } from "@lingui/core/macro";
import { useLingui } from "@lingui/react";
import { EmptyState, FindingStatusBadge, ImpactLabel, findingNoteText, scoreLabels } from "../../../kit";
import { DataTable, TitleCell, useDataTableModel, type Column, type TableGroup } from "../../../kit/table/DataTable";
import { agentName } from "../../automations/run-texts";
import { nextRun } from "../../automations/schedule";
import { dayText, slotTime } from "../audit/texts";
import type { FindingRow } from "../stores";
import type { PageActions } from "./actions";
import type { AuditData } from "./useAuditData";

export const rowNote = (row: FindingRow) => findingNoteText(row.note ?? "none", row.status, row.at !== null ? dayText(row.at) : undefined);

export function FindingsSection({ data, actions }: { data: AuditData; actions: PageActions }) {
  const { snapshots, rows, model, automation } = data;
  // The headers follow a change of language.
  const { i18n } = useLingui();
  const columns = useMemo<Column<FindingRow>[]>(
    () => [
      {
        id: "finding",
        header: t`Finding`,
        cell: (c) => <TitleCell title={c.row.original.finding.title} />,
        meta: { kind: "title", fill: true, min: 220 },
      },
      {
        id: "counts",
        header: t`Counts toward`,
        cell: (c) => {
          const row = c.row.original;
          return row.group === "offsite" ? t`Off-site` : row.score ? scoreLabels(row.score).label : t`Not scored`;
        },
        meta: { width: 130, min: 100 },
      },
      { id: "impact", header: t`Impact`, cell: (c) => <ImpactLabel impact={c.row.original.finding.impact} />, meta: { width: 110, min: 90 } },
      {
        id: "status",
        header: t`Status`,
        cell: (c) => {
          const note = rowNote(c.row.original);
          return (
            <span className="flex flex-col items-start gap-0.5">
              <FindingStatusBadge status={c.row.original.status} />
              {note && <span className="text-xs text-faint">{note}</span>}
            </span>
          );
        },
        meta: { kind: "badge", width: 220, min: 150 },
      },
    ],
    [i18n.locale],
  );
  const since = snapshots.previous ? dayText(snapshots.previous.auditedAt) : "";
  const groups: TableGroup<FindingRow>[] = [
    { id: "open", label: t`Open findings`, rows: rows.filter((r) => r.group === "open") },
    { id: "offsite", label: t`Off-site suggestions`, rows: rows.filter((r) => r.group === "offsite") },
    { id: "resolved", label: since ? t`Resolved since ${since}` : t`Resolved`, rows: rows.filter((r) => r.group === "resolved") },
  ].filter((g) => g.rows.length > 0);
  const loading = snapshots.status === "loading" && !snapshots.latest;
  const hasSnapshot = snapshots.items.length > 0;
  const open = rows.filter((r) => r.group === "open").length;
  // The table's model holds hooks, so it is made on every render, also while
  // the empty states show: the first audit arriving during its run swaps
  // them for the table without changing the hooks this section calls.
  const table = useDataTableModel("visibility.findings", columns, { groups, getRowId: (row) => row.key, onOpen: actions.openFinding, loading, skeletonRows: 4 });

  let body;
  if (model.empty === "running") {
    const agent = automation ? agentName(automation) : t`Pellora agent`;
    body = (
      <EmptyState
        title={t`The first audit is running`}
        text={t`Scores and findings appear here when ${agent} saves them, usually within 15 minutes. You can leave this page; the audit keeps going while pellora is open.`}
      />
    );
  } else if (model.empty === "pending") {
    const next = automation ? nextRun(automation, Date.now()) : null;
    const when = next !== null ? slotTime(next) : "";
    body = <EmptyState title={t`No audit yet`} text={next !== null ? t`The first audit runs on ${when}, or now with Run audit now.` : t`Run audit now starts the first one.`} />;
  } else {
    body = (
      <DataTable
        model={table}
        label={t`Findings`}
        state={{
          loadingLabel: t`Loading findings…`,
          error: snapshots.status === "error" && !snapshots.latest ? t`Findings couldn’t be loaded. Your proposed changes are safe on this computer.` : undefined,
          onRetry: snapshots.reload,
          empty: t`No findings: every check passes.`,
        }}
      />
    );
  }
  return (
    <section className="flex flex-col gap-3" aria-labelledby="visibility-findings">
      <div className="flex items-baseline gap-3">
        <h3 id="visibility-findings" className="m-0 text-[15px] font-semibold">
          {t`Findings`}
        </h3>
        {hasSnapshot && <span className="text-[13px] text-faint">{plural(open, { one: "# open · highest impact first", other: "# open · highest impact first" })}</span>}
      </div>
      {body}
    </section>
  );
}
