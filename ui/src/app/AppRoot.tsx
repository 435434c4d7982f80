// Chooses between the sign-in screens, the person's workspace, the sign-in
// screens over a paused workspace, and the sign-out screen.
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Notice, Toast } from "../kit";
import { isDesktopApp } from "../api/ipc";
import { performSignOut, readSavedSignIn, SignOutError, type SavedSignIn } from "../api/auth/signin";
import { currentLink, startDeepLinks, type ShownLink } from "../api/auth/deep-links";
import { SignInScreens } from "../features/signin/SignInScreens";
import { updateChecker } from "../features/updates/update-checker";
import { cleanupAfterClosing, closeAllSessions } from "./closing-sessions";
import { commandErrorText } from "./helpers";

// The workspace's code loads after sign-in, as a chunk of its own.
const WorkspaceRoot = lazy(() => import("./WorkspaceRoot"));

type SignOutState = { pending: true; error: null } | { pending: false; error: SignOutError };

const NOTICE_MS = 8000;

export function AppRoot() {
  const [session, setSession] = useState<SavedSignIn | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [linkPending, setLinkPending] = useState(false);
  const [expired, setExpired] = useState(false);
  const [signOut, setSignOut] = useState<SignOutState | null>(null);
  const [link, setLink] = useState<ShownLink | null>(currentLink.get);
  const signingOut = useRef(false);
  const sessionRef = useRef<SavedSignIn | null>(null);
  sessionRef.current = session;
  const [closeFailure, setCloseFailure] = useState("");
  const closeSessions = useCallback(() => void closeAllSessions((failure) => setCloseFailure(commandErrorText(failure))), []);
  useEffect(() => {
    if (!closeFailure) return;
    const timer = setTimeout(() => setCloseFailure(""), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [closeFailure]);

  useEffect(() => {
    const stop = currentLink.subscribe((next) => {
      setLink(next);
      if (next && next.kind !== "unavailable") setLinkPending(true);
    });
    setLink(currentLink.get());
    startDeepLinks().catch(() => undefined);
    void readSavedSignIn().then((saved) => {
      setSession(saved);
      setLoaded(true);
    });
    return stop;
  }, []);

  useEffect(() => updateChecker().start(), []);

  // Agents' sign-ins of sessions no longer open end once the saved sign-in
  // is known and again whenever the person changes, sign-out included, after
  // the sessions of the previous person have closed.
  const userId = session?.user.id ?? null;
  useEffect(() => {
    if (loaded && isDesktopApp()) void cleanupAfterClosing();
  }, [loaded, userId]);

  const onSignedIn = useCallback((next: SavedSignIn) => {
    if (signingOut.current) return;
    const held = sessionRef.current;
    if (held && held.user.id !== next.user.id) closeSessions();
    setSession(next);
    setExpired(false);
    setLinkPending(false);
  }, [closeSessions]);

  const startSignOut = useCallback(async (earlier?: SignOutError) => {
    if (signingOut.current && !earlier) return;
    signingOut.current = true;
    closeSessions();
    setSession(null);
    setExpired(false);
    setLinkPending(false);
    setSignOut({ pending: true, error: null });
    try {
      await performSignOut(earlier);
      signingOut.current = false;
      setSignOut(null);
    } catch (failure) {
      setSignOut({ pending: false, error: failure instanceof SignOutError ? failure : new SignOutError(null, -1, failure) });
    }
  }, [closeSessions]);

  const onExpired = useCallback(() => setExpired(true), []);

  if (!loaded) return <Loading />;
  const reauth = expired || linkPending || (link !== null && link.kind !== "unavailable");
  return (
    <>
      {signOut ? (
        <SignOutScreen state={signOut} onRetry={() => void startSignOut(signOut.error ?? undefined)} />
      ) : !session ? (
        <SignInScreens link={link} onSignedIn={onSignedIn} />
      ) : (
        <>
          <div hidden={reauth} inert={reauth}>
            <Suspense fallback={<Loading />}>
              <WorkspaceRoot key={session.user.id} session={session} paused={reauth} onSessionExpired={onExpired} onSignOut={() => void startSignOut()} />
            </Suspense>
          </div>
          {reauth && <Reauthenticate email={session.user.email} link={link} onSignedIn={onSignedIn} onSignOut={() => void startSignOut()} />}
        </>
      )}
      {closeFailure && (
        <Toast>
          <span className="min-w-0 flex-1" data-testid="sessions-close-notice">
            <Trans>Open sessions could not be closed.</Trans> <span className="font-normal opacity-80">{closeFailure}</span>
          </span>
          <Button size="small" type="text" className="text-bg hover:bg-transparent hover:text-bg" onClick={() => setCloseFailure("")}>
            <Trans>Dismiss</Trans>
          </Button>
        </Toast>
      )}
    </>
  );
}

function Loading() {
  return (
    <main className="flex min-h-screen items-center justify-center text-muted">
      <Trans>Loading…</Trans>
    </main>
  );
}

function Reauthenticate({ email, link, onSignedIn, onSignOut }: { email: string; link: ShownLink | null; onSignedIn: (s: SavedSignIn) => void; onSignOut: () => void }) {
  const { t } = useLingui();
  return (
    <div role="region" aria-label={t`Restore account access`} className="project-reauth fixed inset-0 z-50 overflow-y-auto bg-bg">
      <div className="mx-auto mt-8 w-full max-w-[400px] px-4">
        <Notice tone="warn" title={t`Sign in again to continue`}>
          <p>
            <Trans>
              Your draft for {email} is still in memory. Sign in as the same account to recover it without reloading. Another account or sign-out erases it.
            </Trans>
          </p>
          <Button type="outlined" danger onClick={onSignOut}>
            <Trans>Sign out and erase memory drafts</Trans>
          </Button>
        </Notice>
      </div>
      <SignInScreens link={link} onSignedIn={onSignedIn} email={email} />
    </div>
  );
}

function SignOutScreen({ state, onRetry }: { state: SignOutState; onRetry: () => void }) {
  return (
    <main className="flex min-h-screen items-center justify-center px-4">
      <section className="flex w-full max-w-[400px] flex-col gap-3 rounded-xl border border-border bg-surface p-7 shadow-sm">
        <h1 className="text-xl font-semibold">{state.pending ? <Trans>Signing out…</Trans> : <Trans>Sign-out could not finish</Trans>}</h1>
        <p className="text-sm text-muted">
          <Trans>Your workspace and memory-only drafts have been erased.</Trans>
        </p>
        {state.pending ? (
          <p role="status" className="text-sm text-muted">
            <Trans>Removing the saved credentials from this device…</Trans>
          </p>
        ) : (
          <>
            <Notice tone="bad">
              <Trans>The saved sign-in credentials could not be removed from this device. Sign-in is blocked until removal succeeds. Retry sign-out.</Trans>
            </Notice>
            <Button block onClick={onRetry}>
              <Trans>Retry sign-out</Trans>
            </Button>
          </>
        )}
      </section>
    </main>
  );
}
