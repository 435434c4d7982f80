// Agent availability for the automation screens, kept current with the
// detection store and the built-in agent's provider choices.
import { useEffect, useState } from "react";
import { invoke, isDesktopApp } from "../../api/ipc";
import { useDetection } from "../sessions/detection";
import { availability, type Availability } from "./agents";

export function useAgents(): { agents: Availability; scanning: boolean } {
  const desktop = isDesktopApp();
  // The detection store scans only in the desktop app.
  const detection = useDetection();
  const [choices, setChoices] = useState<unknown[] | null>(null);
  useEffect(() => {
    if (!desktop) return;
    let live = true;
    invoke<{ choices?: unknown }>("providers_agent_choices").then(
      (answer) => live && setChoices(Array.isArray(answer?.choices) ? answer.choices : []),
      () => live && setChoices([]),
    );
    return () => {
      live = false;
    };
  }, [desktop]);
  return { agents: availability(desktop, detection, choices), scanning: detection.scanning };
}
