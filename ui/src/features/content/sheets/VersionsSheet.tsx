// "Earlier versions" of a post: its revisions 25 at a time, newest first;
// one opened shows its copies, checks one of them or restores it in the editor.
import { useEffect, useMemo, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { t as translate } from "@lingui/core/macro";
import { Button, Notice, Skeleton } from "../../../kit";
import { DataTable, TablePager, useDataTableModel, type Column } from "../../../kit/table/DataTable";
import { useRequestContext } from "../../../app/RequestContext";
import { useProjectPanels } from "../../projects/panel-context";
import { openCheck } from "./CheckSheet";
import { useBeginContent } from "../composer/ContentEditor";
import { useContentWorkspace } from "../section/ContentWorkspace";
import { contentErrorText } from "../error-texts";
import { variantLabel, type Revision } from "../content-records";
import { useCursorPages } from "../section/useCursorPages";

type OpenPanel = ReturnType<typeof useProjectPanels>["openPanel"];
interface RevisionRow {
  id: string;
  number: number;
  internalTitle: string;
}

export function openVersions(openPanel: OpenPanel, input: { contentId: string; projectId: string; projectArchived: boolean }, parentId: string) {
  openPanel(() => translate`Earlier versions`, (id) => <VersionsSheet panelId={id} {...input} />, parentId, 460);
}

function VersionsSheet({ panelId, contentId, projectId, projectArchived }: { panelId: string; contentId: string; projectId: string; projectArchived: boolean }) {
  const { t } = useLingui();
  const { request, paused } = useRequestContext();
  const content = useContentWorkspace();
  const panels = useProjectPanels();
  const begin = useBeginContent();
  const { cursor: before, pager } = useCursorPages();
  const [answer, setAnswer] = useState<{ items: RevisionRow[]; nextBefore: string | null } | null>(null);
  const [error, setError] = useState("");
  const [reload, setReload] = useState(0);
  const [viewing, setViewing] = useState<string | null>(null);
  const [version, setVersion] = useState<Revision | null>(null);
  const [versionError, setVersionError] = useState("");
  const [versionReload, setVersionReload] = useState(0);
  const base = `/content/${encodeURIComponent(contentId)}/revisions`;

  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    setAnswer(null);
    setError("");
    const query = new URLSearchParams({ limit: "25" });
    if (before) query.set("before", before);
    request<{ items: RevisionRow[]; nextBefore: string | null }>(`${base}?${query}`, { signal: controller.signal }).then(setAnswer, (failure) => {
      if (!controller.signal.aborted) setError(contentErrorText(failure));
    });
    return () => controller.abort();
  }, [base, before, paused, reload, content.refresh, request]);

  useEffect(() => {
    if (!viewing || paused) return;
    const controller = new AbortController();
    setVersion(null);
    setVersionError("");
    request<Revision>(`${base}/${encodeURIComponent(viewing)}`, { signal: controller.signal }).then(setVersion, (failure) => {
      if (!controller.signal.aborted) setVersionError(contentErrorText(failure));
    });
    return () => controller.abort();
  }, [base, viewing, paused, versionReload, request]);

  const columns = useMemo<Column<RevisionRow>[]>(
    () => [
      { id: "version", header: t`Version`, cell: (c) => `v${c.row.original.number}`, meta: { width: 88, min: 72 } },
      { id: "name", accessorKey: "internalTitle", header: t`Name`, meta: { kind: "title", fill: true, min: 120 } },
      {
        id: "actions",
        header: t`Actions`,
        cell: (c) => {
          const number = c.row.original.number;
          return (
            <Button size="small" type="outlined" onClick={() => setViewing(c.row.original.id)}>
              {t`View version ${number}`}
            </Button>
          );
        },
        // Holds "Xem phiên bản 10" whole: the button names its version in both languages.
        meta: { kind: "action", width: 156 },
      },
    ],
    [t],
  );
  const model = useDataTableModel("content.history", columns, { data: answer?.items ?? [], getRowId: (row) => row.id, loading: answer === null && !error, skeletonRows: 3 });
  const record = content.records.get(contentId);
  const restoreDisabled = !record || Boolean(record.archivedAt) || content.draft !== null || version === null;

  return (
    <div className="flex flex-col gap-4 px-5 pb-5">
      <DataTable
        model={model}
        label={t`Earlier versions`}
        state={{ empty: t`No earlier versions.`, error, onRetry: () => setReload((n) => n + 1) }}
        pager={
          <TablePager label={t`Version pages`} prevLabel={t`Newer versions`} nextLabel={t`Older versions`} {...pager(answer?.nextBefore)} />
        }
      />
      {viewing && (
        <section aria-label={t`Version`} className="flex flex-col gap-3 rounded-lg border border-border p-4">
          {versionError ? (
            <Notice tone="bad" action={<Button size="small" type="outlined" onClick={() => setVersionReload((n) => n + 1)}>{t`Try again`}</Button>}>
              {versionError}
            </Notice>
          ) : !version ? (
            <>
              <p className="m-0 text-sm text-muted">{t`Loading this version…`}</p>
              <Skeleton className="h-16 w-full" />
            </>
          ) : (
            <>
              <h3 className="m-0 text-base font-semibold">{version.internalTitle}</h3>
              {Object.entries(version.variants).map(([key, copy]) => {
                const channel = variantLabel(key);
                return (
                  <div key={key} className="flex flex-col gap-1 text-sm">
                    <span className="font-medium">{channel}</span>
                    <span className="whitespace-pre-wrap">{copy.body}</span>
                    <div>
                      <Button
                        size="small"
                        type="text"
                        onClick={() => openCheck(panels.openPanel, { contentId, revisionId: version.id, variantKey: key, projectArchived, title: () => translate`Check this version` }, panelId)}
                      >
                        {t`Check ${channel} copy`}
                      </Button>
                    </div>
                  </div>
                );
              })}
            </>
          )}
          <Notice tone="info" title={t`Restoring is safe`}>
            {t`This version opens in the editor. Saving adds it as the newest version; nothing earlier is lost.`}
          </Notice>
          <div>
            <Button disabled={restoreDisabled} onClick={() => record && version && begin({ projectId, record, revision: version }, panelId)}>
              <Trans>Restore this version</Trans>
            </Button>
          </div>
        </section>
      )}
    </div>
  );
}
