// The channel workspace of the signed-in person: the one unfinished channel
// action, the counter that makes channel lists reload, the lists loaded
// last (a screen shows them at once while it reads them again), and what this
// computer's credential store answered about each connection and Page. It
// is asked again whenever the window gains focus, since tokens may have been
// stored or refused meanwhile.
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { useHeldDraft, type Update } from "../../app/held-draft";
import { forgetChannels } from "../../api/channels";
import { useRequestContext } from "../../app/RequestContext";
import { freshLocalAnswer, type LocalAnswer } from "./channel-states";
import type { ChannelDraft } from "./channel-draft";
import type { LoadedChannels } from "./section/channel-list";
import { forgottenLocally } from "./local-check";

export interface ChannelWorkspaceValue {
  draft: ChannelDraft | null;
  draftRef: RefObject<ChannelDraft | null>;
  setDraft: (next: Update<ChannelDraft | null>) => void;
  refresh: number;
  removed: string | null;
  invalidate: (id?: string | null) => void;
  isRemoved: (id: string) => boolean;
  local: LocalAnswer;
  setLocal: (next: Update<LocalAnswer>) => void;
  localRevision: number;
  recheckLocal: () => void;
  forgetLocal: (connectionIds: readonly string[], destinationIds: readonly string[]) => Promise<void>;
  loaded: LoadedChannels;
}

const Context = createContext<ChannelWorkspaceValue | null>(null);

export function useChannelWorkspace(): ChannelWorkspaceValue {
  const value = useContext(Context);
  if (!value) throw new Error("Channels context is missing");
  return value;
}

export function ChannelWorkspaceProvider({ children }: { children: ReactNode }) {
  const { session, paused, invalidate: invalidateRequests } = useRequestContext();
  const userId = session.user.id;
  const userRef = useRef(userId);
  userRef.current = userId;

  const { draft, draftRef, setDraft } = useHeldDraft<ChannelDraft>(paused);

  const [local, setLocal] = useState<LocalAnswer>(freshLocalAnswer);
  const [localRevision, setLocalRevision] = useState(0);
  const recheckLocal = useCallback(() => setLocalRevision((n) => n + 1), []);

  const [refresh, setRefresh] = useState(0);
  const [removed, setRemoved] = useState<string | null>(null);
  const invalidate = useCallback(
    (id: string | null = null) => {
      setRemoved(id);
      setRefresh((n) => n + 1);
      invalidateRequests();
    },
    [invalidateRequests],
  );
  const isRemoved = useCallback((id: string) => removed === id, [removed]);
  // Made anew with the person, in the same render: another person's lists never show.
  const loaded = useMemo<LoadedChannels>(() => ({ lists: new Map(), providers: null }), [userId]);

  // Another person's draft and answers must never show, not even for one frame.
  const seenUser = useRef(userId);
  useLayoutEffect(() => {
    if (seenUser.current === userId) return;
    seenUser.current = userId;
    setDraft(null);
    setLocal(freshLocalAnswer());
  }, [userId, setDraft]);

  useEffect(() => {
    addEventListener("focus", recheckLocal);
    return () => removeEventListener("focus", recheckLocal);
  }, [recheckLocal]);

  // A failed forget changes nothing shown here; the recheck tells the truth.
  const forgetLocal = useCallback(
    async (connectionIds: readonly string[], destinationIds: readonly string[]) => {
      if (connectionIds.length === 0 && destinationIds.length === 0) return;
      const asked = userRef.current;
      try {
        await forgetChannels({ userId: asked, connections: [...connectionIds], destinations: [...destinationIds] });
        if (userRef.current === asked) setLocal((held) => forgottenLocally(held, connectionIds, destinationIds));
      } catch {
        // Ignored: the recheck below reads what the store holds.
      }
      recheckLocal();
    },
    [recheckLocal],
  );

  const value = useMemo<ChannelWorkspaceValue>(
    () => ({ draft, draftRef, setDraft, refresh, removed, invalidate, isRemoved, local, setLocal, localRevision, recheckLocal, forgetLocal, loaded }),
    [draft, setDraft, refresh, removed, invalidate, isRemoved, local, localRevision, recheckLocal, forgetLocal, loaded],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}
