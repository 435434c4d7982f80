// The providers on this computer in the frame's data table, with a menu per
// row; opening a row opens its details.
import { useMemo } from "react";
import { useLingui } from "@lingui/react/macro";
import { MoreHorizontal } from "lucide-react";
import { ActionMenu, Badge, type MenuItem } from "../../kit";
import { DataTable, TitleCell, useDataTableModel, type Column } from "../../kit/table/DataTable";
import { ProviderCommands } from "./commands";
import { AbilityChips, laterOf } from "./parts";
import { howText, roleTitle, statusLine } from "./rules";
import { setProvidersList } from "./store";
import { isCodex, isSignIn, type ProviderRow, type ProviderSheets, type ProvidersState, type RoleWord } from "./types";

export function ProvidersTable({ list, sheets }: { list: ProvidersState; sheets: ProviderSheets }) {
  const { t } = useLingui();

  // "Test again" from the menu: a failure opens the details to say why.
  const retest = (row: ProviderRow) =>
    ProviderCommands.retest(row.id).then(
      (answer) => {
        setProvidersList(answer.list);
        if (!answer.ok) sheets.open(row);
      },
      () => sheets.open(row),
    );

  const menu = (row: ProviderRow): MenuItem[] => {
    const items: MenuItem[] = [{ key: "details", label: t`Details`, onSelect: () => sheets.open(row) }];
    if (isSignIn(row)) {
      const offer = list.signIns.find((entry) => entry.id === row.kind);
      if (offer) items.push({ key: "again", label: t`Sign in again`, onSelect: () => sheets.signIn(offer) });
      items.push({ key: "signout", label: t`Sign out…`, danger: true, onSelect: () => sheets.signOut(row) });
    } else {
      if (!isCodex(row)) items.push({ key: "test", label: t`Test again`, onSelect: () => void retest(row) });
      items.push({ key: "remove", label: t`Remove…`, danger: true, onSelect: () => sheets.remove(row) });
    }
    return items;
  };

  const columns = useMemo<Column<ProviderRow>[]>(
    () => [
      {
        id: "provider",
        header: t`Provider`,
        cell: (c) => <TitleCell title={c.row.original.name} meta={howText(c.row.original, list.catalog)} />,
        meta: { kind: "title", fill: true, min: 200, sortable: true, sortValue: (row) => row.name.toLowerCase() },
      },
      {
        id: "can",
        header: t`Can do`,
        cell: (c) => <AbilityChips can={c.row.original.can} later={laterOf(list.catalog, c.row.original.kind)} />,
        meta: { width: 150, min: 110 },
      },
      {
        id: "usedFor",
        header: t`Used for`,
        cell: (c) => c.row.original.usedFor.map((role) => roleTitle(role as RoleWord)).join(", "),
        meta: { width: 130, min: 100 },
      },
      {
        id: "status",
        header: t`Status`,
        cell: (c) => {
          const status = statusLine(c.row.original);
          return <Badge tone={status.tone}>{status.text}</Badge>;
        },
        meta: { kind: "badge", width: 160, min: 110, sortable: true, sortValue: (row) => statusLine(row).tone },
      },
      {
        id: "actions",
        header: t`Actions`,
        cell: (c) => (
          <ActionMenu icon={<MoreHorizontal size={16} aria-hidden />} title={t`Actions`} aria-label={t`Actions`} items={menu(c.row.original)} />
        ),
        meta: { kind: "action", width: 56, min: 56 },
      },
    ],
    // The menus and texts follow the list and the language.
    [list, t, sheets],
  );
  const model = useDataTableModel("providers.list", columns, { data: list.providers, getRowId: (row) => row.id, onOpen: (row) => sheets.open(row), sortable: true });
  return <DataTable model={model} label={t`AI providers on this computer`} />;
}
