// A provider's details: test it again, replace its key, what is stored about
// it, and removal; a sign-in's details: sign in again or sign out.
import { useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Input, Notice } from "../../kit";
import { ProviderCommands } from "./commands";
import { AbilityChips, Facts, laterOf } from "./parts";
import { commandErrorMessage, roleTitle, statusLine } from "./rules";
import { setProvidersList, useProvidersList } from "./store";
import type { ProviderRow, RoleWord } from "./types";

const usedForText = (row: ProviderRow) => row.usedFor.map((role) => roleTitle(role as RoleWord)).join(", ") || "—";

export function DetailsSheet({ id, onRemove }: { id: string; onRemove: () => void }) {
  const { t } = useLingui();
  const list = useProvidersList();
  const row = list?.providers.find((p) => p.id === id);
  const [testing, setTesting] = useState(false);
  const [testResult, setTestResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [replacing, setReplacing] = useState(false);
  const [key, setKey] = useState("");
  const [replaceResult, setReplaceResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState(false);

  if (!list || !row) {
    return (
      <p className="px-5 pb-5 text-sm text-muted">
        <Trans>This provider isn’t added on this computer.</Trans>
      </p>
    );
  }

  const retest = async () => {
    setTesting(true);
    setTestResult(null);
    try {
      const answer = await ProviderCommands.retest(row.id);
      setProvidersList(answer.list);
      setTestResult(answer.ok ? { ok: true, text: t`Works · checked just now` } : { ok: false, text: answer.failure?.message || t`The test failed.` });
    } catch (failure) {
      setTestResult({ ok: false, text: commandErrorMessage(failure) });
    } finally {
      setTesting(false);
    }
  };

  const replace = async () => {
    if (!key.trim()) {
      setReplaceResult({ ok: false, text: t`Paste the new key.` });
      return;
    }
    setBusy(true);
    setReplaceResult(null);
    try {
      const answer = await ProviderCommands.replace(row.id, key);
      setProvidersList(answer.list);
      if (answer.ok) {
        setKey("");
        setReplacing(false);
        setReplaceResult({ ok: true, text: t`Replaced · the new key works` });
      } else {
        const said = answer.failure?.message || t`The test failed.`;
        setReplaceResult({ ok: false, text: `${said} ${t`The old key is still in place.`}` });
      }
    } catch (failure) {
      const said = commandErrorMessage(failure);
      setReplaceResult({ ok: false, text: `${said} ${t`The old key is still in place.`}` });
    } finally {
      setBusy(false);
    }
  };

  const status = statusLine(row);
  const hasKey = row.last4 !== null || row.kind === "custom";
  return (
    <div className="flex flex-col gap-4 px-5 pb-5" data-details-sheet={row.id}>
      <div className="flex flex-wrap items-center gap-2">
        <Button type="outlined" loading={testing} disabled={testing} onClick={() => void retest()}>
          <Trans>Test again</Trans>
        </Button>
        {hasKey && !replacing && (
          <Button type="outlined" onClick={() => setReplacing(true)}>
            <Trans>Replace key</Trans>
          </Button>
        )}
      </div>
      {testResult && (
        <Notice tone={testResult.ok ? "ok" : "bad"} role="status">
          {testResult.text}
        </Notice>
      )}
      {replacing && (
        <div className="flex flex-col gap-2">
          <Input
            label={t`New key`}
            type="password"
            autoComplete="off"
            spellCheck={false}
            value={key}
            onChange={(event) => setKey(event.target.value)}
            onKeyDown={(event) => event.key === "Enter" && void replace()}
          />
          <div className="flex gap-2">
            <Button loading={busy} disabled={busy} onClick={() => void replace()}>
              <Trans>Test and replace</Trans>
            </Button>
            <Button type="text" disabled={busy} onClick={() => setReplacing(false)}>
              <Trans>Cancel</Trans>
            </Button>
          </div>
        </div>
      )}
      {replaceResult && (
        <Notice tone={replaceResult.ok ? "ok" : "bad"} role="status">
          {replaceResult.text}
        </Notice>
      )}
      <Facts
        rows={[
          [t`Status`, status.text],
          ...(row.last4 ? ([[t`Key`, <span className="font-mono">…{row.last4}</span>]] as [string, React.ReactNode][]) : []),
          [t`Connects to`, <span className="font-mono text-xs">{row.connectsTo || "—"}</span>],
          [t`Stored in`, list.store],
          [t`Can do`, <AbilityChips can={row.can} later={laterOf(list.catalog, row.kind)} />],
          [t`Used for`, usedForText(row)],
        ]}
      />
      <div>
        <Button type="outlined" danger onClick={onRemove}>
          <Trans>Remove…</Trans>
        </Button>
      </div>
    </div>
  );
}

export function SignInDetailsSheet({ id, onSignInAgain, onSignOut }: { id: string; onSignInAgain: () => void; onSignOut: () => void }) {
  const { t } = useLingui();
  const list = useProvidersList();
  const row = list?.providers.find((p) => p.id === id);
  if (!list || !row) {
    return (
      <p className="px-5 pb-5 text-sm text-muted">
        <Trans>This sign-in isn’t on this computer.</Trans>
      </p>
    );
  }
  const host = list.signIns.find((entry) => entry.id === row.kind)?.host ?? "";
  return (
    <div className="flex flex-col gap-4 px-5 pb-5" data-details-sheet={row.id}>
      <Facts
        rows={[
          [t`Status`, statusLine(row).text],
          ...(host ? ([[t`Signed in at`, host]] as [string, string][]) : []),
          [t`Stored in`, list.store],
          [t`Can do`, <AbilityChips can={row.can} />],
          [t`Used for`, usedForText(row)],
        ]}
      />
      <div className="flex flex-wrap gap-2">
        <Button type="outlined" onClick={onSignInAgain}>
          <Trans>Sign in again</Trans>
        </Button>
        <Button type="outlined" danger onClick={onSignOut}>
          <Trans>Sign out…</Trans>
        </Button>
      </div>
    </div>
  );
}
