// Sign-in with Google in the system browser, with PKCE: the browser comes
// back through the shell's loopback listener, or else through a deep link.
import { apiBase } from "../base";
import { bridge, invoke, isDesktopApp } from "../ipc";
import { authPost, beginSignIn, recordFromAnswer, type SavedSignIn, type SignInAttempt } from "./signin";
import { callbackReceiver, parseLoopbackAddress, setCallbackReceiver, startDeepLinks, type CallbackLink } from "./deep-links";

const WAIT_MS = 5 * 60 * 1000;

const base64url = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const randomText = (size: number) => base64url(crypto.getRandomValues(new Uint8Array(size)));

export async function pkce() {
  const verifier = randomText(64);
  const challenge = base64url(new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier))));
  return { verifier, challenge, state: randomText(16) };
}

export async function exchangeSignInCode(code: string, verifier: string, attempt: SignInAttempt, signal?: AbortSignal): Promise<SavedSignIn> {
  const record = recordFromAnswer(await authPost("token", { code, code_verifier: verifier }, signal));
  await attempt.save(record);
  return record;
}

function waitForCallback(state: string, signal: AbortSignal): Promise<CallbackLink> {
  return new Promise((resolve, reject) => {
    const receive = (link: CallbackLink) => {
      if (link.state !== state) return;
      finish();
      resolve(link);
    };
    const cancel = () => {
      finish();
      reject(new Error("sign_in_cancelled"));
    };
    const timer = setTimeout(cancel, WAIT_MS);
    const finish = () => {
      clearTimeout(timer);
      if (callbackReceiver() === receive) setCallbackReceiver(null);
      signal.removeEventListener("abort", cancel);
    };
    setCallbackReceiver(receive);
    if (signal.aborted) cancel();
    else signal.addEventListener("abort", cancel);
  });
}

async function startLoopback(state: string): Promise<{ port: number; stop: () => void } | null> {
  const ipc = bridge();
  if (!ipc) return null;
  let port: number | undefined;
  let unlisten: (() => void) | undefined;
  try {
    unlisten = ipc.listen("auth-loopback", ({ payload }) => {
      if (port === undefined || typeof payload !== "string") return;
      const link = parseLoopbackAddress(payload, port);
      if (link) callbackReceiver()?.(link);
    });
    port = await invoke<number>("auth_loopback_start", { state });
  } catch {
    unlisten?.();
    return null;
  }
  const listening = port;
  return {
    port: listening,
    stop() {
      unlisten?.();
      invoke("auth_loopback_stop", { port: listening }).catch(() => undefined);
    },
  };
}

export async function googleSignIn(signal: AbortSignal): Promise<SavedSignIn> {
  if (!isDesktopApp()) throw new Error("google_sign_in_requires_desktop");
  const attempt = beginSignIn(signal);
  let linksFailure: unknown;
  try {
    await startDeepLinks();
  } catch (failure) {
    linksFailure = failure;
  }
  const { verifier, challenge, state } = await pkce();
  const address = new URL(apiBase() + "/auth/native/google");
  address.searchParams.set("code_challenge", challenge);
  address.searchParams.set("state", state);
  if (signal.aborted) throw signal.reason;

  const inner = new AbortController();
  const forward = () => inner.abort();
  signal.addEventListener("abort", forward);
  const waiting = waitForCallback(state, inner.signal);
  waiting.catch(() => undefined);
  let loopback: Awaited<ReturnType<typeof startLoopback>> = null;
  try {
    loopback = await startLoopback(state);
    if (loopback) address.searchParams.set("loopback_port", String(loopback.port));
    else if (linksFailure !== undefined) throw linksFailure;
    if (signal.aborted) throw signal.reason;
    await invoke("plugin:opener|open_url", { url: address.toString() });
    const link = await waiting;
    if (!("code" in link)) throw new Error("google_sign_in_rejected");
    return await exchangeSignInCode(link.code, verifier, attempt, signal);
  } finally {
    inner.abort();
    signal.removeEventListener("abort", forward);
    loopback?.stop();
  }
}
