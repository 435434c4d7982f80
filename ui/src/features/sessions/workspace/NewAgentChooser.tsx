// The "New agent" tab: the built-in agent, the command lines found on this
// computer and a plain terminal, with an optional first message.
import { useState, type KeyboardEvent } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { invoke } from "../../../api/ipc";
import { BUILT_IN_AGENT_KIND } from "../../../app/helpers";
import { formatLocale } from "../../../i18n/i18n";
import { Badge, Button, Notice, Skeleton, Textarea, cn } from "../../../kit";
import { AgentTile } from "../AgentTile";
import { foundAgents, scanAgents, useDetection } from "../detection";
import { relativeTime } from "../list-rules";
import { chooserOptions, defaultChoice, lastUsedCli, TERMINAL_KIND } from "./choices";
import type { ProviderChoice } from "./provider-choices";

const MESSAGE_LIMIT = 4000;

export function NewAgentChooser({
  projectName,
  providers,
  error,
  busy,
  onStart,
  openProviders,
}: {
  projectName: string;
  providers: ProviderChoice[] | null;
  error: string;
  busy: boolean;
  onStart: (kind: string, message: string) => void;
  openProviders: () => void;
}) {
  const { t } = useLingui();
  const detection = useDetection();
  const hasProvider = (providers?.length ?? 0) > 0;
  const found = foundAgents(detection);
  const options = chooserOptions(found, hasProvider);
  const [picked, setPicked] = useState<string | null>(null);
  const [message, setMessage] = useState("");
  const lastCli = lastUsedCli();
  const choice = defaultChoice(options, picked, hasProvider, lastCli);
  const chosenRow = found.find((row) => row.id === choice);

  const start = () => {
    if (!busy) onStart(choice, choice === TERMINAL_KIND ? "" : message.trim());
  };
  const onKeyDown = (event: KeyboardEvent) => {
    const target = event.target as HTMLElement;
    if (event.key === "Enter") {
      if (target.closest("button, a")) return;
      if (target.tagName === "TEXTAREA" && !(event.ctrlKey || event.metaKey)) return;
      event.preventDefault();
      start();
    } else if ((event.key === "ArrowDown" || event.key === "ArrowUp") && target.tagName !== "TEXTAREA") {
      event.preventDefault();
      const at = options.indexOf(choice);
      const step = event.key === "ArrowDown" ? 1 : -1;
      setPicked(options[(at + step + options.length) % options.length]!);
    }
  };

  const checkedWhen = detection.checkedAt !== null ? relativeTime(detection.checkedAt, Date.now(), formatLocale()) : "";
  const checked = detection.seen.length;
  const total = detection.total;
  const scanLine = detection.scanning
    ? total > 0
      ? t`Looking for agent CLIs on this computer… ${checked} of ${total} checked`
      : t`Looking for agent CLIs on this computer…`
    : found.length === 0
      ? t`None found on this computer · checked ${checkedWhen}`
      : t`Found on this computer · checked ${checkedWhen}`;
  const shellName = detection.result?.shell || t`a shell`;
  const rows = detection.result?.clis ?? [];
  const missing = rows.filter((row) => !row.found);
  const placeholders = detection.scanning ? Math.min(3, Math.max(0, total - detection.seen.filter((row) => row.found).length)) : 0;

  const option = (kind: string, body: React.ReactNode, disabled = false) => (
    <button
      key={kind}
      type="button"
      role="radio"
      aria-checked={choice === kind}
      disabled={disabled}
      data-agent-option={kind}
      onClick={() => setPicked(kind)}
      className={cn(
        "flex w-full items-center gap-3 rounded-lg border border-border px-3 py-2.5 text-left hover:bg-hover disabled:cursor-not-allowed disabled:opacity-60",
        choice === kind && !disabled && "border-accent bg-accent-soft",
      )}
    >
      {body}
    </button>
  );

  const buttonLabel =
    choice === TERMINAL_KIND ? t`Open terminal` : choice === BUILT_IN_AGENT_KIND ? t`Start Pellora agent` : chosenRow ? t`Start ${chosenRow.name}` : t`Start agent`;

  return (
    <div className="mx-auto flex w-full max-w-[640px] flex-col gap-4 overflow-y-auto p-6" onKeyDown={onKeyDown} data-agent-chooser="">
      <div>
        <h2 className="text-lg font-semibold">
          <Trans>New agent</Trans>
        </h2>
        <p className="text-muted">
          <Trans>Choose an agent for this session</Trans>
        </p>
      </div>
      <div className="flex items-center gap-2 text-sm text-muted">
        <span>{scanLine}</span>
        <Button size="small" type="text" disabled={detection.scanning} onClick={() => void scanAgents(true)}>
          <Trans>Rescan</Trans>
        </Button>
      </div>
      {detection.error && (
        <Notice tone="bad" role="alert">
          {detection.error}
        </Notice>
      )}
      <div role="radiogroup" aria-label={t`New agent`} className="flex flex-col gap-2">
        <p className="text-xs font-semibold uppercase tracking-wide text-faint">
          <Trans>Built into Pellora</Trans>
        </p>
        {option(
          BUILT_IN_AGENT_KIND,
          <>
            <AgentTile mono="PQ" />
            <span className="flex min-w-0 flex-1 flex-col">
              <span className="font-medium">
                <Trans>Pellora agent</Trans>
              </span>
              <span className="text-sm text-muted">
                {providers === null ? t`Checking AI providers…` : hasProvider ? t`A conversation in this tab · runs on ${providers[0]!.label}` : t`Needs an AI provider`}
              </span>
            </span>
            {hasProvider && <Badge>{t`Default`}</Badge>}
          </>,
          !hasProvider,
        )}
        {providers !== null && !hasProvider && (
          <Button size="small" type="text" className="self-start" onClick={openProviders}>
            <Trans>Set up in AI providers</Trans>
          </Button>
        )}
        {found.map((row) =>
          option(
            row.id,
            <>
              <AgentTile mono={row.mono} />
              <span className="flex min-w-0 flex-1 flex-col">
                <span className="font-medium">{row.name}</span>
                <span className="truncate font-mono text-xs text-muted">{[row.cmd, row.version].filter(Boolean).join(" · ")}</span>
              </span>
              {row.id === lastCli && <Badge>{t`Last used`}</Badge>}
            </>,
          ),
        )}
        {Array.from({ length: placeholders }, (_, i) => (
          <Skeleton key={i} className="h-12 w-full" />
        ))}
        <p className="text-center text-xs text-faint">
          <Trans>or</Trans>
        </p>
        {option(
          TERMINAL_KIND,
          <>
            <AgentTile mono={null} />
            <span className="flex min-w-0 flex-1 flex-col">
              <span className="font-medium">
                <Trans>Terminal</Trans>
              </span>
              <span className="text-sm text-muted">
                <Trans>Open {shellName} in the session folder and run any CLI yourself</Trans>
              </span>
            </span>
          </>,
        )}
      </div>
      {detection.result && !detection.scanning && found.length > 0 && missing.length > 0 && (
        <p className="text-sm text-faint">
          {(() => {
            const notFound = missing.map((row) => row.name).join(", ");
            return t`Not found: ${notFound}`;
          })()}
        </p>
      )}
      {choice !== TERMINAL_KIND && (
        <Textarea
          label={
            <Trans>
              First message<span className="font-normal text-faint"> · optional</span>
            </Trans>
          }
          value={message}
          maxLength={MESSAGE_LIMIT}
          rows={3}
          placeholder={t`What should it work on? It gets ${projectName}’s brand context either way.`}
          onChange={(event) => setMessage(event.target.value)}
        />
      )}
      {error && (
        <Notice tone="bad" role="alert">
          {error}
        </Notice>
      )}
      <div className="flex items-center gap-3">
        <Button onClick={start} loading={busy} disabled={busy} data-start-agent="">
          {buttonLabel}
        </Button>
        <span className="text-xs text-faint">
          <kbd>Enter</kbd> <Trans>to start</Trans> · <kbd>↑</kbd> <kbd>↓</kbd> <Trans>to choose</Trans>
        </span>
      </div>
      <p className="text-xs text-faint" data-chooser-footer="">
        {choice === BUILT_IN_AGENT_KIND
          ? t`Runs in Pellora on your AI provider, in this session’s folder. It reads and writes files there and runs commands; whatever its permissions don’t cover asks you first.`
          : t`Starts in this session’s folder with Pellora’s session instructions. The CLI uses its own sign-in; Pellora never sees your AI keys.`}
      </p>
      {/* Below the start row: the install guides never push it out of sight. */}
      {detection.result && !detection.scanning && found.length === 0 && <NothingFound rows={rows} />}
    </div>
  );
}

