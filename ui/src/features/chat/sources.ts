// What the chat reads besides its own stream: the built-in agent's provider
// choices (asked again when the agents' provider setup changes) and the
// project's skills for completion (read again each time the menu opens).
import { useCallback, useEffect, useState } from "react";
import { invoke } from "../../api/ipc";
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

export function useAgentChoices(status: string): AgentChoices | null {
  const [choices, setChoices] = useState<AgentChoices | null>(null);
  // A changed provider setup reaches the agents as a new status, which is
  // when the choices are worth asking for again.
  useEffect(() => {
    let live = true;
    invoke<unknown>("providers_agent_choices").then(
      (answer) => {
        if (!live) return;
        const signIns = (answer as { signIns?: unknown })?.signIns;
        setChoices({ choices: readChoices(answer), signIns: Array.isArray(signIns) ? (signIns as SignInOffer[]) : [] });
      },
      () => live && setChoices((held) => held),
    );
    return () => {
      live = false;
    };
  }, [status]);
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

