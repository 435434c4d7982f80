// Removing a provider, or signing a sign-in out: what it means, then what
// happened.
import { useState } from "react";
import { Trans } from "@lingui/react/macro";
import { Button, Notice } from "../../kit";
import { ProviderCommands } from "./commands";
import { commandErrorMessage, removedText, signedOutText } from "./rules";
import { setProvidersList } from "./store";
import type { ProviderRow } from "./types";

export function RemoveSheet({ row, signOut, onClose }: { row: ProviderRow; signOut: boolean; onClose: () => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [result, setResult] = useState("");
  const name = row.name;

  const confirm = async () => {
    setBusy(true);
    setError("");
    try {
      if (signOut) {
        const answer = await ProviderCommands.signOut(row.id);
        setProvidersList(answer.list);
        setResult(signedOutText(name, answer.cleared));
      } else {
        const answer = await ProviderCommands.remove(row.id);
        setProvidersList(answer.list);
        setResult(removedText(name, answer.cleared, answer.cancelled));
      }
    } catch (failure) {
      setError(commandErrorMessage(failure));
    } finally {
      setBusy(false);
    }
  };

  if (result) {
    return (
      <div className="flex flex-col gap-4 px-5 pb-5">
        <Notice tone="ok" role="status" data-remove-result="">
          {result}
        </Notice>
        <div>
          <Button type="outlined" onClick={onClose}>
            <Trans>Close</Trans>
          </Button>
        </div>
      </div>
    );
  }

  return (
    <div className="flex flex-col gap-4 px-5 pb-5">
      {signOut ? (
        <ul className="flex list-disc flex-col gap-1 pl-5 text-sm" data-panel-focus="" tabIndex={-1}>
          <li>
            <Trans>The sign-in is deleted from this computer’s credential store.</Trans>
          </li>
          <li>
            <Trans>Roles it fills are left without a provider.</Trans>
          </li>
          <li>
            <Trans>Your plan and its account stay as they are; you can sign in again later.</Trans>
          </li>
        </ul>
      ) : (
        <ul className="flex list-disc flex-col gap-1 pl-5 text-sm" data-panel-focus="" tabIndex={-1}>
          <li>
            <Trans>Its key is deleted from this computer’s credential store.</Trans>
          </li>
          <li>
            <Trans>Roles it fills are left without a provider.</Trans>
          </li>
          <li>
            <Trans>Image requests running with it are cancelled.</Trans>
          </li>
          <li>
            <Trans>Images it already made stay where they are.</Trans>
          </li>
        </ul>
      )}
      {error && (
        <Notice tone="bad" role="alert">
          {error}
        </Notice>
      )}
      <div className="flex gap-2">
        <Button danger loading={busy} disabled={busy} onClick={() => void confirm()}>
          {signOut ? <Trans>Sign out</Trans> : <Trans>Remove</Trans>}
        </Button>
        <Button type="text" disabled={busy} onClick={onClose}>
          <Trans>Cancel</Trans>
        </Button>
      </div>
    </div>
  );
}
