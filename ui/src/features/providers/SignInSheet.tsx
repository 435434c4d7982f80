// Signing in with a plan: the built-in agent program runs the sign-in, this
// sheet follows its events, opens the page it names and passes on what the
// person pastes back.
import { useEffect, useRef, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Input, Notice, Spinner } from "../../kit";
import { bridge } from "../../api/ipc";
import { ProviderCommands } from "./commands";
import { commandErrorMessage, isOpenableUrl, serviceOwner, signInErrorText } from "./rules";
import { applySignInEvent, SignInEventGate, type SignInState } from "./signin-flow";
import { loadProvidersList } from "./store";
import type { SignInEvent, SignInRow } from "./types";

export const SIGNIN_EVENT = "provider://signin";

export function SignInSheet({ row, onDone }: { row: SignInRow; onDone: () => void }) {
  const { t } = useLingui();
  const [state, setState] = useState<SignInState>({ step: "intro" });
  const [value, setValue] = useState("");
  const [valueError, setValueError] = useState("");
  const [checking, setChecking] = useState(false);
  const gate = useRef(new SignInEventGate(row.id));
  const flow = useRef<string | null>(null);
  const ended = useRef(false);
  const opened = useRef(new Set<string>());
  const listening = useRef<Promise<void>>(Promise.resolve());
  const closed = useRef(false);

  const apply = (events: SignInEvent[]) => {
    if (events.length === 0) return;
    setChecking(false);
    setState((current) => events.reduce(applySignInEvent, current));
  };

  // Listening starts before any sign-in does, so that no event is missed.
  useEffect(() => {
    const ipc = bridge();
    if (!ipc) return;
    closed.current = false;
    const stop = ipc.listen(SIGNIN_EVENT, (message) => apply(gate.current.accept(message.payload as SignInEvent)));
    listening.current = stop.ready ?? Promise.resolve();
    return () => {
      closed.current = true;
      stop();
      // Closed before the end: the sign-in stops too.
      if (flow.current && !ended.current) void ProviderCommands.signInCancel(flow.current).catch(() => undefined);
    };
  }, []);

  useEffect(() => {
    if (state.step === "done" || state.step === "error") ended.current = true;
    if (state.step === "done") {
      void loadProvidersList().catch(() => undefined);
      onDone();
    }
    if (state.step === "waiting" && state.url && !opened.current.has(state.url)) {
      opened.current.add(state.url);
      if (isOpenableUrl(state.url)) void ProviderCommands.openUrl(state.url).catch(() => undefined);
    }
  }, [state, onDone]);

  const start = async () => {
    gate.current.reset();
    flow.current = null;
    ended.current = false;
    setState({ step: "starting" });
    try {
      await listening.current;
      const answer = await ProviderCommands.signInStart(row.id);
      // Closed while it started: the sign-in stops at once.
      if (closed.current) {
        void ProviderCommands.signInCancel(answer.flow).catch(() => undefined);
        return;
      }
      flow.current = answer.flow;
      apply(gate.current.start(answer.flow));
      setState((current) => (current.step === "starting" ? { step: "waiting" } : current));
    } catch (failure) {
      setState({ step: "error", code: "failed", message: commandErrorMessage(failure) });
    }
  };

  const cancel = () => {
    if (flow.current && !ended.current) {
      ended.current = true;
      void ProviderCommands.signInCancel(flow.current).catch(() => undefined);
    }
    onDone();
  };

  const send = async (promptId: string) => {
    if (!value.trim()) {
      setValueError(t`Paste the code from the browser.`);
      return;
    }
    if (!flow.current) return;
    setChecking(true);
    try {
      await ProviderCommands.signInInput(flow.current, promptId, value.trim());
      setValue("");
    } catch (failure) {
      setChecking(false);
      setValueError(commandErrorMessage(failure));
    }
  };

  const name = row.name;
  const owner = serviceOwner(row.id, row.name);
  return (
    <div className="flex flex-col gap-4 px-5 pb-5" data-signin-sheet={row.id} data-signin-step={state.step}>
      {row.unofficial && (
        <Notice tone="warn">
          <Trans>
            This sign-in isn’t an official way to use {name} outside {owner}’s own apps. {owner} can change or stop it at any time.
          </Trans>
        </Notice>
      )}
      {state.step === "intro" && (
        <>
          <p className="text-sm text-muted">
            <Trans>Pellora opens {name}’s sign-in page in your browser. When you approve there, the Pellora agent can run on your plan.</Trans>
          </p>
          <div>
            <Button onClick={() => void start()}>
              <Trans>Continue in browser</Trans>
            </Button>
          </div>
        </>
      )}
      {state.step === "starting" && (
        <p className="flex items-center gap-2 text-sm text-muted">
          <Spinner />
          <Trans>Starting the sign-in…</Trans>
        </p>
      )}
      {state.step === "waiting" && (
        <>
          {state.instructions && <p className="text-sm">{state.instructions}</p>}
          {state.code ? (
            <div className="flex flex-col items-start gap-2">
              <span className="font-mono text-2xl tracking-widest" data-signin-code="">
                {state.code}
              </span>
              <div className="flex gap-2">
                <Button size="small" type="outlined" onClick={() => void navigator.clipboard?.writeText(state.code ?? "").catch(() => undefined)}>
                  <Trans>Copy code</Trans>
                </Button>
                {state.url && isOpenableUrl(state.url) && (
                  <Button size="small" type="outlined" onClick={() => void ProviderCommands.openUrl(state.url!).catch(() => undefined)}>
                    <Trans>Open the page</Trans>
                  </Button>
                )}
              </div>
            </div>
          ) : (
            !state.prompt && (
              <p className="flex items-center gap-2 text-sm text-muted">
                <Spinner />
                <Trans>Waiting for the browser…</Trans>
              </p>
            )
          )}
          {state.prompt && (
            <form
              className="flex flex-col gap-2"
              onSubmit={(event) => {
                event.preventDefault();
                void send(state.prompt!.id);
              }}
            >
              <Input
                label={state.prompt.message || t`Code`}
                placeholder={state.prompt.placeholder}
                type={state.prompt.secret ? "password" : "text"}
                autoComplete="off"
                spellCheck={false}
                value={value}
                error={valueError || undefined}
                onChange={(event) => {
                  setValue(event.target.value);
                  setValueError("");
                }}
              />
              <div className="flex items-center gap-2">
                <Button htmlType="submit" disabled={checking}>
                  <Trans>Send</Trans>
                </Button>
                {checking && (
                  <span className="text-sm text-muted">
                    <Trans>Checking the code…</Trans>
                  </span>
                )}
              </div>
            </form>
          )}
          {state.progress && <p className="text-sm text-muted">{state.progress}</p>}
        </>
      )}
      {state.step === "error" && (
        <Notice tone="bad" role="alert">
          {signInErrorText(state.code, state.message, row.host)}
        </Notice>
      )}
      <div className="flex flex-wrap gap-2">
        {state.step === "error" && (
          <Button onClick={() => void start()}>
            <Trans>Try again</Trans>
          </Button>
        )}
        {(state.step === "starting" || state.step === "waiting") && (
          <Button type="text" onClick={cancel}>
            <Trans>Cancel sign-in</Trans>
          </Button>
        )}
      </div>
    </div>
  );
}
