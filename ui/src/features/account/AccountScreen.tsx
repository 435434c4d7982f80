// "Account & settings": who is signed in, the app's version and updates, the
// devices signed in to the account, appearance and language, and the
// approval of a command-line sign-in by its code.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { BookOpen, Download, KeyRound, LogOut, Monitor, Moon, RefreshCw, Sun, SquareTerminal } from "lucide-react";
import { Badge, Button, Notice, Segmented, Skeleton, SurfaceCard, Tabs, cn } from "../../kit";
import { useRequestContext } from "../../app/RequestContext";
import { loadErrorText } from "../../app/helpers";
import { takeAccountTabRequest, type AccountTab } from "../../app/account-tab";
import { isAbortError } from "../../api/auth/signin";
import { UnreadableAnswerError } from "../../api/client";
import { applyAppearance, readAppearance, saveAppearance, type Appearance } from "../../i18n/appearance";
import { activateLanguage, LANGUAGE_NAMES, readLanguage, saveLanguage, systemLanguage, type LanguageSetting } from "../../i18n/language";
import { useProjectPanels } from "../projects/panel-context";
import { PageHeader } from "../workspace/page";
import { pendingVersion, updateChecker } from "../updates/update-checker";
import { useAppVersion, useUpdateState } from "../updates/UpdateSheet";
import { ProvidersPanel } from "../providers/ProvidersPanel";
import { ApprovalPanel, SetupPanel } from "./CliPanels";
import { CardRow, RelativeTime } from "./parts";
import { accountErrorMessage, clientLabel, signOutErrorMessage, userAgentLabel } from "./rules";

export function AccountScreen({ openUpdates }: { openUpdates: () => void }) {
  const { t } = useLingui();
  const [tab, setTab] = useState<AccountTab>(() => takeAccountTabRequest() ?? "account");

  useEffect(() => {
    const asked = () => {
      const next = takeAccountTabRequest();
      if (next) setTab(next);
    };
    addEventListener("open-account", asked);
    return () => removeEventListener("open-account", asked);
  }, []);

  return (
    <div className="flex flex-col gap-6">
      <PageHeader
        crumbs={[t`Account & settings`]}
        title={t`Account & settings`}
        titleId="projects-heading"
        description={t`Your sign-in, devices and app preferences. These apply to every project.`}
      />
      <Tabs<AccountTab>
        aria-label={t`Account sections`}
        value={tab}
        onChange={setTab}
        tabs={[
          { value: "account", label: t`Account` },
          { value: "devices", label: t`Signed-in devices` },
          { value: "appearance", label: t`Appearance` },
          { value: "providers", label: t`AI providers` },
          { value: "agents", label: t`CLI & agents` },
        ]}
      />
      {/* The providers' table needs more room than the cards of the other tabs. */}
      <div role="tabpanel" className={cn("flex flex-col gap-4", tab === "providers" ? "max-w-[960px]" : "max-w-[760px]")}>
        {tab === "account" && (
          <>
            <ProfileCard />
            <VersionCard openUpdates={openUpdates} />
          </>
        )}
        {tab === "devices" && <DeviceList />}
        {tab === "appearance" && <AppearanceCard />}
        {tab === "providers" && <ProvidersPanel />}
        {tab === "agents" && <CliSection />}
      </div>
    </div>
  );
}

// Loads `path` while the workspace runs; a retry loads again. An answer that
// `read` doesn't take can't be read, which the screen says rather than
// showing a blank profile or a list that never comes.
function useAccountLoad<T>(path: string, read: (value: unknown) => T | undefined) {
  const { paused, request } = useRequestContext();
  const [value, setValue] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    setLoading(true);
    setError(null);
    request<T>(path, { signal: controller.signal, read }).then(
      (answer) => {
        setValue(answer);
        setLoading(false);
      },
      (failure) => {
        if (controller.signal.aborted || isAbortError(failure)) return;
        setError(loadErrorText(failure, accountErrorMessage));
        setLoading(false);
      },
    );
    return () => controller.abort();
  }, [paused, request, path, read, attempt]);
  const retry = useCallback(() => setAttempt((n) => n + 1), []);
  return { value, error, loading, retry };
}

interface Profile {
  name?: string;
  email?: string;
  role?: string;
}

