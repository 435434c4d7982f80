// One platform's lane of the Publish sheet: it checks every ticked account
// of the platform against the backend, holds the platform's settings (kept
// per revision so a reopened sheet finds them), and says where it stands.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useRequestContext } from "../../../app/RequestContext";
import { loadErrorText } from "../../../app/helpers";
import { ChannelsError } from "../../../api/channels";
import { readLane, writeLane, type Lane as SavedLane } from "../../../data/ui-state-keys";
import type { Json } from "../../../data/ui-state";
import type { Connection, Destination } from "../../channels/channel-states";
import { errorCode } from "../../content/error-texts";
import type { ThreadsSettings } from "../rules/platform-settings";
import type { PublishPlatform } from "../rules/platforms";
import { publicationErrorMessage } from "../sheet/publication-errors";
import { laneEngines, syncThreadsAltText, type AnySettings } from "./lane-engines";
import { lanePhase, type LaneStatus } from "./lane-phase";
import { preflightBody, preflightFingerprint, preflightRoute, unavailableMedia, type PreflightAnswer } from "./preflight";
import { readSentBefore, sentBeforeKeys, unseenPosts } from "./review-post";

export interface LaneAccount {
  destination: Destination;
  connection: Connection;
}

export interface LaneSchedule {
  error?: string;
  at: string;
}

export interface PlatformLaneInput {
  platform: PublishPlatform;
  accounts: readonly LaneAccount[];
  userId: string;
  contentId: string;
  contentVersion: number;
  revisionId: string;
  variantKey: string;
  upload: "none" | "uploading" | "failed" | "done";
  admitted: boolean;
  local: number;
  schedule?: LaneSchedule;
  // Called when what was consented to changed (format, tokens or settings).
  onConsentLost: () => void;
  onMediaMissing: (mediaIds: string[]) => void;
}

const AUTHORIZE = ["channel_authorization_required", "channel_authorization_lost"];
const EDIT_PAUSE_MS = 500;

interface Run {
  fingerprint: string;
  answers: Record<string, PreflightAnswer>;
  // Every account answered; until then the answers so far are drawn as they come.
  complete: boolean;
  error?: string;
  authorize?: { connectionId: string; destinationId: string };
}

class AccountFailure {
  constructor(
    readonly account: LaneAccount,
    readonly failure: unknown,
  ) {}
}

// The shell words its own refusals (no channel tokens outside the desktop
// app, a locked credential store); the backend's codes have texts of ours.
// A check reads: an answer it can't read says so, not that a save failed.
export const checkFailureText = (failure: unknown, platform: PublishPlatform) =>
  loadErrorText(failure, (other) => (other instanceof ChannelsError && other.message ? other.message : publicationErrorMessage(other, platform)));

const codeOf = (failure: unknown) => errorCode(failure) || String((failure as { code?: unknown } | null)?.code ?? "");

// What the answers agreed to: a new format, a new token or another earlier
// post of this content withdraws consent.
const agreement = (answers: Record<string, PreflightAnswer>) =>
  JSON.stringify(
    Object.entries(answers)
      .sort(([a], [b]) => (a < b ? -1 : 1))
      .map(([id, a]) => [id, a.format, a.dependencyToken, sentBeforeKeys(readSentBefore(a.sentBefore))]),
  );

// One account's answer added to the run it belongs to; the first answer of
// a newer run starts it afresh.
const withAnswer = (held: Run | null, fingerprint: string, destinationId: string, answer: PreflightAnswer): Run =>
  held?.fingerprint === fingerprint
    ? held.complete
      ? held
      : { ...held, answers: { ...held.answers, [destinationId]: answer } }
    : { fingerprint, answers: { [destinationId]: answer }, complete: false };

