// The shell's one scheduler for the signed-in person, in the desktop app
// only. Besides its own 30-second timer it ticks at once when the page shows
// again, the window gets the focus back or the network returns, so a computer
// that wakes from sleep catches its latest slot straight away.
import { useEffect, useRef, useState } from "react";
import { ApiError } from "../../api/client";
import { bridge, invoke } from "../../api/ipc";
import { signInAgents } from "../agents-auth/agent-sign-in";
import { SessionCommands } from "../sessions/commands";
import { agentTurnHub, listenTo } from "../sessions/event-hub";
import type { AutomationProject } from "./records";
import { AutomationScheduler, mountedScheduler, setMountedScheduler } from "./scheduler";
import { automationStore } from "./store";

type Request = <T = unknown>(path: string) => Promise<T>;

export interface SkippedRuns {
  count: number;
  clear: () => void;
}

export function useAutomationScheduler(userId: string, request: Request, paused: boolean): SkippedRuns {
  const [skipped, setSkipped] = useState<{ count: number; clear: () => void }>({ count: 0, clear: () => undefined });
  const requestRef = useRef(request);
  requestRef.current = request;
  const pausedRef = useRef(paused);
  pausedRef.current = paused;

  useEffect(() => {
    if (!bridge()) return;
    const scheduler = new AutomationScheduler({
      userId,
      store: automationStore,
      commands: SessionCommands,
      agentChoices: () => invoke<{ choices?: unknown }>("providers_agent_choices"),
      fetchProject: (projectId) =>
        requestRef.current<AutomationProject>(`/projects/${encodeURIComponent(projectId)}`).catch((failure: unknown) => {
          if (failure instanceof ApiError && failure.status === 404) return null;
          throw failure;
        }),
      signInAgents: (sessionId, user) => signInAgents(sessionId, user).then((message) => message ?? null),
      listen: (event, handler) => listenTo(event, handler),
      subscribeTurns: (sessionId, agentId, handler) => agentTurnHub.subscribe(sessionId, agentId, handler),
      isPaused: () => pausedRef.current,
    });
    setMountedScheduler(scheduler);
    const showSkipped = () => setSkipped({ count: scheduler.skippedAtStart(), clear: () => scheduler.clearSkipped() });
    const stopSkipped = scheduler.onSkipped(showSkipped);
    void scheduler.mount();

    const tick = () => void scheduler.tick();
    const onVisible = () => document.visibilityState === "visible" && tick();
    document.addEventListener("visibilitychange", onVisible);
    addEventListener("focus", tick);
    addEventListener("online", tick);
    return () => {
      document.removeEventListener("visibilitychange", onVisible);
      removeEventListener("focus", tick);
      removeEventListener("online", tick);
      stopSkipped();
      scheduler.unmount();
      if (mountedScheduler() === scheduler) setMountedScheduler(null);
      setSkipped({ count: 0, clear: () => undefined });
    };
  }, [userId]);

  // A sign-in that comes back may have missed a slot while paused.
  useEffect(() => {
    if (!paused) void mountedScheduler()?.tick();
  }, [paused]);

  return skipped;
}
