// The one way to call the backend: adds the bearer token, renews the sign-in
// once after a 401, and drops answers that arrive after the sign-in or the
// person changed.
import { apiBase } from "./base";
import { postJson, readSavedSignIn, signInRevision, tokenReplacer, type SavedSignIn } from "./auth/signin";
import { fetchAnswer, NetworkError } from "./network";
import { channelNeeds, channelRoute, channelsCall, ChannelsError, type CallRequest, type ConnectionRef, type DestinationRef } from "./channels";

export class ApiError extends Error {
  override name = "ApiError";
  constructor(
    readonly status: number,
    readonly body: unknown,
  ) {
    super(`api_${status}`);
  }
}

export const sessionRequired = () => new ApiError(401, { error: "session_required" });

// A successful status whose body isn't what the call asked for (no body, not
// JSON, or not the record a save expects back): nothing shows that the
// change was made, so the caller must not take it as done.
export class UnreadableAnswerError extends Error {
  override name = "UnreadableAnswerError";
  constructor(readonly status: number) {
    super(`unreadable_${status}`);
  }
}

export interface ChannelOptions {
  connections: readonly ConnectionRef[];
  destinations: readonly DestinationRef[];
  onStored?: (stored: unknown) => void;
}

export interface ApiOptions extends Omit<RequestInit, "body"> {
  // JSON text, or a file's bytes for an upload (sent with its own Content-Type).
  body?: string | Blob | null;
  accountId?: string;
  responseType?: "json" | "blob";
  // Reads a JSON answer as the value the call expects; undefined when it
  // isn't one, which fails the call with UnreadableAnswerError.
  read?: (value: unknown) => unknown;
  channels?: ChannelOptions;
  onStatus?: (status: number) => void;
}

interface Refresh {
  refreshToken: string;
  revision: number;
  outcome: Promise<SavedSignIn | null>;
}

let remembered: Refresh | undefined;

// A renewal the backend could not answer: the waiting calls fail like a
// network failure and the saved sign-in stays.
export class RenewalUnavailableError extends NetworkError {
  override name = "RenewalUnavailableError";
}

async function renew(saved: SavedSignIn): Promise<SavedSignIn | null> {
  const replacer = tokenReplacer(saved);
  const response = await postJson("/auth/native/refresh", { refreshToken: saved.refreshToken });
  const refused = response.status >= 400 && response.status < 500 && response.status !== 408 && response.status !== 429;
  if (!response.ok && !refused) throw new RenewalUnavailableError(`The sign-in could not be renewed now (${response.status}).`);
  if (refused) {
    await replacer.replace(null);
    return null;
  }
  const answer = (await response.json()) as Record<string, unknown> | null;
  if (typeof answer?.refreshToken !== "string" || typeof answer.accessToken !== "string") {
    await replacer.replace(null);
    return null;
  }
  const next: SavedSignIn = {
    ...saved,
    accessToken: answer.accessToken,
    refreshToken: answer.refreshToken,
    expiresAt: Date.now() + Number(answer.expiresIn) * 1000,
  };
  return (await replacer.replace(next)) ? next : null;
}

// Calls that hit a 401 together share one renewal.
export function refreshSignIn(saved: SavedSignIn, revision: number): Promise<SavedSignIn | null> {
  if (remembered && remembered.refreshToken === saved.refreshToken && remembered.revision === revision) return remembered.outcome;
  const mine: Refresh = { refreshToken: saved.refreshToken, revision, outcome: renew(saved) };
  remembered = mine;
  const forget = () => {
    if (remembered === mine) remembered = undefined;
  };
  mine.outcome.then(forget, forget);
  return mine.outcome;
}