const readProfile = (value: unknown): Profile | undefined => (typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Profile) : undefined);

function ProfileCard() {
  const { value, error, loading, retry } = useAccountLoad("/auth/me", readProfile);
  if (error) {
    return (
      <Notice
        tone="bad"
        action={
          <Button size="small" type="outlined" onClick={retry}>
            <Trans>Retry account</Trans>
          </Button>
        }
      >
        {error}
      </Notice>
    );
  }
  if (loading || !value) {
    return (
      <SurfaceCard className="flex flex-col gap-3 p-4">
        <Skeleton className="w-1/3" />
        <Skeleton className="w-1/2" />
      </SurfaceCard>
    );
  }
  return (
    <SurfaceCard data-testid="profile-card">
      <CardRow label={<Trans>Name</Trans>}>{value.name ? value.name : <span className="text-faint"><Trans>Not provided</Trans></span>}</CardRow>
      <CardRow label={<Trans>Email</Trans>}>{value.email}</CardRow>
      {value.role && value.role !== "user" && <CardRow label={<Trans>Role</Trans>}>{value.role}</CardRow>}
    </SurfaceCard>
  );
}

function VersionCard({ openUpdates }: { openUpdates: () => void }) {
  const { t } = useLingui();
  const state = useUpdateState();
  const version = useAppVersion();
  const pending = pendingVersion(state);

  let status: ReactNode = null;
  if (state.kind === "off") status = <Trans>Updates are off in this build. Install Pellora from its maker’s web site to get them.</Trans>;
  else if (state.kind === "checking") status = <Trans>Checking for updates…</Trans>;
  else if (state.kind === "current") status = <Trans>Up to date · checked <RelativeTime value={state.checkedAt} /></Trans>;
  else if (state.kind === "installed") status = state.message;
  else if (pending !== null) status = <Trans>Pellora {pending} is ready to install.</Trans>;
  else if (state.kind === "idle") status = <Trans>Checks for updates when Pellora starts and every few hours.</Trans>;

  let action: ReactNode = null;
  if (pending !== null) {
    action = (
      <Button size="small" icon={<Download size={14} aria-hidden />} onClick={openUpdates}>
        {state.kind === "installed" ? t`Restart to update` : t`Update to ${pending}`}
      </Button>
    );
  } else if (state.kind !== "off") {
    action = (
      <Button size="small" type="outlined" icon={<RefreshCw size={14} aria-hidden />} loading={state.kind === "checking"} onClick={() => void updateChecker().check(true)}>
        <Trans>Check for updates</Trans>
      </Button>
    );
  }

  return (
    <SurfaceCard>
      <CardRow label={<Trans>App version</Trans>}>
        <div className="flex flex-wrap items-start justify-between gap-3">
          <div className="flex min-w-0 flex-col gap-0.5">
            <span data-testid="app-version">{version ?? t`Development build`}</span>
            {status !== null && <span className="text-[13px] text-faint">{status}</span>}
          </div>
          {action}
        </div>
        {state.kind === "error" && state.during === "check" && (
          <Notice tone="bad" className="mt-2">
            {state.message}
          </Notice>
        )}
      </CardRow>
    </SurfaceCard>
  );
}

interface Device {
  id: string;
  client: string;
  userAgent?: string | null;
  startedAt: string;
  lastActiveAt: string;
  ip?: string | null;
  current?: boolean;
}

const readDevices = (value: unknown): { sessions: Device[] } | undefined => {
  const sessions = (value as { sessions?: unknown } | null)?.sessions;
  return Array.isArray(sessions) ? { sessions: sessions as Device[] } : undefined;
};

