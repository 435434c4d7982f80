// The person's projects as a paged, searchable table with a status filter,
// or the welcome screen for a person without any project yet.
import { useEffect, useMemo, useRef, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { Archive, Plus } from "lucide-react";
import { Badge, Button, FilterSelect } from "../../kit";
import { DataTable, TablePager, TableSearch, TableToolbar, useDataTableModel, type Column } from "../../kit/table/DataTable";
import { currentCursor, firstPage, nextPage, previousPage, type CursorStack } from "../../kit/table/model";
import { TimeText } from "../../i18n/TimeText";
import { useRequestContext } from "../../app/RequestContext";
import { PageHeader, StepFlow } from "../workspace/page";
import { useProjectPanels } from "./panel-context";
import { projectErrorMessage, readProjectRecord, type ProjectRecord } from "./records";

type Status = "active" | "archived" | "all";
interface Answer {
  items: ProjectRecord[];
  nextCursor: string | null;
}

const isAbort = (failure: unknown) => failure instanceof DOMException && failure.name === "AbortError";

export function readProjectPage(value: unknown): Answer {
  const v = (value ?? {}) as { items?: unknown; nextCursor?: unknown };
  const items = Array.isArray(v.items) ? v.items.map(readProjectRecord).filter((r): r is ProjectRecord => r !== undefined) : [];
  return { items, nextCursor: typeof v.nextCursor === "string" ? v.nextCursor : null };
}

export function ProjectsList({ active, openProject }: { active: boolean; openProject: (project: ProjectRecord) => void }) {
  const { t } = useLingui();
  const { request, paused, refresh } = useRequestContext();
  const { openEditor } = useProjectPanels();
  const [searchText, setSearchText] = useState("");
  const [search, setSearch] = useState("");
  const [status, setStatus] = useState<Status>("active");
  const [stack, setStack] = useState<CursorStack>(firstPage);
  const [answer, setAnswer] = useState<Answer>({ items: [], nextCursor: null });
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const [retry, setRetry] = useState(0);
  const sequence = useRef(0);

  // A new refresh of the workspace returns to the first page.
  const seenRefresh = useRef(refresh);
  useEffect(() => {
    if (seenRefresh.current === refresh) return;
    seenRefresh.current = refresh;
    setStack(firstPage());
  }, [refresh]);

  useEffect(() => {
    const timer = setTimeout(() => {
      const next = searchText.trim();
      setSearch((held) => {
        if (held !== next) setStack(firstPage());
        return next;
      });
    }, 250);
    return () => clearTimeout(timer);
  }, [searchText]);

  const cursor = currentCursor(stack);
  useEffect(() => {
    if (!active || paused) return;
    const controller = new AbortController();
    const mine = ++sequence.current;
    setLoading(true);
    setError("");
    const query = new URLSearchParams({ status, search, limit: "25" });
    if (cursor !== null) query.set("cursor", cursor);
    request(`/projects?${query}`, { signal: controller.signal }).then(
      (value) => {
        if (controller.signal.aborted || mine !== sequence.current) return;
        setAnswer(readProjectPage(value));
        setLoading(false);
      },
      (failure) => {
        if (controller.signal.aborted || isAbort(failure) || mine !== sequence.current) return;
        setError(projectErrorMessage(failure));
        setLoading(false);
      },
    );
    return () => controller.abort();
  }, [active, paused, request, status, search, cursor, stack, retry, refresh]);

  const columns = useMemo<Column<ProjectRecord>[]>(
    () => [
      { id: "name", accessorKey: "name", header: t`Name`, cell: (c) => c.getValue<string>(), meta: { kind: "title", fill: true, min: 200 } },
      {
        id: "archived",
        accessorKey: "archived",
        header: t`Status`,
        cell: (c) =>
          c.getValue<boolean>() ? (
            <Badge icon={<Archive size={12} aria-hidden />}>
              <Trans>Archived</Trans>
            </Badge>
          ) : (
            <Badge tone="ok">
              <Trans>Active</Trans>
            </Badge>
          ),
        meta: { kind: "badge", width: 148, min: 96 },
      },
      { id: "updatedAt", accessorKey: "updatedAt", header: t`Updated`, cell: (c) => <TimeText value={c.getValue<string>()} />, meta: { kind: "date", width: 132, min: 104 } },
    ],
    [t],
  );
  const model = useDataTableModel("projects.list", columns, { data: answer.items, getRowId: (row) => row.id, onOpen: openProject, loading });

  const welcome = !loading && !error && answer.items.length === 0 && search === "" && status === "active" && stack.page === 0;
  if (welcome) {
    return (
      <div className="flex flex-col gap-6">
        <PageHeader
          crumbs={[t`Welcome`]}
          title={t`Welcome to Pellora`}
          titleId="projects-heading"
          description={t`Three steps to your first post. Start with your brand: what you sell, who it’s for and how you sound.`}
        />
        <StepFlow
          steps={[
            {
              title: t`Brand context`,
              description: t`What you’re building, who it’s for and how it sounds. Reused by every post.`,
              status: t`Start here`,
              button: t`Set up your brand`,
              action: () => openEditor(),
            },
            {
              title: t`Channels`,
              description: t`Connect the accounts you post to. Connecting never posts anything.`,
              status: t`Next`,
              button: t`Connect a channel`,
              action: () => undefined,
              disabled: true,
            },
            {
              title: t`Content`,
              description: t`Add a video, image or caption, then publish it to your channels.`,
              status: t`Then`,
              button: t`Add content`,
              action: () => undefined,
              disabled: true,
            },
          ]}
        />
      </div>
    );
  }

  const prefix = search;
  const empty = search
    ? t`No projects whose names start with “${prefix}”. Try another prefix or status.`
    : status === "archived"
      ? t`No archived projects.`
      : status === "all"
        ? t`No projects yet. Create a project to set up your brand context.`
        : t`No active projects. Create one, or view archived projects.`;
  const filtered = search !== "" || status !== "active";
  const clear = () => {
    setSearchText("");
    setSearch("");
    setStatus("active");
    setStack(firstPage());
  };
  const shown = answer.items.length;
  const blocked = loading || error !== "";

  return (
    <div className="flex flex-col gap-6">
      <PageHeader
        crumbs={[t`Your projects`]}
        title={t`Projects`}
        titleId="projects-heading"
        description={t`One project per brand.`}
        actions={
          <Button icon={<Plus size={16} aria-hidden />} onClick={() => openEditor()}>
            <Trans>New project</Trans>
          </Button>
        }
      />
      <DataTable
        model={model}
        label={t`Projects records`}
        toolbar={
          <TableToolbar
            count={!loading && !error ? plural(shown, { one: "# project", other: "# projects" }) : undefined}
            onRefresh={() => setRetry((n) => n + 1)}
            busy={loading}
          >
            <TableSearch id="project-search" value={searchText} onChange={setSearchText} placeholder={t`Names starting with…`} label={t`Search by name prefix`} />
            <FilterSelect
              label={t`Status`}
              defaultValue="active"
              value={status}
              options={[
                { value: "active", label: t`Active` },
                { value: "archived", label: t`Archived` },
                { value: "all", label: t`All` },
              ]}
              onChange={(value) => {
                setStatus((value as Status | undefined) ?? "active");
                setStack(firstPage());
              }}
            />
          </TableToolbar>
        }
        state={{ error, onRetry: () => setRetry((n) => n + 1), empty, onClear: filtered ? clear : undefined, loadingLabel: t`Loading projects…` }}
        pager={
          <TablePager
            label={t`Project list pages`}
            page={stack.page + 1}
            hasPrev={stack.page > 0}
            hasNext={answer.nextCursor !== null}
            busy={blocked}
            onPrev={() => setStack(previousPage)}
            onNext={() => setStack((s) => nextPage(s, answer.nextCursor))}
          />
        }
      />
    </div>
  );
}
