// Labels of a saved post change at once, one label per call; a refusal
// leaves them as they were, or as the latest record shows.
import { useCallback, useEffect, useRef, useState } from "react";
import { t } from "@lingui/core/macro";
import { ApiError, UnreadableAnswerError } from "../../../api/client";
import { readSavedRecord } from "../../../api/saved-record";
import { unreadableSaveText } from "../../../api/unreadable-text";
import { isNetworkFailure } from "../../../api/network";
import { useRequestContext } from "../../../app/RequestContext";
import { useContentWorkspace } from "../section/ContentWorkspace";
import { errorCode } from "../error-texts";
import { latestOf } from "./content-draft";
import { LABEL_MOST } from "./labels";
import type { ContentRecord } from "../content-records";

export function labelFailureText(failure: unknown): string {
  if (failure instanceof UnreadableAnswerError) return unreadableSaveText();
  if (!(failure instanceof ApiError))
    return isNetworkFailure(failure) ? t`Could not reach the server. The labels didn’t change; try again.` : t`Something went wrong on this computer. The labels didn’t change; try again.`;
  const most = LABEL_MOST;
  const code = errorCode(failure);
  if (failure.status === 401) return t`Sign in again as the same user to change labels.`;
  if (failure.status === 404) return t`This post is no longer available.`;
  if (code === "content_label_limit") return t`A post can have at most ${most} labels. Remove one before adding another. Nothing was added.`;
  if (code === "project_archived") return t`The project is archived. Restore it to change labels.`;
  if (code === "content_labels_conflict") return t`The labels changed somewhere else at the same moment. The latest labels are shown; try again.`;
  if (failure.status === 400) return t`Use letters, digits, - _ and . with at most one : between two parts, such as series:ai-news.`;
  if (failure.status >= 500) return t`The server had a problem. The labels didn’t change; try again.`;
  return t`The server didn’t accept the change. The labels didn’t change.`;
}

export function useSavedLabels(contentId: string) {
  const { request, paused } = useRequestContext();
  const { remember, labelsChanged } = useContentWorkspace();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const running = useRef(false);
  const controller = useRef<AbortController | null>(null);
  useEffect(() => () => controller.current?.abort(), []);

  const change = useCallback(
    async (kind: "add" | "remove", label: string): Promise<boolean> => {
      if (running.current || paused) return false;
      running.current = true;
      setBusy(true);
      setError("");
      controller.current = new AbortController();
      try {
        const record = await request<ContentRecord>(`/content/${encodeURIComponent(contentId)}/labels`, {
          method: "POST",
          body: JSON.stringify({ [kind]: [label] }),
          signal: controller.current.signal,
          read: readSavedRecord,
        });
        remember(record);
        labelsChanged();
        return true;
      } catch (failure) {
        if (controller.current?.signal.aborted) return false;
        const latest = latestOf(failure);
        if (latest) {
          remember(latest);
          labelsChanged();
        }
        setError(labelFailureText(failure));
        return false;
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [contentId, paused, request, remember, labelsChanged],
  );
  return { busy, error, add: (label: string) => change("add", label), remove: (label: string) => change("remove", label) };
}

// The project's labels with their counts, for suggestions and the filter.
export function useProjectLabels(projectId: string | null, status: string) {
  const { request, paused } = useRequestContext();
  const { refresh, labelsRefresh } = useContentWorkspace();
  const [state, setState] = useState<{ pair: string; items: { label: string; count: number }[]; failed: boolean }>({ pair: "", items: [], failed: false });
  const [attempt, setAttempt] = useState(0);
  const pair = `${projectId}|${status}`;
  useEffect(() => {
    if (!projectId || paused) return;
    const controller = new AbortController();
    request<{ items: { label: string; count: number }[] }>(`/projects/${encodeURIComponent(projectId)}/content/labels?status=${status}`, { signal: controller.signal }).then(
      (answer) => setState({ pair, items: answer.items, failed: false }),
      () => !controller.signal.aborted && setState((held) => ({ pair, items: held.pair === pair ? held.items : [], failed: true })),
    );
    return () => controller.abort();
  }, [projectId, status, pair, paused, request, refresh, labelsRefresh, attempt]);
  const own = state.pair === pair;
  return { items: own ? state.items : [], failed: own && state.failed, reload: () => setAttempt((n) => n + 1) };
}
