// What the chat reads besides its own stream: the built-in agent's provider
// choices and the project's skills for completion (read again each time the
// menu opens).
import { useCallback, useEffect, useState } from "react";
import { invoke } from "../../api/ipc";
import { agentChoices, useProvidersList } from "../providers/store";
import { readChoices, type AgentChoice } from "./models";
import type { ProjectSkill } from "./skills";

export interface SignInOffer {
  id: string;
  name: string;
  unofficial?: boolean;
}

export interface AgentChoices {
  choices: AgentChoice[];
  signIns: SignInOffer[];
}

// Asked again only when the provider list changes; the answer is shared
// with the providers' own screens.
export function useAgentChoices(): AgentChoices | null {
  const list = useProvidersList();
  const [choices, setChoices] = useState<AgentChoices | null>(null);
  useEffect(() => {
    let live = true;
    agentChoices().then(
      (answer) => {
        if (!live) return;
        const signIns = (answer as { signIns?: unknown })?.signIns;
        setChoices({ choices: readChoices(answer), signIns: Array.isArray(signIns) ? (signIns as SignInOffer[]) : [] });
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [list]);
  return choices;
}

export function useProjectSkills(userId: string, projectId: string): { skills: ProjectSkill[] | null; reload: () => void } {
  const [skills, setSkills] = useState<ProjectSkill[] | null>(null);
  const reload = useCallback(() => {
    invoke<{ skills?: ProjectSkill[] }>("skills_config", { userId, projectId }).then(
      (answer) => setSkills(Array.isArray(answer?.skills) ? answer.skills : []),
      () => undefined,
    );
  }, [userId, projectId]);
  useEffect(reload, [reload]);
  return { skills, reload };
}

