// The content workspace of the signed-in person: the one content draft, the
// latest known content records and the ticks that make every open content
// view reload after a save, an archive, a restore, a delete or a label change.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode, type RefObject } from "react";
import { useHeldDraft } from "../../../app/held-draft";
import { useRequestContext } from "../../../app/RequestContext";
import { useRecordCache } from "./useRecordCache";
import type { ContentRecord } from "../content-records";
import type { ContentDraft } from "../composer/content-draft";

export interface ContentWorkspaceValue {
  draft: ContentDraft | null;
  draftRef: RefObject<ContentDraft | null>;
  setDraft: (next: ContentDraft | null | ((latest: ContentDraft | null) => ContentDraft | null)) => void;
  records: ReadonlyMap<string, ContentRecord>;
  remember: (record: ContentRecord) => void;
  remove: (id: string) => void;
  refresh: number;
  invalidate: () => void;
  labelsRefresh: number;
  labelsChanged: () => void;
}

const Context = createContext<ContentWorkspaceValue | null>(null);

export function useContentWorkspace(): ContentWorkspaceValue {
  const value = useContext(Context);
  if (!value) throw new Error("Content workspace context is missing");
  return value;
}

export function ContentWorkspaceProvider({ children }: { children: ReactNode }) {
  const { paused } = useRequestContext();
  const { draft, draftRef, setDraft } = useHeldDraft<ContentDraft>(paused);
  const [refresh, setRefresh] = useState(0);
  const [labelsRefresh, setLabelsRefresh] = useState(0);
  const invalidate = useCallback(() => setRefresh((n) => n + 1), []);
  const labelsChanged = useCallback(() => setLabelsRefresh((n) => n + 1), []);
  const { records, remember, remove } = useRecordCache<ContentRecord>(invalidate);

  const value = useMemo(
    () => ({ draft, draftRef, setDraft, records, remember, remove, refresh, invalidate, labelsRefresh, labelsChanged }),
    [draft, setDraft, records, remember, remove, refresh, invalidate, labelsRefresh, labelsChanged],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}
