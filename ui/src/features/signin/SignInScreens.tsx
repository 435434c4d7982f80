// Everything before the workspace: sign in with email or Google, create an
// account, ask for a recovery link and set a new password from a reset link.
import { useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { ArrowLeft, Eye, EyeOff, Mail } from "lucide-react";
import { Button, Input, Notice } from "../../kit";
import { Wordmark } from "../../kit/brand/Wordmark";
import { AuthError, isAbortError, passwordSignIn, registerAccount, requestPasswordReset, resetPassword, type SavedSignIn } from "../../api/auth/signin";
import { googleSignIn } from "../../api/auth/google";
import { currentLink, type ShownLink } from "../../api/auth/deep-links";
import { checkField, FIELDS_OF, secondsLeft, type FieldName, type FieldProblem, type Screen } from "./rules";
import { GoogleMark } from "./GoogleMark";

export interface SignInScreensProps {
  link: ShownLink | null;
  onSignedIn: (session: SavedSignIn) => void;
  // The account already known, as when signing in again over a paused workspace.
  email?: string;
}

type Busy = { kind: "form" | "google"; controller: AbortController } | null;
type Values = Record<FieldName, string>;

const RESET_TOKEN_LIFETIME_MS = 60 * 60 * 1000;
const EMPTY: Values = { email: "", password: "", confirmation: "" };

export function SignInScreens({ link, onSignedIn, email = "" }: SignInScreensProps) {
  const { t } = useLingui();
  const [screen, setScreen] = useState<Screen>("signin");
  const [values, setValues] = useState<Values>(() => ({ ...EMPTY, email }));
  const [errors, setErrors] = useState<Partial<Record<FieldName, FieldProblem>>>({});
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusyState] = useState<Busy>(null);
  const [shown, setShown] = useState({ password: false, confirmation: false });
  const [retryEnd, setRetryEnd] = useState<number | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const busyRef = useRef<Busy>(null);
  const resetToken = useRef<{ token: string; takenAt: number } | null>(null);
  const taken = useRef<ShownLink | null>(null);
  const heading = useRef<HTMLHeadingElement>(null);

  const setBusy = (next: Busy) => {
    busyRef.current = next;
    setBusyState(next);
  };
  const retrySeconds = secondsLeft(retryEnd, now);

  useEffect(() => {
    if (retryEnd === null) return;
    const timer = setInterval(() => {
      setNow(Date.now());
      if (Date.now() >= retryEnd) setRetryEnd(null);
    }, 1000);
    return () => clearInterval(timer);
  }, [retryEnd]);

  useEffect(() => () => busyRef.current?.controller.abort(), []);

  const go = useCallback((next: Screen, keep?: { link?: ShownLink; token?: string }) => {
    busyRef.current?.controller.abort();
    busyRef.current = null;
    setBusyState(null);
    setMessage(null);
    setErrors({});
    setValues((v) => ({ ...EMPTY, email: v.email }));
    setShown({ password: false, confirmation: false });
    resetToken.current = keep?.token ? { token: keep.token, takenAt: Date.now() } : null;
    if (taken.current && taken.current !== keep?.link) currentLink.clear(taken.current);
    taken.current = keep?.link ?? null;
    setScreen(next);
    requestAnimationFrame(() => heading.current?.focus());
  }, []);

  // A link handed in by the root, acted on once.
  useEffect(() => {
    if (!link || link !== currentLink.get() || link === taken.current) return;
    if (link.kind === "unavailable") {
      currentLink.clear(link);
      setMessage(t`Desktop links are unavailable. Restart the app and open your link again.`);
    } else if (link.kind === "invalid") {
      go("invalid", { link });
    } else {
      go("reset", { link, token: link.token });
    }
  }, [link, go, t]);

  // A reset token held on the screen lapses after an hour.
  useEffect(() => {
    if (screen !== "reset" || !resetToken.current) return;
    const left = resetToken.current.takenAt + RESET_TOKEN_LIFETIME_MS - Date.now();
    const timer = setTimeout(() => go("invalid"), Math.max(0, left));
    return () => clearTimeout(timer);
  }, [screen, go]);

  const fieldText = (problem: FieldProblem | undefined): string | undefined => {
    switch (problem) {
      case "email":
        return t`Enter a valid email address.`;
      case "password_empty":
        return t`Enter your password.`;
      case "password_length":
        return t`Use 8 to 128 characters.`;
      case "password_too_long":
        return t`Password is too long.`;
      case "mismatch":
        return t`Passwords do not match.`;
      default:
        return undefined;
    }
  };

  const fail = (failure: unknown, google: boolean) => {
    if (failure instanceof AuthError) {
      switch (failure.code) {
        case "invalid_or_expired_token":
          go("invalid");
          return;
        case "weak_password":
          setErrors((e) => ({ ...e, password: "password_length" }));
          requestAnimationFrame(() => document.getElementById("auth-password")?.focus());
          return;
        case "rate_limited":
          setNow(Date.now());
          setRetryEnd(Date.now() + failure.retryAfter * 1000);
          setMessage(t`Too many attempts. Wait before trying again.`);
          return;
        case "invalid_credentials":
          if (!google) {
            setMessage(t`Email or password is incorrect.`);
            return;
          }
          break;
        case "email_in_use":
          setMessage(t`An account already uses this email. Sign in or recover access.`);
          return;
        case "network":
          setMessage(
            navigator.onLine
              ? t`Could not reach the server. Your entries are kept; try again.`
              : t`You’re offline. Your entries are kept; reconnect and try again.`,
          );
          return;
        case "invalid_input":
          setMessage(t`Check your entries and try again.`);
          return;
        default:
          break;
      }
    }
    setMessage(
      google
        ? t`Google sign-in was cancelled or could not finish. Try again, or sign in with email.`
        : t`Something went wrong. Your entries are kept; try again.`,
    );
  };

  const check = (field: FieldName) => {
    setErrors((e) => ({ ...e, [field]: checkField(field, values, screen) ?? undefined }));
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busyRef.current || retrySeconds > 0) return;
    const fields = FIELDS_OF[screen] ?? [];
    const found = Object.fromEntries(fields.map((f) => [f, checkField(f, values, screen) ?? undefined]));
    setErrors(found);
    const first = fields.find((f) => found[f]);
    if (first) {
      document.getElementById(`auth-${first}`)?.focus();
      return;
    }
    const controller = new AbortController();
    const { signal } = controller;
    setBusy({ kind: "form", controller });
    setMessage(null);
    const email = values.email.trim();
    const done = () => {
      if (!signal.aborted) setBusy(null);
    };
    try {
      if (screen === "signin") {
        const record = await passwordSignIn(email, values.password, signal);
        if (signal.aborted) return;
        go("signin");
        onSignedIn(record);
      } else if (screen === "create") {
        await registerAccount(email, values.password, signal);
        if (signal.aborted) return;
        try {
          const record = await passwordSignIn(email, values.password, signal);
          if (signal.aborted) return;
          go("signin");
          onSignedIn(record);
        } catch {
          if (!signal.aborted) go("created");
        }
      } else if (screen === "recover") {
        await requestPasswordReset(email, signal);
        if (!signal.aborted) go("check");
      } else if (screen === "reset" && resetToken.current) {
        await resetPassword(resetToken.current.token, values.password, signal);
        if (!signal.aborted) go("reset-success");
      } else {
        done();
      }
    } catch (failure) {
      if (signal.aborted || isAbortError(failure)) return done();
      setBusy(null);
      fail(failure, false);
    }
  };

  const google = async () => {
    if (busyRef.current || retrySeconds > 0) return;
    const controller = new AbortController();
    setBusy({ kind: "google", controller });
    setMessage(null);
    try {
      const record = await googleSignIn(controller.signal);
      if (controller.signal.aborted) return;
      go("signin");
      onSignedIn(record);
    } catch (failure) {
      if (controller.signal.aborted) return;
      setBusy(null);
      fail(failure, true);
    }
  };

  const set = (field: FieldName) => (event: { target: { value: string } }) => setValues((v) => ({ ...v, [field]: event.target.value }));
  const isBusy = busy !== null;
  const blocked = isBusy || retrySeconds > 0;

  const passwordField = (field: "password" | "confirmation", label: string, autoComplete: string, description?: string) => {
    const clear = shown[field];
    const toggleLabel =
      field === "password" ? (clear ? t`Hide password` : t`Show password`) : clear ? t`Hide confirm password` : t`Show confirm password`;
    return (
      <Input
        id={`auth-${field}`}
        label={label}
        type={clear ? "text" : "password"}
        autoComplete={autoComplete}
        required
        reserveError
        disabled={isBusy}
        value={values[field]}
        onChange={set(field)}
        onBlur={() => check(field)}
        error={fieldText(errors[field])}
        description={description}
        suffix={
          <Button
            type="text"
            size="small"
            shape="square"
            aria-label={toggleLabel}
            aria-pressed={clear}
            onClick={() => setShown((s) => ({ ...s, [field]: !s[field] }))}
            icon={clear ? <EyeOff size={15} aria-hidden /> : <Eye size={15} aria-hidden />}
          />
        }
      />
    );
  };

  const emailField = (
    <Input
      id="auth-email"
      label={t`Email`}
      type="email"
      autoComplete="email"
      autoCapitalize="none"
      spellCheck={false}
      maxLength={320}
      required
      reserveError
      disabled={isBusy}
      value={values.email}
      onChange={set("email")}
      onBlur={() => check("email")}
      error={fieldText(errors.email)}
    />
  );

  const googleButton = (
    <>
      <Button type="outlined" size="large" block loading={busy?.kind === "google"} disabled={blocked} icon={<GoogleMark />} onClick={() => void google()}>
        {busy?.kind === "google" ? t`Waiting for browser…` : t`Continue with Google`}
      </Button>
      <div className="flex items-center gap-3 text-[13px] text-faint">
        <span className="h-px flex-1 bg-border" />
        <Trans>or with email</Trans>
        <span className="h-px flex-1 bg-border" />
      </div>
    </>
  );

  const submitButton = (label: string, busyLabel: string, icon?: ReactNode) => (
    <Button htmlType="submit" size="large" block loading={busy?.kind === "form"} disabled={blocked} icon={busy?.kind === "form" ? undefined : icon}>
      {busy?.kind === "form" ? busyLabel : label}
    </Button>
  );

  const titles: Record<Screen, [string, string | null]> = {
    signin: [t`Sign in`, t`Sign in to continue to your marketing workspace.`],
    create: [t`Create account`, t`Create an account with your email and password. No email verification needed.`],
    check: [t`Check your email`, t`If an account matches that email, we sent recovery instructions.`],
    created: [t`Account created`, t`Your account is ready. Sign in with your email and password.`],
    recover: [t`Recover access`, t`Enter your email to request a recovery link.`],
    reset: [t`Choose a new password`, null],
    "reset-success": [t`Password updated`, t`Your password was updated and existing sessions ended. Sign in with your new password.`],
    invalid: [t`This link is no longer valid`, t`This link is invalid, expired, or already used. Request a new link to continue.`],
  };
  const [title, text] = titles[screen];

  let content: ReactNode;
  if (screen === "check" || screen === "created" || screen === "reset-success" || screen === "invalid") {
    const [label, target]: [string, Screen] =
      screen === "check" ? [t`Back to sign in`, "signin"] : screen === "invalid" ? [t`Request a new link`, "recover"] : [t`Sign in`, "signin"];
    content = (
      <Button size="large" block onClick={() => go(target)}>
        {label}
      </Button>
    );
  } else {
    content = (
      <>
        {(screen === "signin" || screen === "create") && googleButton}
        <form noValidate onSubmit={(e) => void submit(e)} className="flex flex-col gap-1">
          {screen !== "reset" && emailField}
          {screen === "signin" && (
            <>
              {passwordField("password", t`Password`, "current-password")}
              <div className="-mt-1 mb-2 flex justify-end">
                <Button type="text" size="small" disabled={isBusy} onClick={() => go("recover")}>
                  <Trans>Forgot password?</Trans>
                </Button>
              </div>
            </>
          )}
          {(screen === "create" || screen === "reset") && (
            <>
              {passwordField("password", screen === "reset" ? t`New password` : t`Password`, "new-password", t`Use 8 to 128 characters.`)}
              {passwordField("confirmation", t`Confirm password`, "new-password")}
            </>
          )}
          {screen === "signin" && submitButton(t`Sign in`, t`Signing in…`)}
          {screen === "create" && submitButton(t`Create account`, t`Creating account…`)}
          {screen === "recover" && submitButton(t`Send recovery link`, t`Sending recovery link…`, <Mail size={16} aria-hidden />)}
          {screen === "reset" && submitButton(t`Update password`, t`Updating password…`)}
        </form>
      </>
    );
  }

  const backLabel =
    screen === "signin" ? t`Cancel` : isBusy || screen === "reset" ? t`Cancel and return to sign in` : t`Back to sign in`;
  const showBack = screen === "create" || screen === "recover" || screen === "reset" || isBusy;

  return (
    <div className="flex min-h-screen justify-center px-4 pb-8" style={{ paddingTop: "max(1rem, calc(50vh - 18rem))" }}>
      <section
        aria-labelledby="auth-heading"
        className="flex h-fit w-full max-w-[400px] flex-col gap-4 rounded-xl border border-border bg-surface p-7 shadow-sm"
      >
        <Wordmark size={22} />
        <div className="flex flex-col gap-1.5">
          <h1 id="auth-heading" ref={heading} tabIndex={-1} className="text-xl font-semibold text-text outline-none">
            {title}
          </h1>
          {text && <p className="text-sm text-muted">{text}</p>}
        </div>
        {content}
        {message && (
          <Notice tone="bad">
            {message}
            {retrySeconds > 0 && (
              <p role="status" className="mt-1">
                <Trans>Try again in {retrySeconds} seconds.</Trans>
              </p>
            )}
          </Notice>
        )}
        {screen === "signin" && !isBusy && (
          <Button type="text" onClick={() => go("create")}>
            <Trans>Create an account</Trans>
          </Button>
        )}
        {showBack && (
          <Button type="text" icon={<ArrowLeft size={16} aria-hidden />} onClick={() => go("signin")}>
            {backLabel}
          </Button>
        )}
      </section>
    </div>
  );
}
