// A stand-in for the desktop app's bridge on a page that started in browser
// mode: it answers the providers commands from a script the test sets, can
// hold an answer until the test lets it go, records every call and emits
// events to the page's listeners.
import type { Page } from "playwright-core";

export type Answer = { value: unknown } | { error: { code: string; message: string } } | { held: true };
export interface Call {
  name: string;
  args: Record<string, unknown> | undefined;
}

interface FakeBridge {
  calls: Call[];
  answers: Record<string, Answer[]>;
  held: Record<string, ((answer: Answer) => void)[]>;
  listeners: Record<string, ((message: { event: string; payload: unknown }) => void)[]>;
}
declare global {
  interface Window {
    __fakeBridge?: FakeBridge;
  }
}

// Installs the bridge; answers given per command are used in turn, the last
// one for every later call. A command with no answer fails. Answers under
// "command file" (for example "plugin:store|get automations.json") are for
// that command's calls on one store file, before its answers for any file.
export async function installBridge(page: Page, answers: Record<string, Answer[]>) {
  await page.evaluate(fakeBridge, answers);
}

// The same bridge from the page's first script on, as the desktop app has
// it (stores that listen from their first reader need it then): the page is
// loaded again with it.
export async function installBridgeAtStart(page: Page, answers: Record<string, Answer[]>) {
  await page.context().addInitScript(fakeBridge, answers);
  await page.reload();
}

function fakeBridge(script: Record<string, Answer[]>) {
  const fake: FakeBridge = { calls: [], answers: script, held: {}, listeners: {} };
  window.__fakeBridge = fake;
  const next = (name: string, args?: Record<string, unknown>): Answer | undefined => {
    const queue = (typeof args?.path === "string" ? fake.answers[`${name} ${args.path}`] : undefined) ?? fake.answers[name];
    if (!queue || queue.length === 0) return undefined;
    return queue.length > 1 ? queue.shift() : queue[0];
  };
  const settle = (answer: Answer | undefined, name: string) =>
    answer === undefined ? Promise.reject({ code: "internal", message: `no answer for ${name}` }) : "error" in answer ? Promise.reject(answer.error) : Promise.resolve((answer as { value: unknown }).value);
  (window as unknown as { __PELLORA_IPC__: unknown }).__PELLORA_IPC__ = {
    invoke(name: string, args?: Record<string, unknown>) {
      fake.calls.push({ name, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
      const answer = next(name, args);
      if (answer && "held" in answer) return new Promise((resolve) => (fake.held[name] ??= []).push(resolve)).then((later) => settle(later as Answer, name));
      return settle(answer, name);
    },
    listen(event: string, handler: (message: { event: string; payload: unknown }) => void) {
      (fake.listeners[event] ??= []).push(handler);
      const stop = () => {
        fake.listeners[event] = (fake.listeners[event] ?? []).filter((h) => h !== handler);
      };
      return Object.assign(stop, { ready: Promise.resolve() });
    },
  };
}

export const setAnswers = (page: Page, name: string, answers: Answer[]) =>
  page.evaluate(([n, a]) => (window.__fakeBridge!.answers[n as string] = a as Answer[]), [name, answers] as const);

export const releaseHeld = (page: Page, name: string, answer: Answer) =>
  page.evaluate(([n, a]) => window.__fakeBridge!.held[n as string]?.shift()?.(a as Answer), [name, answer] as const);

export const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window.__fakeBridge!.listeners[e as string] ?? []).forEach((h) => h({ event: e as string, payload: p })), [event, payload] as const);

export const calls = (page: Page, name?: string) =>
  page.evaluate((n) => window.__fakeBridge!.calls.filter((c) => n === undefined || c.name === n), name) as Promise<Call[]>;

export const heldCount = (page: Page, name: string) => page.evaluate((n) => window.__fakeBridge!.held[n]?.length ?? 0, name);

// What the desktop app's store plug-in answers a page signed in through the
// browser: every reader gets the browser's own sign-in, so requests stay
// signed in, and writes go nowhere.
export async function signedInStore(page: Page): Promise<Record<string, Answer[]>> {
  const signIn = await page.evaluate(() => JSON.parse(localStorage.getItem("session") ?? "null"));
  return {
    "plugin:store|load": [{ value: null }],
    "plugin:store|get": [{ value: { exists: true, value: signIn } }],
    "plugin:store|set": [{ value: null }],
    "plugin:store|save": [{ value: null }],
    auth_session_set: [{ value: null }],
  };
}
