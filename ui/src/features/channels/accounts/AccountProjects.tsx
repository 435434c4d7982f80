// The projects an account posts for: the links 25 at a time, and adding the
// account to another active project through a link draft.
import { useEffect, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Input, Notice, Skeleton } from "../../../kit";
import { useRequestContext } from "../../../app/RequestContext";
import { channelErrorText } from "../../content/error-texts";
import { useChannelWorkspace } from "../ChannelWorkspace";
import { useChannelOpeners } from "../channel-openers";
import type { ListedDestination } from "../section/channel-list";
import { readLink, startLinkDraft, type ProjectLink } from "./project-link";

const LINK_PAGE = 25;

export function projectsUsing(links: readonly ProjectLink[], more: boolean): string | null {
  const names = links.filter((l) => l.active).map((l) => l.name);
  if (names.length === 0) return more ? "…" : null;
  return names.join(", ") + (more ? "…" : "");
}

export function AccountProjects({ destination, panelId }: { destination: ListedDestination; panelId: string }) {
  const { t } = useLingui();
  const { request, setNotice } = useRequestContext();
  const { refresh, draftRef, setDraft } = useChannelWorkspace();
  const { resume } = useChannelOpeners();
  const [page, setPage] = useState<{ items: ProjectLink[]; next: string | null } | null>(null);
  const [after, setAfter] = useState<string | null>(null);
  const [error, setError] = useState("");
  const [adding, setAdding] = useState(false);
  const [search, setSearch] = useState("");
  const [found, setFound] = useState<{ id: string; name: string }[]>([]);

  useEffect(() => {
    const controller = new AbortController();
    const cursor = after ? `&after=${encodeURIComponent(after)}` : "";
    request<{ items?: ProjectLink[]; nextCursor?: string | null }>(`/social/destinations/${encodeURIComponent(destination.id)}/projects?limit=${LINK_PAGE}${cursor}`, { signal: controller.signal }).then(
      (answer) => setPage({ items: answer.items ?? [], next: answer.nextCursor ?? null }),
      (failure) => !controller.signal.aborted && setError(channelErrorText(failure)),
    );
    return () => controller.abort();
  }, [destination.id, after, refresh, request]);

  useEffect(() => {
    if (!adding) return;
    const controller = new AbortController();
    const timer = setTimeout(() => {
      request<{ items?: { id: string; name: string }[] }>(`/projects?status=active&limit=25&search=${encodeURIComponent(search.trim())}`, { signal: controller.signal }).then(
        (answer) => setFound(answer.items ?? []),
        (failure) => !controller.signal.aborted && setError(channelErrorText(failure)),
      );
    }, 200);
    return () => {
      clearTimeout(timer);
      controller.abort();
    };
  }, [adding, search, request]);

  const edit = async (projectId: string) => {
    if (draftRef.current) {
      setNotice(t`Finish or discard the current channel action first.`);
      return resume(panelId);
    }
    try {
      const link = await readLink(request, projectId, destination.id);
      startLinkDraft(setDraft, destination.id, link);
      resume(panelId);
    } catch (failure) {
      setError(channelErrorText(failure));
    }
  };

  const using = page ? projectsUsing(page.items, page.next !== null) : null;
  return (
    <section className="flex flex-col gap-2" data-account-projects="">
      <h3 className="text-sm font-semibold">{t`Projects using this account`}</h3>
      {error && <Notice tone="bad">{error}</Notice>}
      {!page ? (
        <Skeleton className="h-6 w-full" />
      ) : (
        <>
          <p className="text-[13px]">{using ?? t`In no project`}</p>
          <ul className="flex flex-col gap-1">
            {page.items.map((link) => (
              <li key={link.projectId} className="flex items-center justify-between gap-2 text-[13px]" data-project-link={link.projectId}>
                <span className="truncate">
                  {link.name} · {link.active ? t`Added` : t`Taken out`}
                  {link.archived ? t` · archived` : ""}
                </span>
                <Button size="small" type="text" onClick={() => void edit(link.projectId)}>
                  <Trans>Change</Trans>
                </Button>
              </li>
            ))}
          </ul>
          <div className="flex gap-2">
            {after && (
              <Button size="small" type="text" onClick={() => setAfter(null)}>
                <Trans>First projects</Trans>
              </Button>
            )}
            {page.next && (
              <Button size="small" type="text" onClick={() => setAfter(page.next)}>
                <Trans>More projects</Trans>
              </Button>
            )}
          </div>
        </>
      )}
      {adding ? (
        <div className="flex flex-col gap-2">
          <Input label={t`Find a project`} value={search} maxLength={120} onChange={(event) => setSearch(event.target.value)} />
          <ul className="flex flex-col gap-1">
            {found.map((p) => (
              <li key={p.id}>
                <Button size="small" type="text" onClick={() => void edit(p.id)}>
                  {p.name}
                </Button>
              </li>
            ))}
          </ul>
        </div>
      ) : (
        <Button size="small" type="outlined" className="self-start" onClick={() => setAdding(true)}>
          <Trans>Add to a project</Trans>
        </Button>
      )}
    </section>
  );
}
