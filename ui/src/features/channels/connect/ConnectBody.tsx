// The connect sheet: choose a platform, sign in on its page in the system
// browser, choose accounts, and receive the tokens on this computer. The
// backend hears from the platform; this sheet learns the outcome by asking.
import { useCallback, useEffect, useRef, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Notice, Spinner } from "../../../kit";
import { ApiError } from "../../../api/client";
import { ChannelsError } from "../../../api/channels";
import { useRequestContext } from "../../../app/RequestContext";
import { useProjectPanels } from "../../projects/panel-context";
import { channelErrorText, errorCode } from "../../content/error-texts";
import { useChannelWorkspace } from "../ChannelWorkspace";
import { channelFailureText, platformShortName } from "../channel-texts";
import type { ChannelDraft } from "../channel-draft";
import type { Attempt, ListedConnection, ProviderSummary } from "../section/channel-list";
import { AttemptPoller, attemptEnded } from "./attempt-poller";
import { CandidateChoice, type Candidate } from "./CandidateChoice";
import { openSignInPage } from "./open-sign-in";
import { PlatformChoice } from "./PlatformChoice";
import { useChannelOpeners } from "../channel-openers";

const attemptPath = (id: string, rest = "") => `/social/attempts/${encodeURIComponent(id)}${rest}`;
const post = (body?: unknown) => ({ method: "POST", body: body === undefined ? undefined : JSON.stringify(body) });

function useMayPoll(paused: boolean) {
  const pausedRef = useRef(paused);
  pausedRef.current = paused;
  return useCallback(() => document.visibilityState === "visible" && navigator.onLine !== false && !pausedRef.current, []);
}

export function handoffReason(failure: unknown): "expired" | "store" | "other" {
  if (errorCode(failure) === "handoff_expired") return "expired";
  return failure instanceof ChannelsError ? "store" : "other";
}

