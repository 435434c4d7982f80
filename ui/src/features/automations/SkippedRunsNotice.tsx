// The shell's notice about runs skipped while the app was closed, shown once
// after start-up for 12 seconds.
import { useEffect } from "react";
import { Trans } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { Button, Toast } from "../../kit";
import { automationStore } from "./store";

const SHOWN_MS = 12_000;

export function SkippedRunsNotice({
  userId,
  count,
  sidebar,
  onView,
  onDismiss,
}: {
  userId: string;
  count: number;
  sidebar: boolean;
  onView: (projectId: string | null) => void;
  onDismiss: () => void;
}) {
  useEffect(() => {
    const timer = setTimeout(onDismiss, SHOWN_MS);
    return () => clearTimeout(timer);
  }, [onDismiss]);
  // Runs are kept newest first.
  const newest = () => automationStore.snapshot(userId).runs.find((run) => run.outcome === "skipped")?.projectId ?? null;
  return (
    <Toast sidebar={sidebar}>
      <span className="min-w-0 flex-1" data-skipped-notice="">
        {plural(count, { one: "# run was skipped while Pellora was closed", other: "# runs were skipped while Pellora was closed" })}
      </span>
      <Button size="small" type="text" className="text-bg hover:bg-transparent hover:text-bg" onClick={() => onView(newest())}>
        <Trans>View runs</Trans>
      </Button>
      <Button size="small" type="text" className="text-bg hover:bg-transparent hover:text-bg" onClick={onDismiss}>
        <Trans>Dismiss</Trans>
      </Button>
    </Toast>
  );
}
