// The review of proposed site changes inside the frame's sheets, for screen
// tests that answer the visibility commands with a bridge of their own
// (gallery.html#visibility-review). The project's state is read the way the
// page's store reads it: once, then again on every `visibility://changed`.
import { useEffect, useState } from "react";
import { RequestProvider } from "../app/RequestContext";
import { StackSheet } from "../kit/sheets/StackSheet";
import { ProjectPanels } from "../features/projects/ProjectPanels";
import { useProjectPanels } from "../features/projects/panel-context";
import { onVisibilityChanged, visibilityCommands } from "../api/visibility";
import { REVIEW_SHEET, ReviewSheet, type LiveValue } from "../features/visibility/review/ReviewSheet";
import type { NoticeAction } from "../features/visibility/review/fix-actions";
import type { StateRead } from "../features/visibility/review/review-model";

const SIGN_IN = { accessToken: "a", refreshToken: "r", expiresAt: Date.now() + 3_600_000, user: { id: "u1", email: "person@example.test" } };
const PROJECT = "p1";

const checks = () => (window as unknown as { __reviewChecks?: { id: string; score: string }[] }).__reviewChecks;

function demoState(): LiveValue<StateRead> & { load: () => Promise<void> } {
  let read: StateRead = { status: "loading", state: null };
  const listeners = new Set<() => void>();
  const set = (next: StateRead) => {
    read = next;
    for (const listener of [...listeners]) listener();
  };
  return {
    get: () => read,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    load: () =>
      visibilityCommands.state(PROJECT).then(
        (state) => set({ status: "ready", state }),
        () => set({ status: "error", state: read.state }),
      ),
  };
}

const state = demoState();
const latestChecks: LiveValue<readonly { id: string; score: string }[] | undefined> = { get: checks, subscribe: () => () => {} };

function Page() {
  const { openPanel } = useProjectPanels();
  const [said, setSaid] = useState<{ text: string; action?: NoticeAction } | null>(null);
  useEffect(() => {
    void state.load();
    return onVisibilityChanged((projectId) => {
      if (projectId === PROJECT) void state.load();
    });
  }, []);
  const say = (text: string, action?: NoticeAction) => setSaid({ text, action });
  const open = () =>
    openPanel(
      () => "Review proposed changes",
      (panelId) => <ReviewSheet panelId={panelId} projectId={PROJECT} state={state} latestChecks={latestChecks} refresh={state.load} say={say} />,
      undefined,
      REVIEW_SHEET.width,
      REVIEW_SHEET.key,
    );
  return (
    <div className="flex flex-col gap-3 p-6">
      <button type="button" className="self-start rounded border border-border px-3 py-1" onClick={open}>
        Review changes
      </button>
      <p data-demo-notice="">
        {said?.text}
        {said?.action && (
          <button type="button" className="ml-2 underline" onClick={said.action.run}>
            {said.action.label}
          </button>
        )}
      </p>
    </div>
  );
}

export function VisibilityReviewDemo() {
  return (
    <RequestProvider session={SIGN_IN} paused={false} onSessionExpired={() => {}}>
      <StackSheet isMobile={false} labels={{ close: "Close panel", back: "Back to parent", expand: "Change panel width", fullWidth: "Fill available width" }}>
        <ProjectPanels>
          <Page />
        </ProjectPanels>
      </StackSheet>
    </RequestProvider>
  );
}
