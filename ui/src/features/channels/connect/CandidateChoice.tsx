// Choosing the accounts or Pages a sign-in may post to, 25 at a time. The
// choices live in the draft, so paging, polling and closing the sheet keep
// them; only accounts the platform lets this sign-in post to can be ticked.
import { useEffect, useRef, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Checkbox, Notice, Skeleton, cn } from "../../../kit";
import { useRequestContext } from "../../../app/RequestContext";
import { channelErrorText } from "../../content/error-texts";
import { accessLabel } from "../channel-texts";
import type { ChannelDraft } from "../channel-draft";
import type { Attempt } from "../section/channel-list";

export interface Candidate {
  remoteId: string;
  name?: string;
  permission?: string;
  existingConnectionId?: string | null;
  existingId?: string | null;
  expectedVersion?: number;
}

export const CANDIDATE_PAGE = 25;

export const selectable = (c: Candidate) => c.permission === "observed";

// Which candidates start ticked: a lone one that can be chosen, and when
// authorising again those already bound to that sign-in (up to the limit).
export function preselected(candidates: readonly Candidate[], most: number, reconnectId: string | null, authorize: boolean): Candidate[] {
  const open = candidates.filter(selectable);
  if (open.length === 1 && candidates.length === 1) return open;
  if (!authorize || !reconnectId) return [];
  return open.filter((c) => c.existingConnectionId === reconnectId).slice(0, most);
}

export function CandidateChoice({
  attempt,
  draft,
  update,
  openUsage,
}: {
  attempt: Attempt;
  draft: ChannelDraft;
  update: (change: Partial<ChannelDraft>) => void;
  openUsage: (destinationId: string) => void;
}) {
  const { t } = useLingui();
  const { request } = useRequestContext();
  const [page, setPage] = useState<{ items: Candidate[]; next: string | null; cursor: string | null } | null>(null);
  const [cursor, setCursor] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const [error, setError] = useState("");
  const [looking, setLooking] = useState(false);
  const seeded = useRef(false);
  const most = attempt.maxSelection ?? 20;
  const selected = draft.selected as Record<string, Candidate>;
  const rebind = draft.rebind as Record<string, boolean>;

  useEffect(() => {
    const controller = new AbortController();
    const after = cursor !== null ? `&after=${encodeURIComponent(cursor)}` : "";
    request<{ items?: Candidate[]; nextCursor?: string | null }>(`/social/attempts/${encodeURIComponent(attempt.id)}/candidates?limit=${CANDIDATE_PAGE}${after}`, { signal: controller.signal }).then(
      (answer) => {
        const items = answer.items ?? [];
        setPage({ items, next: answer.nextCursor ?? null, cursor });
        setError("");
        if (!seeded.current && cursor === null) {
          seeded.current = true;
          const first = preselected(items, most, draft.reconnect?.id ?? null, draft.authorize);
          if (first.length > 0 && Object.keys(selected).length === 0) update({ selected: Object.fromEntries(first.map((c) => [c.remoteId, c])) });
        }
      },
      (failure) => !controller.signal.aborted && setError(channelErrorText(failure)),
    );
    return () => controller.abort();
    // The draft's choices are read once, when the first page arrives.
  }, [attempt.id, cursor, reload, request]);

  const toggle = (candidate: Candidate, on: boolean) => {
    if (most === 1) return update({ selected: on ? { [candidate.remoteId]: candidate } : {} });
    const next = { ...selected };
    if (on) next[candidate.remoteId] = candidate;
    else delete next[candidate.remoteId];
    update({ selected: next });
  };

  const discover = async () => {
    setLooking(true);
    try {
      await request(`/social/attempts/${encodeURIComponent(attempt.id)}/discover`, { method: "POST" });
      setCursor(null);
      setReload((n) => n + 1);
    } catch (failure) {
      setError(channelErrorText(failure));
    } finally {
      setLooking(false);
    }
  };

  const count = Object.keys(selected).length;
  const linkName = draft.projectName ?? "";
  return (
    <div className="flex flex-col gap-3" data-candidates="">
      {error && (
        <Notice tone="bad" title={t`Could not connect`}>
          {error}
        </Notice>
      )}
      {!page ? (
        <Skeleton className="h-24 w-full" />
      ) : (
        <ul className="flex flex-col gap-2">
          {page.items.map((c) => {
            const other = c.existingConnectionId && c.existingConnectionId !== draft.reconnect?.id;
            return (
              <li
                key={c.remoteId}
                className={cn("flex flex-col gap-1 rounded-lg border border-border p-2.5", selectable(c) && "cursor-pointer hover:bg-hover")}
                data-candidate={c.remoteId}
                onClick={(event) => {
                  // The whole row ticks its account; its own controls (and the
                  // box's label, which clicks the box) answer for themselves.
                  if (!selectable(c) || (event.target as Element).closest("button, a, input, label, [data-candidate-rebind]")) return;
                  toggle(c, !selected[c.remoteId]);
                }}
              >
                <Checkbox
                  checked={Boolean(selected[c.remoteId])}
                  disabled={!selectable(c)}
                  onCheckedChange={(on) => toggle(c, on === true)}
                  label={c.name || c.remoteId}
                  helperText={selectable(c) ? undefined : accessLabel(c.permission)}
                />
                {other && (
                  <div className="flex flex-col gap-1 pl-6" data-candidate-rebind="">
                    {c.existingId && (
                      <Button size="small" type="text" className="self-start" onClick={() => openUsage(c.existingId!)}>
                        <Trans>See where this Page is used now</Trans>
                      </Button>
                    )}
                    <Checkbox
                      checked={Boolean(rebind[c.remoteId])}
                      onCheckedChange={(on) => update({ rebind: { ...rebind, [c.remoteId]: on === true } })}
                      label={t`Post to this Page through this sign-in, in every project`}
                    />
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}
      <div className="flex flex-wrap gap-2">
        {page?.cursor !== null && page !== null && (
          <Button size="small" type="outlined" onClick={() => setCursor(null)}>
            <Trans>First choices</Trans>
          </Button>
        )}
        {page?.next && (
          <Button size="small" type="outlined" onClick={() => setCursor(page.next)}>
            <Trans>More choices</Trans>
          </Button>
        )}
        {attempt.discoveryComplete === false && (
          <Button size="small" type="outlined" loading={looking} onClick={() => void discover()}>
            <Trans>Look for more Pages</Trans>
          </Button>
        )}
      </div>
      <p className="text-[13px] text-muted" data-selection-count="">
        {t`${count} selected · up to ${most} at a time.`}
      </p>
      {draft.projectId && (
        <Checkbox checked={draft.linkProject} onCheckedChange={(on) => update({ linkProject: on === true })} label={t`Add them to ${linkName}`} />
      )}
    </div>
  );
}
