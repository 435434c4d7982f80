// The built-in agent's provider choices as the workspace offers them: asked
// again when the provider list changes; a failed read counts as none.
import { useEffect, useState } from "react";
import { agentChoices, useProvidersList } from "../../providers/store";

export interface ProviderChoice {
  label: string;
}

export function useProviderChoices(): ProviderChoice[] | null {
  const list = useProvidersList();
  const [choices, setChoices] = useState<ProviderChoice[] | null>(null);
  useEffect(() => {
    let live = true;
    agentChoices().then(
      (answer) => live && setChoices(Array.isArray(answer?.choices) ? (answer.choices as ProviderChoice[]) : []),
      () => live && setChoices([]),
    );
    return () => {
      live = false;
    };
  }, [list]);
  return choices;
}