function channelBody(method: string | undefined, body: string | Blob | null | undefined): Record<string, unknown> | null {
  if ((method ?? "GET").toUpperCase() !== "POST") throw new ChannelsError("channels_invalid_request", "Only POST requests carry channel tokens.");
  if (body === undefined || body === null) return null;
  if (typeof body !== "string") throw new ChannelsError("channels_invalid_request", "A channel request body must be JSON.");
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    throw new ChannelsError("channels_invalid_request", "A channel request body must be JSON.");
  }
  if (parsed === null) return null;
  if (typeof parsed !== "object" || Array.isArray(parsed)) {
    throw new ChannelsError("channels_invalid_request", "A channel request body must be a JSON object.");
  }
  return parsed as Record<string, unknown>;
}

const NO_BODY = [204, 205, 304];
const NO_CONTENT = [204, 205];

export async function apiRequest<T = unknown>(path: string, options: ApiOptions = {}): Promise<T> {
  const { accountId, responseType, read, channels, onStatus, ...init } = options;
  const revision = signInRevision();
  const first = await readSavedSignIn();
  const account = accountId ?? first?.user.id;

  const route = channelRoute(path);
  const isChannel = channels !== undefined || route?.kind === "handoff" || route?.kind === "refresh";
  const channelObject = isChannel ? channelBody(init.method, init.body) : null;

  const guard = (s: SavedSignIn | null) => {
    if (init.signal?.aborted) throw init.signal.reason;
    if (signInRevision() !== revision) throw sessionRequired();
    if (account !== undefined && s?.user.id !== account) throw sessionRequired();
  };

  const attempt = async (s: SavedSignIn | null): Promise<Response> => {
    guard(s);
    if (isChannel) {
      if (!s) throw sessionRequired();
      const request: CallRequest = { method: "POST", path, body: channelObject, bearer: s.accessToken, userId: s.user.id };
      if (channels) request.needs = channelNeeds(channels.connections, channels.destinations);
      const answer = await channelsCall(request);
      guard(s);
      channels?.onStored?.(answer.stored);
      if (!Number.isInteger(answer.status) || answer.status < 200 || answer.status > 599) {
        throw new ChannelsError("channels_bad_answer", "Pellora sent an answer this app can’t read.");
      }
      const empty = answer.body === null || answer.body === undefined || NO_BODY.includes(answer.status);
      return new Response(empty ? null : JSON.stringify(answer.body), {
        status: answer.status,
        headers: empty ? {} : { "Content-Type": "application/json" },
      });
    }
    const headers = new Headers(init.headers);
    if (s) headers.set("Authorization", `Bearer ${s.accessToken}`);
    if (typeof init.body === "string" && !headers.has("Content-Type")) headers.set("Content-Type", "application/json");
    const response = await fetchAnswer(apiBase() + path, { ...init, headers });
    guard(s);
    return response;
  };

  let response = await attempt(first);
  if (response.status === 401 && first) {
    const again = await readSavedSignIn();
    guard(again);
    if (!again) throw sessionRequired();
    if (again.accessToken === first.accessToken && again.refreshToken === first.refreshToken) {
      const renewed = await refreshSignIn(again, revision);
      guard(renewed);
      if (!renewed) throw sessionRequired();
    }
    const now = await readSavedSignIn();
    guard(now);
    if (!now) throw sessionRequired();
    response = await attempt(now);
  }

  if (!response.ok) {
    let body: unknown = null;
    try {
      body = await response.json();
    } catch {
      body = null;
    }
    throw new ApiError(response.status, body);
  }
  // A 204 or 205 carries no body by definition (a DELETE's success); reading
  // one as JSON would turn the success into a failure.
  const value = NO_CONTENT.includes(response.status)
    ? null
    : responseType === "blob"
      ? await response.blob()
      : readJson(await response.text());
  guard(first);
  const answer = value === unreadable || read === undefined || responseType === "blob" ? value : read(value);
  if (answer === unreadable || answer === undefined) throw new UnreadableAnswerError(response.status);
  onStatus?.(response.status);
  return answer as T;
}

const unreadable = Symbol("unreadable");

function readJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return unreadable;
  }
}
