// The Codex CLI as a provider: whether it is here and signed in, its plan
// and usage, and adding it (or, once added, checking it again).
import { useCallback, useEffect, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Badge, Button, Notice, Spinner } from "../../kit";
import { ProviderCommands } from "./commands";
import { Facts, RoleChecks } from "./parts";
import { codexLimitText, codexVersion, commandErrorMessage, planBadge, unsetRoles } from "./rules";
import { setProvidersList, useProvidersList } from "./store";
import type { CodexStatus, RoleWord } from "./types";

const CODEX_ROLES: RoleWord[] = ["agent", "image"];

export function CodexSheet({ manage, onDone, onRemove }: { manage: boolean; onDone: () => void; onRemove: () => void }) {
  const { t } = useLingui();
  const list = useProvidersList();
  const [status, setStatus] = useState<CodexStatus | null>(null);
  const [asking, setAsking] = useState(true);
  const [error, setError] = useState("");
  const [ticked, setTicked] = useState<RoleWord[]>(() => (list ? unsetRoles(list, CODEX_ROLES) : []));
  const [adding, setAdding] = useState(false);

  const ask = useCallback(() => {
    setAsking(true);
    setError("");
    ProviderCommands.codexStatus().then(
      (answer) => {
        setStatus(answer);
        setAsking(false);
      },
      (failure) => {
        setError(commandErrorMessage(failure));
        setAsking(false);
      },
    );
  }, []);
  useEffect(ask, [ask]);

  const openTerminal = () => ProviderCommands.openTerminal().catch((failure) => setError(commandErrorMessage(failure)));

  const use = async () => {
    setAdding(true);
    setError("");
    try {
      setProvidersList(await ProviderCommands.addCodex(manage ? [] : ticked));
      onDone();
    } catch (failure) {
      setError(commandErrorMessage(failure));
    } finally {
      setAdding(false);
    }
  };

  const checkAgain = (
    <Button type="outlined" disabled={asking} onClick={ask}>
      <Trans>Check again</Trans>
    </Button>
  );

  let body;
  if (asking && !status) {
    body = (
      <p className="flex items-center gap-2 text-sm text-muted">
        <Spinner />
        <Trans>Asking the Codex CLI whether it’s signed in…</Trans>
      </p>
    );
  } else if (status && !status.found) {
    body = (
      <Notice tone="warn" title={t`The Codex CLI isn’t on this computer`}>
        <Trans>Install it from its official instructions and sign in to it once, then check again.</Trans>
      </Notice>
    );
  } else if (status && !status.signedIn) {
    body = (
      <Notice tone="warn" title={t`Codex isn’t signed in`}>
        <p>
          <Trans>
            Run <code className="rounded bg-sunk px-1 font-mono text-[13px]">codex login</code> in a terminal, then check again.
          </Trans>
        </p>
        {status.error && <p className="mt-1 text-xs opacity-80">{status.error}</p>}
        <div className="mt-2">
          <Button size="small" type="outlined" onClick={() => void openTerminal()}>
            <Trans>Open a terminal</Trans>
          </Button>
        </div>
      </Notice>
    );
  } else if (status) {
    body = (
      <div className="flex flex-col gap-3" data-codex-signed-in="">
        <Facts
          rows={[
            [t`Version`, status.version ? codexVersion(status.version) : "—"],
            [t`Path`, <span className="font-mono text-xs">{status.path}</span>],
            ...(status.plan ? ([[t`Plan`, <Badge tone="ok">{planBadge(status.plan)}</Badge>]] as [string, React.ReactNode][]) : []),
          ]}
        />
        {status.limits && <UsageBar usedPercent={status.limits.usedPercent ?? 0} text={codexLimitText(status.limits)} />}
        {!manage && <RoleChecks roles={CODEX_ROLES} ticked={ticked} onChange={setTicked} />}
      </div>
    );
  }

  return (
    <div className="flex flex-col gap-4 px-5 pb-5" data-codex-sheet="">
      {body}
      {error && (
        <Notice tone="bad" role="alert">
          {error}
        </Notice>
      )}
      <div className="flex flex-wrap gap-2">
        <Button loading={adding} disabled={adding || !status?.signedIn} onClick={() => void use()}>
          <Trans>Use Codex</Trans>
        </Button>
        {(manage || (status && !status.signedIn)) && checkAgain}
        {manage && (
          <Button type="outlined" danger onClick={onRemove}>
            <Trans>Remove…</Trans>
          </Button>
        )}
      </div>
    </div>
  );
}

function UsageBar({ usedPercent, text }: { usedPercent: number; text: string }) {
  const width = Math.min(100, Math.max(0, usedPercent));
  return (
    <div className="flex flex-col gap-1">
      <div className="h-1.5 overflow-hidden rounded-full bg-sunk" aria-hidden>
        <div className="h-full bg-accent" style={{ width: `${width}%` }} />
      </div>
      <span className="text-xs text-muted">{text}</span>
    </div>
  );
}
