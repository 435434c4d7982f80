// The rename and discard sheets of a session.
import { useEffect, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { commandErrorText } from "../../../app/helpers";
import { Button, Input, Notice } from "../../../kit";
import { useProjectPanels } from "../../projects/panel-context";
import { SessionCommands } from "../commands";
import { folderSize } from "../list-rules";
import type { SessionDetails } from "../types";

export const NAME_LIMIT = 120;

interface SheetProps {
  panelId: string;
  sessionId: string;
  sessionName: string;
  userId: string;
  onDone: () => void;
}

function SheetFooter({ children }: { children: React.ReactNode }) {
  return <div className="flex justify-end gap-2 border-t border-border pt-4">{children}</div>;
}

// A sheet's one action: on success the list reloads and the sheet closes; a
// failure shows its message.
function useSheetAction(panelId: string, onDone: () => void) {
  const { close } = useProjectPanels();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const run = (task: () => Promise<unknown>) => {
    setBusy(true);
    setError("");
    task().then(
      () => {
        onDone();
        close(panelId);
      },
      (failure) => {
        setBusy(false);
        setError(commandErrorText(failure));
      },
    );
  };
  return { busy, error, setError, run };
}

export function RenameSheet({ panelId, sessionId, sessionName, userId, onDone }: SheetProps) {
  const { t } = useLingui();
  const [name, setName] = useState(sessionName);
  const { busy, error, run } = useSheetAction(panelId, onDone);
  const trimmed = name.trim();
  const save = () => run(() => SessionCommands.rename(sessionId, userId, trimmed));
  return (
    <form
      className="flex flex-col gap-4 px-5 pb-5"
      onSubmit={(event) => {
        event.preventDefault();
        if (trimmed && trimmed !== sessionName && !busy) save();
      }}
    >
      <Input label={t`Name`} value={name} maxLength={NAME_LIMIT} onChange={(event) => setName(event.target.value)} data-panel-focus="" />
      {error && (
        <Notice tone="bad" role="alert">
          {error}
        </Notice>
      )}
      <SheetFooter>
        <Button htmlType="submit" disabled={!trimmed || trimmed === sessionName || busy} loading={busy}>
          <Trans>Save</Trans>
        </Button>
      </SheetFooter>
    </form>
  );
}

export function DiscardSheet({ panelId, sessionId, sessionName, userId, onDone, projectName }: SheetProps & { projectName: string }) {
  const { t } = useLingui();
  const [details, setDetails] = useState<SessionDetails | null>(null);
  const { busy, error, setError, run } = useSheetAction(panelId, onDone);
  useEffect(() => {
    SessionCommands.details(sessionId, userId).then(setDetails, (failure) => setError(commandErrorText(failure)));
  }, [sessionId, userId, setError]);
  const discard = () => run(() => SessionCommands.discard(sessionId, userId));
  const running = details?.running ?? 0;
  const lead =
    running > 0
      ? plural(running, {
          one: `“${sessionName}” and its folder are deleted from this computer. This can’t be undone. Stops # running agent first.`,
          other: `“${sessionName}” and its folder are deleted from this computer. This can’t be undone. Stops # running agents first.`,
        })
      : t`“${sessionName}” and its folder are deleted from this computer. This can’t be undone.`;
  const facts: [string, string][] = details
    ? [
        [t`Folder`, `${details.dir}\n${t`App data folder · ${folderSize(details.size)} · deleted`}`],
        [t`Views`, t`${details.views} · deleted`],
        [t`Scrollback`, plural(details.scrollbacks, { one: "# agent · deleted", other: "# agents · deleted" })],
        [t`Saved to ${projectName}`, details.saved > 0 ? plural(details.saved, { one: "# item · stays in Assets", other: "# items · stays in Assets" }) : t`Nothing saved`],
      ]
    : [];
  return (
    <div className="flex flex-col gap-4 px-5 pb-5" data-discard-sheet="">
      <p data-panel-focus="" tabIndex={-1}>
        {lead}
      </p>
      {details && (
        <dl className="flex flex-col gap-2 text-sm">
          {facts.map(([term, value]) => (
            <div key={term} className="flex flex-col gap-0.5">
              <dt className="font-medium">{term}</dt>
              <dd className="whitespace-pre-line break-all text-muted">{value}</dd>
            </div>
          ))}
        </dl>
      )}
      <p className="text-sm text-muted">
        <Trans>Conversations stored by the CLIs themselves, such as Claude Code’s own history, aren’t touched.</Trans>
      </p>
      {error && (
        <Notice tone="bad" role="alert">
          {error}
        </Notice>
      )}
      <SheetFooter>
        <Button danger disabled={!details || busy} loading={busy} onClick={discard}>
          <Trans>Discard session</Trans>
        </Button>
      </SheetFooter>
    </div>
  );
}