function NothingFound({ rows }: { rows: { id: string; name: string; cmd: string; install: string | null }[] }) {
  const { t } = useLingui();
  const lookedFor = rows.map((row) => row.cmd).join(", ");
  const withLink = rows.filter((row) => row.install);
  const alsoSupported = rows
    .filter((row) => !row.install)
    .map((row) => row.name)
    .join(", ");
  return (
    <div className="flex flex-col gap-2 rounded-lg border border-border p-4 text-sm">
      <p className="font-medium">
        <Trans>No agent CLIs found</Trans>
      </p>
      <p className="text-muted">
        <Trans>Pellora looks on your PATH for {lookedFor}.</Trans>
      </p>
      <p className="text-muted">
        <Trans>Install one from its official instructions, sign in to it once in a terminal, then rescan:</Trans>
      </p>
      {withLink.map((row) => (
        <div key={row.id} className="flex items-center gap-2">
          <span className="flex-1">{row.name}</span>
          <Button size="small" type="text" onClick={() => void invoke("plugin:opener|open_url", { url: row.install }).catch(() => undefined)}>
            <Trans>Install guide</Trans>
          </Button>
        </div>
      ))}
      <p className="text-xs text-faint">
        <Trans>Links open each CLI’s own instructions in your browser. Pellora doesn’t install them or see your AI keys.</Trans>
      </p>
      {alsoSupported && <p className="text-xs text-faint">{t`Also supported: ${alsoSupported}.`}</p>}
      <Button size="small" type="outlined" className="self-start" onClick={() => void scanAgents(true)}>
        <Trans>Rescan</Trans>
      </Button>
    </div>
  );
}
