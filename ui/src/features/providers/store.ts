// The provider list as one value for the whole page: every command that
// answers a list replaces it and every screen that shows it draws again.
// The built-in agent's choices are asked once per list value.
import { useEffect, useState, useSyncExternalStore } from "react";
import { ProviderCommands } from "./commands";
import type { AgentChoices, ProvidersState, SignInRow } from "./types";

let list: ProvidersState | null = null;
const listeners = new Set<() => void>();
let choices: { for: ProvidersState | null; answer: Promise<AgentChoices> } | null = null;

export function setProvidersList(next: ProvidersState): void {
  list = next;
  for (const listener of listeners) listener();
}

export const providersList = () => list;

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export const useProvidersList = () => useSyncExternalStore(subscribe, providersList);

export async function loadProvidersList(): Promise<ProvidersState> {
  const answer = await ProviderCommands.list();
  setProvidersList(answer);
  return answer;
}

// The sign-in row of a subscription sign-in kind, from the list as it is or
// read once when no screen has read it yet.
export async function signInRowOf(kind: string): Promise<SignInRow | undefined> {
  const current = list ?? (await loadProvidersList());
  return current.signIns.find((row) => row.id === kind);
}

// A failed read is dropped, so the next caller asks again.
export function agentChoices(): Promise<AgentChoices> {
  if (choices && choices.for === list) return choices.answer;
  const held = { for: list, answer: ProviderCommands.agentChoices() };
  choices = held;
  held.answer.catch(() => {
    if (choices === held) choices = null;
  });
  return held.answer;
}

// The sign-ins still offered for the current list: null while unknown, none
// when the read failed.
export function useSignInOffers(): SignInRow[] | null {
  const current = useProvidersList();
  const [offers, setOffers] = useState<SignInRow[] | null>(null);
  useEffect(() => {
    let live = true;
    agentChoices().then(
      (answer) => live && setOffers(Array.isArray(answer?.signIns) ? answer.signIns : []),
      () => live && setOffers([]),
    );
    return () => {
      live = false;
    };
  }, [current]);
  return offers;
}

// What detection found on this computer; a failed detection finds nothing.
export interface Detection {
  running: boolean;
  found: string[];
}
let detection: Detection = { running: false, found: [] };
const detectionListeners = new Set<() => void>();

function setDetection(next: Detection) {
  detection = next;
  for (const listener of detectionListeners) listener();
}

export function detectProviders(): void {
  setDetection({ ...detection, running: true });
  ProviderCommands.detect().then(
    (answer) => setDetection({ running: false, found: Array.isArray(answer?.found) ? answer.found : [] }),
    () => setDetection({ running: false, found: [] }),
  );
}

export const useDetection = () =>
  useSyncExternalStore(
    (listener) => {
      detectionListeners.add(listener);
      return () => detectionListeners.delete(listener);
    },
    () => detection,
  );
