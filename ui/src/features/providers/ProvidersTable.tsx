// The providers on this computer in the frame's data table, with a menu per
// row; opening a row opens its details.
import { useMemo, useState } from "react";
import { useLingui } from "@lingui/react/macro";
import { Loader2, MoreHorizontal } from "lucide-react";
import { ActionMenu, Badge, type MenuItem } from "../../kit";
import { CellLines, DataTable, useDataTableModel, type Column } from "../../kit/table/DataTable";
import { ProviderCommands } from "./commands";
import { AbilityChips, laterOf } from "./parts";
import { howText, roleTitle, statusLine } from "./rules";
import { setProvidersList } from "./store";
import { isCodex, isSignIn, type ProviderRow, type ProviderSheets, type ProvidersState, type RoleWord } from "./types";

// The widths the full table needs; a narrower place (the page beside a sheet)
// gets the compact table, whose rows keep the provider and its status, a
// long status cut with its full text as tooltip.
const FULL = { can: 256, usedFor: 132, status: 248, actions: 56, provider: 176 };
export const FULL_TABLE_WIDTH = Object.values(FULL).reduce((sum, width) => sum + width, 2);
const COMPACT = { status: 180, provider: 140 };

export function ProvidersTable({ list, sheets, compact }: { list: ProvidersState; sheets: ProviderSheets; compact: boolean }) {
  const { t } = useLingui();
  // Rows whose test runs: their status says so until the answer comes.
  const [testing, setTesting] = useState<ReadonlySet<string>>(new Set());
  const mark = (id: string, on: boolean) =>
    setTesting((now) => {
      const next = new Set(now);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  // "Test again" from the menu: a failure opens the details to say why.
  const retest = (row: ProviderRow) => {
    mark(row.id, true);
    return ProviderCommands.retest(row.id)
      .then(
        (answer) => {
          setProvidersList(answer.list);
          if (!answer.ok) sheets.open(row);
        },
        () => sheets.open(row),
      )
      .finally(() => mark(row.id, false));
  };

  const menu = (row: ProviderRow): MenuItem[] => {
    const items: MenuItem[] = [{ key: "details", label: t`Details`, onSelect: () => sheets.open(row) }];
    if (isSignIn(row)) {
      const offer = list.signIns.find((entry) => entry.id === row.kind);
      if (offer) items.push({ key: "again", label: t`Sign in again`, onSelect: () => sheets.signIn(offer) });
      items.push({ key: "signout", label: t`Sign out…`, danger: true, onSelect: () => sheets.signOut(row) });
    } else {
      if (!isCodex(row)) items.push({ key: "test", label: t`Test again`, disabled: testing.has(row.id), onSelect: () => void retest(row) });
      items.push({ key: "remove", label: t`Remove…`, danger: true, onSelect: () => sheets.remove(row) });
    }
    return items;
  };

  const columns = useMemo(
    () => ([
      {
        id: "provider",
        header: t`Provider`,
        // The name over how it is reached: side by side, the second is cut
        // in a 1,200 px window.
        cell: (c) => {
          const how = howText(c.row.original, list.catalog);
          return <CellLines lines={[c.row.original.name, how]} strong />;
        },
        meta: { kind: "title", fill: true, min: compact ? COMPACT.provider : FULL.provider, sortable: true, sortValue: (row) => row.name.toLowerCase() },
      },
      // The chips in one row: stacked, they crowd a row of the table.
      {
        id: "can",
        header: t`Can do`,
        cell: (c) => <AbilityChips className="flex-nowrap" can={c.row.original.can} later={laterOf(list.catalog, c.row.original.kind)} />,
        meta: { width: FULL.can, min: 100 },
      },
      {
        id: "usedFor",
        header: t`Used for`,
        // One role a line: two roles side by side don't fit the column.
        cell: (c) => (
          <span className="flex flex-col leading-tight">
            {c.row.original.usedFor.map((role) => (
              <span key={role}>{roleTitle(role as RoleWord)}</span>
            ))}
          </span>
        ),
        meta: { width: FULL.usedFor, min: 120 },
      },
      {
        id: "status",
        header: t`Status`,
        cell: (c) => {
          if (testing.has(c.row.original.id))
            return (
              <Badge tone="info" icon={<Loader2 size={12} className="animate-spin" aria-hidden />}>
                {t`Testing…`}
              </Badge>
            );
          const status = statusLine(c.row.original);
          return <Badge tone={status.tone}>{status.text}</Badge>;
        },
        meta: { kind: "badge", width: compact ? COMPACT.status : FULL.status, min: 110, sortable: true, sortValue: (row) => statusLine(row).tone },
      },
      {
        id: "actions",
        header: t`Actions`,
        cell: (c) => (
          <ActionMenu icon={<MoreHorizontal size={16} aria-hidden />} title={t`Actions`} aria-label={t`Actions`} items={menu(c.row.original)} />
        ),
        meta: { kind: "action", width: FULL.actions, min: FULL.actions },
      },
    ] satisfies Column<ProviderRow>[]).filter((column) => !compact || (column.id !== "can" && column.id !== "usedFor")),
    // The menus and texts follow the list and the language.
    [list, t, sheets, testing, compact],
  );
  const model = useDataTableModel("providers.list", columns, { data: list.providers, getRowId: (row) => row.id, onOpen: (row) => sheets.open(row), sortable: true });
  return <DataTable model={model} label={t`AI providers on this computer`} />;
}