function DeviceList() {
  const { value, error, loading, retry } = useAccountLoad("/auth/sessions", readDevices);
  const { openPanel } = useProjectPanels();
  const { t } = useLingui();
  const devices = value?.sessions ?? null;

  const signOut = (device: Device) =>
    openPanel(
      () => (device.client === "cli" ? t`Sign out this CLI?` : t`Sign out this device?`),
      (panelId) => <SignOutDevicePanel panelId={panelId} device={device} onDone={retry} />,
      undefined,
      460,
    );

  let list: ReactNode;
  if (!devices && error) {
    list = (
      <p className="px-4 py-3 text-sm text-faint">
        <Trans>Signed-in devices unavailable. Retry above.</Trans>
      </p>
    );
  } else if (!devices || (loading && !error)) {
    list = [0, 1, 2].map((i) => (
      <div key={i} className="flex items-center gap-3 px-4 py-3 [&+&]:border-t [&+&]:border-border">
        <Skeleton className="size-5" />
        <div className="flex flex-1 flex-col gap-2">
          <Skeleton className="w-1/3" />
          <Skeleton className="w-1/2" />
        </div>
      </div>
    ));
  } else if (devices.length === 0) {
    list = (
      <p className="px-4 py-3 text-sm text-muted">
        <Trans>No signed-in devices.</Trans>
      </p>
    );
  } else {
    list = devices.map((device) => <DeviceRow key={device.id} device={device} onSignOut={() => signOut(device)} />);
  }

  return (
    <>
      {error && (
        <Notice
          tone="bad"
          action={
            <Button size="small" type="outlined" onClick={retry}>
              <Trans>Retry</Trans>
            </Button>
          }
        >
          <Trans>Could not load signed-in devices. This is not an empty list.</Trans>
        </Notice>
      )}
      <SurfaceCard data-testid="device-list">{list}</SurfaceCard>
    </>
  );
}

function DeviceRow({ device, onSignOut }: { device: Device; onSignOut: () => void }) {
  const Icon = device.client === "cli" ? SquareTerminal : Monitor;
  const title = device.userAgent ? `${clientLabel(device.client)} · ${userAgentLabel(device.userAgent, device.client)}` : clientLabel(device.client);
  return (
    <div className="flex items-center gap-3 px-4 py-3 [&+&]:border-t [&+&]:border-border" data-device={device.id}>
      <Icon size={18} aria-hidden className="shrink-0 text-muted" />
      <div className="min-w-0 flex-1">
        <div className="truncate font-medium">{title}</div>
        <div className="text-[13px] text-faint">
          <Trans>
            Signed in <RelativeTime value={device.startedAt} /> · Last active <RelativeTime value={device.lastActiveAt} />
          </Trans>
          {device.ip ? ` · ${device.ip}` : null}
        </div>
      </div>
      {device.current ? (
        <Badge tone="ok">
          <Trans>This device</Trans>
        </Badge>
      ) : (
        <Button size="small" type="outlined" icon={<LogOut size={14} aria-hidden />} onClick={onSignOut}>
          <Trans>Sign out</Trans>
        </Button>
      )}
    </div>
  );
}

function SignOutDevicePanel({ panelId, device, onDone }: { panelId: string; device: Device; onDone: () => void }) {
  const { request } = useRequestContext();
  const { close } = useProjectPanels();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const label = clientLabel(device.client);

  const confirm = () => {
    setBusy(true);
    setError(null);
    request(`/auth/sessions/${encodeURIComponent(device.id)}`, { method: "DELETE" }).then(
      () => {
        onDone();
        close(panelId);
      },
      (failure) => {
        if (isAbortError(failure)) return;
        setError(signOutErrorMessage(failure));
        setBusy(false);
        // The device may be gone: the list behind says where it stands.
        if (failure instanceof UnreadableAnswerError) onDone();
      },
    );
  };

  return (
    <div className="flex flex-col gap-3 px-5 pb-5">
      <p data-panel-focus="" tabIndex={-1}>
        <Trans>{label} will need a new sign-in to use your account. Work it already started keeps running.</Trans>
      </p>
      <SurfaceCard flat>
        <CardRow label={<Trans>Signed in</Trans>}>
          <RelativeTime value={device.startedAt} />
        </CardRow>
        <CardRow label={<Trans>Last active</Trans>}>
          <RelativeTime value={device.lastActiveAt} />
        </CardRow>
        <CardRow label={<Trans>Client</Trans>}>{label}</CardRow>
      </SurfaceCard>
      {error && <Notice tone="bad">{error}</Notice>}
      <div className="flex gap-2">
        <Button danger loading={busy} disabled={busy} onClick={confirm}>
          {device.client === "cli" ? <Trans>Sign out CLI</Trans> : <Trans>Sign out device</Trans>}
        </Button>
        <Button type="text" disabled={busy} onClick={() => close(panelId)}>
          <Trans>Cancel</Trans>
        </Button>
      </div>
    </div>
  );
}