export function ConnectBody({ panelId, onDone }: { panelId?: string; onDone?: () => void }) {
  const { t } = useLingui();
  const { request, paused, setNotice } = useRequestContext();
  const { draft, draftRef, setDraft, recheckLocal, invalidate } = useChannelWorkspace();
  const { close } = useProjectPanels();
  const { openAccount } = useChannelOpeners();
  const [attempt, setAttempt] = useState<Attempt | null>(null);
  const [pollError, setPollError] = useState("");
  const [actionError, setActionError] = useState("");
  const [openFailed, setOpenFailed] = useState(false);
  const pollerRef = useRef<AttemptPoller | null>(null);
  const handedOff = useRef<Set<string>>(new Set());
  const mayPoll = useMayPoll(paused);
  const key = draft?.key;
  const attemptId = draft?.kind === "connect" ? draft.attemptId : null;

  const update = useCallback(
    (change: Partial<ChannelDraft>) => setDraft((d) => (d && d.key === key ? { ...d, ...change } : d)),
    [key, setDraft],
  );

  const finish = useCallback(() => {
    setDraft((d) => (d && d.key === key ? null : d));
    if (onDone) onDone();
    else if (panelId) close(panelId);
  }, [key, setDraft, onDone, panelId, close]);

  // One poller per attempt; it waits while the window is hidden, offline or
  // paused and goes again when that ends.
  useEffect(() => {
    if (!attemptId) return;
    const poller = new AttemptPoller({
      fetch: () => request<Attempt>(attemptPath(attemptId)),
      onAttempt: (a) => {
        setAttempt(a);
        setPollError("");
      },
      onFailure: (failure) => setPollError(channelErrorText(failure)),
      onGone: () => setAttempt((a) => (a ? { ...a, phase: "cancelled" } : { id: attemptId, provider: "", phase: "cancelled" })),
      mayPoll,
    });
    pollerRef.current = poller;
    poller.start();
    const wake = () => poller.wake();
    document.addEventListener("visibilitychange", wake);
    addEventListener("online", wake);
    return () => {
      poller.stop();
      document.removeEventListener("visibilitychange", wake);
      removeEventListener("online", wake);
    };
  }, [attemptId, request, mayPoll]);

  useEffect(() => {
    if (!paused) pollerRef.current?.wake();
  }, [paused]);

  const handoff = useCallback(
    async (confirmed: Attempt) => {
      const held = draftRef.current;
      if (!held || held.key !== key) return;
      update({ busy: true });
      try {
        await request(attemptPath(confirmed.id, "/handoff"), post());
        recheckLocal();
        invalidate();
        const name = held.reconnect?.name ?? confirmed.name ?? "";
        if (held.authorize) setNotice(t`${name} is authorized on this computer.`);
        update({ busy: false });
        finish();
      } catch (failure) {
        update({ busy: false, handoffFailed: { connectionId: confirmed.result?.connectionId ?? held.reconnect?.id ?? null, reason: handoffReason(failure) } });
        setActionError(channelErrorText(failure));
      }
    },
    [draftRef, key, update, request, recheckLocal, invalidate, setNotice, finish, t],
  );

  useEffect(() => {
    if (!attempt || attempt.phase !== "confirmed" || !draft || draft.handoffFailed || handedOff.current.has(attempt.id)) return;
    handedOff.current.add(attempt.id);
    void handoff(attempt);
  }, [attempt, draft, handoff]);

  if (!draft || draft.kind !== "connect") return null;

  const start = async (summary: ProviderSummary) => {
    setActionError("");
    setOpenFailed(false);
    update({ busy: true, error: "" });
    const reconnect = draft.reconnect as (ListedConnection & { id: string }) | null;
    const body: Record<string, unknown> = { provider: summary.provider };
    if (reconnect) {
      body.reconnectConnectionId = reconnect.id;
      body.expectedVersion = reconnect.version ?? 0;
    }
    try {
      const made = await request<Attempt>("/social/attempts", post(body));
      update({ busy: false, attemptId: made.id, authorizeUrl: made.authorizeUrl ?? null, start: summary.provider });
      invalidate();
      setAttempt(made);
      setOpenFailed(!(await openSignInPage(made.authorizeUrl)));
    } catch (failure) {
      update({ busy: false });
      setActionError(channelErrorText(failure));
    }
  };

  const confirm = async () => {
    if (!attempt) return;
    const chosen = Object.values(draft.selected as Record<string, Candidate>);
    if (chosen.length === 0) return setActionError(t`Choose at least one. Nothing is chosen for you.`);
    setActionError("");
    update({ busy: true });
    const rebind = draft.rebind as Record<string, boolean>;
    const body: Record<string, unknown> = {
      expectedVersion: attempt.version ?? 0,
      selected: chosen.map((c) => ({ remoteId: c.remoteId, expectedVersion: c.expectedVersion ?? 0, rebind: Boolean(rebind[c.remoteId]) })),
    };
    if (draft.linkProject && draft.projectId) body.projectId = draft.projectId;
    try {
      setAttempt(await request<Attempt>(attemptPath(attempt.id, "/confirm"), post(body)));
      update({ busy: false });
    } catch (failure) {
      update({ busy: false });
      setActionError(channelErrorText(failure));
      pollerRef.current?.pollNow();
    }
  };

  const cancel = async () => {
    setActionError("");
    if (draft.attemptId) {
      update({ busy: true });
      try {
        await request(attemptPath(draft.attemptId, "/cancel"), post());
      } catch (failure) {
        if (!(failure instanceof ApiError && failure.status === 404)) {
          update({ busy: false });
          return setActionError(channelErrorText(failure));
        }
      }
      update({ busy: false });
      invalidate();
    }
    setNotice(t`Cancelled — nothing was connected.`);
    finish();
  };

  // Start over as an authorisation of the connection the sign-in made.
  const tryAgain = async () => {
    const id = draft.handoffFailed?.connectionId;
    setActionError("");
    if (!id) return update({ attemptId: null, authorizeUrl: null, handoffFailed: null, selected: {}, rebind: {} });
    try {
      const connection = await request<ListedConnection>(`/social/connections/${encodeURIComponent(id)}`);
      setAttempt(null);
      update({ attemptId: null, authorizeUrl: null, handoffFailed: null, selected: {}, rebind: {}, reconnect: connection, authorize: true, linkProject: false, start: connection.provider });
    } catch (failure) {
      setActionError(channelErrorText(failure));
    }
  };

  const openUsage = (destinationId: string) => {
    openAccount(destinationId, panelId);
  };

  const errorNotice = actionError && (
    <Notice tone="bad" title={t`Could not connect`} role="alert">
      {actionError}
    </Notice>
  );

  if (!draft.attemptId)
    return (
      <div className="flex flex-col gap-4" data-connect-step="platform">
        {errorNotice}
        <PlatformChoice only={draft.reconnect ? ((draft.reconnect as ListedConnection).provider ?? null) : null} busy={draft.busy} onStart={(s) => void start(s)} />
        <div>
          <Button type="outlined" onClick={() => void cancel()}>
            <Trans>Cancel</Trans>
          </Button>
        </div>
      </div>
    );

  if (draft.handoffFailed)
    return (
      <div className="flex flex-col gap-4" data-connect-step="handoff-failed">
        <Notice tone="bad" title={t`This computer didn’t receive the sign-in`}>
          <p>{actionError}</p>
          <p>{t`Other computers are unchanged.`}</p>
        </Notice>
        <div className="flex gap-2">
          <Button onClick={() => void tryAgain()}>
            <Trans>Try again</Trans>
          </Button>
          <Button type="outlined" onClick={finish}>
            <Trans>Close</Trans>
          </Button>
        </div>
      </div>
    );

  const phase = attempt?.phase ?? "pending";
  const platform = platformShortName(attempt?.provider || String(draft.start ?? ""));
  const ended = attempt && attemptEnded(attempt) && phase !== "confirmed";
  const signedInAs = attempt?.name ?? "";
  return (
    <div className="flex flex-col gap-4" data-connect-step={phase}>
      {errorNotice}
      {pollError && (
        <Notice tone="warn" title={t`Could not check the connection`}>
          {pollError}
        </Notice>
      )}
      {/* Once consent came back the browser is no longer needed. */}
      {openFailed && phase === "pending" && <Notice tone="warn">{t`Could not open the system browser. Keep this attempt and retry opening consent.`}</Notice>}
      {(phase === "pending" || phase === "exchanging") && (
        <>
          <p className="flex items-center gap-2">
            <Spinner className="size-4" />
            {t`Waiting for the browser`}
          </p>
          <p className="text-[13px] text-muted">{t`Sign in to ${platform} in your browser and allow Pellora. This sheet follows along by itself.`}</p>
          <div className="flex flex-wrap gap-2">
            {draft.authorizeUrl && (
              <Button type="outlined" onClick={() => void openSignInPage(draft.authorizeUrl).then((ok) => setOpenFailed(!ok))}>
                <Trans>Open the sign-in page again</Trans>
              </Button>
            )}
            <Button type="outlined" onClick={() => pollerRef.current?.pollNow()}>
              <Trans>Check connection result</Trans>
            </Button>
          </div>
        </>
      )}
      {phase === "selection" && attempt && (
        <>
          <p>{signedInAs ? t`Signed in as ${signedInAs}. Choose where Pellora may post.` : t`Choose where Pellora may post.`}</p>
          <CandidateChoice attempt={attempt} draft={draft} update={update} openUsage={openUsage} />
          <Button loading={draft.busy} disabled={Object.keys(draft.selected).length > (attempt.maxSelection ?? 20)} onClick={() => void confirm()}>
            <Trans>Confirm</Trans>
          </Button>
        </>
      )}
      {phase === "confirmed" && (
        <p className="flex items-center gap-2">
          <Spinner className="size-4" />
          {t`Saving the sign-in on this computer…`}
        </p>
      )}
      {ended && attempt && (
        <Notice tone="bad" title={phase === "failed" ? t`Sign-in failed` : phase === "cancelled" ? t`Sign-in cancelled` : t`Sign-in expired`}>
          {attempt.failure && <p>{channelFailureText(attempt.provider, attempt.failure, attempt.broker).text}</p>}
          {phase === "expired" && attempt.broker && <p>{channelFailureText(attempt.provider, "expired", true).text}</p>}
          <p>{t`Nothing was saved. Cancel this attempt and connect again.`}</p>
        </Notice>
      )}
      {phase !== "confirmed" && (
        <div>
          <Button type="outlined" danger={!ended} loading={draft.busy && phase !== "selection"} onClick={() => void cancel()}>
            <Trans>Cancel</Trans>
          </Button>
        </div>
      )}
    </div>
  );
}
