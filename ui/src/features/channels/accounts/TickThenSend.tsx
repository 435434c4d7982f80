// A sheet whose one action waits for the person to tick one sentence: the
// action runs once ticked, success refreshes the channel lists and closes
// the sheet, and a failure shows its text and leaves the sheet as it was.
import { useState, type HTMLAttributes, type ReactNode } from "react";
import { Button, Checkbox, Notice } from "../../../kit";
import { channelErrorText } from "../../content/error-texts";
import { useProjectPanels } from "../../projects/panel-context";
import { useChannelWorkspace } from "../ChannelWorkspace";

export function TickThenSend({
  panelId,
  label,
  action,
  send,
  onDone,
  children,
  ...marks
}: {
  panelId: string;
  label: string;
  action: ReactNode;
  send: () => Promise<unknown>;
  onDone?: () => void;
  children: ReactNode;
} & HTMLAttributes<HTMLDivElement>) {
  const { close } = useProjectPanels();
  const { invalidate } = useChannelWorkspace();
  const [ticked, setTicked] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const run = async () => {
    setBusy(true);
    setError("");
    try {
      await send();
      invalidate();
      onDone?.();
      close(panelId);
    } catch (failure) {
      setError(channelErrorText(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="flex flex-col gap-4 p-5" {...marks}>
      {children}
      <Checkbox checked={ticked} onCheckedChange={(on) => setTicked(on === true)} label={label} />
      {error && <Notice tone="bad">{error}</Notice>}
      <div>
        <Button disabled={!ticked} loading={busy} onClick={() => void run()}>
          {action}
        </Button>
      </div>
    </div>
  );
}