function AppearanceCard() {
  const { t } = useLingui();
  const [theme, setTheme] = useState<Appearance>("light");
  const [language, setLanguage] = useState<LanguageSetting>("system");

  useEffect(() => {
    let live = true;
    void readAppearance().then((value) => live && setTheme(value));
    void readLanguage().then((value) => live && setLanguage(value));
    return () => {
      live = false;
    };
  }, []);

  const chooseTheme = (value: Appearance) => {
    setTheme(value);
    applyAppearance(value);
    void saveAppearance(value);
  };

  const chooseLanguage = async (value: LanguageSetting) => {
    try {
      if (!(await activateLanguage(value))) return;
    } catch {
      return;
    }
    setLanguage(value);
    await saveLanguage(value).catch(() => undefined);
  };

  const system = LANGUAGE_NAMES[systemLanguage()];
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  return (
    <SurfaceCard>
      <CardRow label={<Trans>Theme</Trans>}>
        <Segmented<Appearance>
          aria-label={t`Theme`}
          value={theme}
          onChange={chooseTheme}
          options={[
            { value: "light", label: t`Light`, icon: <Sun size={14} aria-hidden /> },
            { value: "dark", label: t`Dark`, icon: <Moon size={14} aria-hidden /> },
            { value: "system", label: t`Match system`, icon: <Monitor size={14} aria-hidden /> },
          ]}
        />
        <p className="mt-1 text-[13px] text-faint">
          <Trans>Stored on this device only.</Trans>
        </p>
      </CardRow>
      <CardRow label={<Trans>Language</Trans>}>
        <Segmented<LanguageSetting>
          aria-label={t`Language`}
          value={language}
          onChange={(value) => void chooseLanguage(value)}
          options={[
            { value: "en", label: LANGUAGE_NAMES.en },
            { value: "vi", label: LANGUAGE_NAMES.vi },
            { value: "system", label: t`Match system` },
          ]}
        />
        <p className="mt-1 text-[13px] text-faint">
          {language === "system" ? (
            <Trans>Match system follows this computer’s language: {system}. Stored on this device only.</Trans>
          ) : (
            <Trans>Applies now to every page. Stored on this device only.</Trans>
          )}
        </p>
      </CardRow>
      <CardRow label={<Trans>Time zone</Trans>}>
        <Trans>{zone} · from this computer</Trans>
      </CardRow>
    </SurfaceCard>
  );
}

function CliSection() {
  const { t } = useLingui();
  const { paused } = useRequestContext();
  const { openPanel } = useProjectPanels();
  const code = "rounded bg-sunk px-1 font-mono text-[13px]";
  return (
    <section className="flex flex-col gap-3">
      <h2 className="text-lg font-semibold">
        <Trans>CLI & agents</Trans>
      </h2>
      <p className="text-muted" data-testid="cli-agents-text">
        <Trans>
          An agent such as Claude Code can use the Pellora CLI to manage your projects, content, assets and channel links. To publish, it asks for your review with <code className={code}>pellora publish request</code>. Only agents in a pellora session publish by themselves, and only to accounts you open to agents in Channels.
        </Trans>
      </p>
      <p className="text-muted">
        <Trans>
          When an agent runs <code className={code}>pellora auth login --device</code>, approve its code here. Signed-in CLIs are listed under Signed-in devices.
        </Trans>
      </p>
      <div className="flex flex-wrap gap-2">
        <Button type="outlined" icon={<BookOpen size={16} aria-hidden />} onClick={() => openPanel(() => t`Set up an agent`, (id) => <SetupPanel panelId={id} />, undefined, 560)}>
          <Trans>Set up an agent</Trans>
        </Button>
        <Button
          id="approve-cli"
          icon={<KeyRound size={16} aria-hidden />}
          disabled={paused}
          onClick={() => openPanel(() => t`Approve a CLI sign-in`, (id) => <ApprovalPanel panelId={id} />, undefined, 460)}
        >
          <Trans>Approve a CLI sign-in</Trans>
        </Button>
      </div>
    </section>
  );
}
