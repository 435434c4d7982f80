// A project's skill configuration for one screen: read through the shared
// cache, read again after every change of the project and, when asked, when
// the window regains focus.
import { useCallback, useEffect, useRef, useState } from "react";
import { commandErrorText } from "../../app/helpers";
import { listenTo } from "../sessions/event-hub";
import { configCache } from "./commands";
import type { SkillsConfig } from "./types";

export interface ConfigState {
  config: SkillsConfig | null;
  error: string | null;
  loading: boolean;
  reload: () => void;
}

let following = false;

// A proposal made, installed or declined in any session changes what the
// skills screens show; the one listener stays for the page's life.
function followProposals() {
  if (following) return;
  following = true;
  listenTo("session://panel", (payload) => {
    const view = (payload as { view?: { kind?: unknown } } | null)?.view;
    if (view?.kind === "skill") configCache.changedAll();
  });
}

export function useSkillsConfig(userId: string, projectId: string, { onFocus = false } = {}): ConfigState {
  const [config, setConfig] = useState<SkillsConfig | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const latest = useRef(0);

  const reload = useCallback(() => {
    const ticket = ++latest.current;
    setLoading(true);
    configCache.read(userId, projectId).then(
      (value) => {
        if (ticket !== latest.current) return;
        setConfig(value);
        setError(null);
        setLoading(false);
      },
      (failure: unknown) => {
        if (ticket !== latest.current) return;
        setError(commandErrorText(failure));
        setLoading(false);
      },
    );
  }, [userId, projectId]);

  useEffect(() => {
    followProposals();
    reload();
    const stop = configCache.watch(projectId, reload);
    const focus = () => reload();
    if (onFocus) addEventListener("focus", focus);
    return () => {
      latest.current++;
      stop();
      if (onFocus) removeEventListener("focus", focus);
    };
  }, [reload, projectId, onFocus]);

  return { config, error, loading, reload };
}