export function usePlatformLane(input: PlatformLaneInput) {
  const { request, paused } = useRequestContext();
  const { platform, accounts, userId, contentId, revisionId } = input;
  const engine = laneEngines[platform];
  const saved = useMemo(() => readLane(userId, contentId, revisionId, platform), [userId, contentId, revisionId, platform]);
  const [settings, setSettings] = useState<AnySettings | undefined>(() => (saved?.settings as AnySettings | undefined) ?? undefined);
  const [touched, setTouched] = useState(Boolean(saved?.settings));
  const [committed, setCommitted] = useState<AnySettings | undefined>(settings);
  const [opened, setOpened] = useState(false);
  const [again, setAgain] = useState(0);
  const [run, setRun] = useState<Run | null>(null);
  const latest = useRef(input);
  latest.current = input;
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  // What the last answers agreed to (formats and tokens); null before any.
  const lastAgreement = useRef<string | null>(null);

  // Edits are checked half a second after the last one, once they pass their own checks.
  useEffect(() => {
    if (settings === committed) return;
    const timer = setTimeout(() => {
      if (settings && Object.keys(engine.validate(settings, undefined)).length === 0) setCommitted(settings);
    }, EDIT_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [settings, committed, engine]);

  const payload = committed === undefined ? undefined : engine.payload(committed);
  const fingerprint = preflightFingerprint({
    accounts: accounts.map((a) => ({ id: a.destination.id, connectionId: a.connection.id, state: a.connection.state, version: (a.connection as { version?: number }).version })),
    contentVersion: input.contentVersion,
    revisionId,
    variantKey: input.variantKey,
    settings: payload,
    local: input.local * 1000 + again,
  });
  const waiting = input.upload === "uploading" || input.upload === "failed";

  const check = (account: LaneAccount, signal?: AbortSignal) =>
    request<PreflightAnswer>(preflightRoute(platform), {
      method: "POST",
      body: preflightBody({ contentId, revisionId, variantKey: input.variantKey, destinationId: account.destination.id, settings: payload }),
      channels: { connections: [account.connection], destinations: [account.destination] },
      ...(signal ? { signal } : {}),
    });

  // A complete run's answers taken in: consent goes when they agree to
  // something else than the last ones did.
  function accept(pairs: readonly (readonly [string, PreflightAnswer])[]) {
    const answers = Object.fromEntries(pairs);
    const agreed = agreement(answers);
    if (lastAgreement.current !== null && lastAgreement.current !== agreed) latest.current.onConsentLost();
    lastAgreement.current = agreed;
    setRun({ fingerprint, answers, complete: true });
  }

  useEffect(() => {
    if (paused || input.admitted || waiting || accounts.length === 0) return;
    const controller = new AbortController();
    const ask = (account: LaneAccount) =>
      check(account, controller.signal).then(
        (answer) => {
          if (!controller.signal.aborted) setRun((held) => withAnswer(held, fingerprint, account.destination.id, answer));
          return [account.destination.id, answer] as const;
        },
        (failure: unknown) => Promise.reject(new AccountFailure(account, failure)),
      );
    // Without settings yet, the first account's answer brings the format the
    // settings are made for; asking the others before that would only be
    // asked again once the settings exist. When that account can't take the
    // post there are no settings to wait for and the others are asked as they are.
    const asked = async () => {
      if (payload !== undefined || accounts.length === 1) return Promise.all(accounts.map(ask));
      const first = await ask(accounts[0]!);
      if (controller.signal.aborted) return null;
      if (first[1].format) {
        adoptFormat(first[1]);
        return null;
      }
      return [first, ...(await Promise.all(accounts.slice(1).map(ask)))];
    };
    asked().then(
      (pairs) => {
        if (pairs === null || controller.signal.aborted) return;
        accept(pairs);
        const missing = [...new Set(pairs.flatMap(([, answer]) => unavailableMedia(answer)))];
        if (missing.length > 0) latest.current.onMediaMissing(missing);
        const first = pairs[0]?.[1];
        if (first?.format) adoptFormat(first);
      },
      ({ account, failure }: AccountFailure) => {
        if (controller.signal.aborted) return;
        if (AUTHORIZE.includes(codeOf(failure)))
          setRun({ fingerprint, answers: {}, complete: true, authorize: { connectionId: account.connection.id, destinationId: account.destination.id } });
        else setRun({ fingerprint, answers: {}, complete: true, error: checkFailureText(failure, platform) });
      },
    );
    return () => controller.abort();
    // The fingerprint stands for everything the run reads.
  }, [fingerprint, paused, input.admitted, waiting]);

  // A new format brings the settings saved for it, else ones made from the copy.
  function adoptFormat(answer: PreflightAnswer) {
    const held = settingsRef.current;
    const format = (held as { format?: string } | undefined)?.format;
    let next: AnySettings;
    if (held && (format === undefined || format === answer.format)) {
      next = platform === "threads" ? syncThreadsAltText(held as ThreadsSettings, answer) : held;
      if (next === held) return;
    } else {
      const kept = readLane(userId, contentId, revisionId, platform)?.settings as AnySettings | undefined;
      next = kept && (kept as { format?: string }).format === answer.format ? kept : engine.defaults(answer);
      setTouched(next === kept);
    }
    settingsRef.current = next;
    setSettings(next);
    setCommitted(next);
  }

  const change = useCallback(
    (next: AnySettings) => {
      settingsRef.current = next;
      setSettings(next);
      setTouched(true);
      writeLane(userId, contentId, revisionId, platform, { format: (next as { format?: string }).format ?? null, settings: next as unknown as Json } as SavedLane);
      latest.current.onConsentLost();
    },
    [userId, contentId, revisionId, platform],
  );

  const fresh = run !== null && run.complete && run.fingerprint === fingerprint && settings === committed;
  const answerFor = (id: string) => (run?.fingerprint === fingerprint ? run.answers[id] : undefined);
  const status: LaneStatus = lanePhase({
    platform,
    upload: input.upload,
    authorize: Boolean(run?.authorize),
    error: run?.error,
    answers: accounts.map((a) => ({ name: a.destination.name ?? "", answer: run?.answers[a.destination.id] })),
    issues: settings ? engine.validate(settings, run?.answers[accounts[0]?.destination.id ?? ""]) : {},
    unchosen: settings ? engine.unchosen(settings) : [],
    opened,
    nextStep: engine.nextStep,
    schedule: input.schedule ? { ...input.schedule, youtubePublic: (settings as { privacyStatus?: string } | undefined)?.privacyStatus === "public" } : undefined,
    due: !fresh && !run?.error && !run?.authorize,
    textVersion: engine.textVersion,
  });

  // Just before a send every account is checked once more: the names of
  // those where a post went out since the person was shown the last answers
  // (the new answers are shown and consent goes with them).
  const reread = async (): Promise<string[]> => {
    const shown = run?.answers ?? {};
    const pairs = await Promise.all(accounts.map(async (account) => [account.destination.id, await check(account)] as const));
    accept(pairs);
    return accounts
      .filter((account, i) => unseenPosts(readSentBefore(shown[account.destination.id]?.sentBefore), readSentBefore(pairs[i]![1].sentBefore)).length > 0)
      .map((account) => account.destination.name ?? "");
  };

  return {
    settings,
    touched,
    change,
    opened,
    open: () => setOpened(true),
    status,
    fresh,
    running: !fresh,
    answers: accounts.map((a) => ({ destinationId: a.destination.id, answer: answerFor(a.destination.id) })),
    firstAnswer: answerFor(accounts[0]?.destination.id ?? ""),
    // The latest answers, fresh or not, for what changes little (scheduling).
    seen: accounts.map((a) => run?.answers[a.destination.id]),
    payload: settings === undefined ? undefined : engine.payload(settings),
    authorize: run?.authorize,
    recheck: () => setAgain((n) => n + 1),
    reread,
  };
}

export type PlatformLane = ReturnType<typeof usePlatformLane>;
