// An agent's image job: its images as they arrive, how far it got, "Cancel"
// while it runs, "Retry the … missing" after, a banner for how it ended, and
// one finished image chosen to save to the project.
import { plural } from "@lingui/core/macro";
import { useLingui } from "@lingui/react/macro";
import { Loader2 } from "lucide-react";
import { useState } from "react";
import { commandErrorText } from "../../../app/helpers";
import { formatLocale } from "../../../i18n/i18n";
import { Badge, Button, Notice, cn } from "../../../kit";
import { SessionCommands } from "../commands";
import { aspectClass, canRetry, jobCounts, type ImageJob, type JobItem } from "./image-job";

const timeOf = (at: number) => new Intl.DateTimeFormat(formatLocale(), { dateStyle: "short", timeStyle: "short" }).format(at);

export function ImagesView({
  sessionId,
  viewId,
  job,
  agentName,
  projectName,
  onSave,
}: {
  sessionId: string;
  viewId: string;
  job: ImageJob;
  agentName: string;
  projectName: string;
  onSave: (item: number) => void;
}) {
  const { t } = useLingui();
  const [busy, setBusy] = useState(false);
  const [selected, setSelected] = useState<number | null>(null);
  const chosen = selected !== null && job.items[selected]?.state === "done" && job.items[selected]?.file ? selected : null;
  const [error, setError] = useState<string | null>(null);
  const counts = jobCounts(job);
  const { made, total, missing } = counts;
  const run = async (action: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (failure) {
      setError(commandErrorText(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="flex flex-col gap-3 p-4" data-images-view={viewId} data-job-state={job.state}>
      <p className="text-sm text-muted">{job.prompt}</p>
      <div className="flex flex-wrap items-center gap-2 text-xs text-muted">
        <span>{[job.providerName, job.model].filter(Boolean).join(" · ")}</span>
        <span className="flex-1" />
        {job.state === "running" && (
          <>
            <span data-job-progress>{t`${made} of ${total} ready`}</span>
            <Button size="small" type="outlined" disabled={busy} onClick={() => void run(() => SessionCommands.cancelImages(sessionId, viewId))}>
              {t`Cancel`}
            </Button>
          </>
        )}
        {canRetry(job) && (
          <Button size="small" disabled={busy} onClick={() => void run(() => SessionCommands.retryImages(sessionId, viewId))}>
            {t`Retry the ${missing} missing`}
          </Button>
        )}
        <Button size="small" type="outlined" disabled={chosen === null} onClick={() => chosen !== null && onSave(chosen)}>
          {t`Save to project`}
        </Button>
      </div>
      <JobBanner job={job} made={made} total={total} saved={counts.saved} agentName={agentName} projectName={projectName} />
      {error && <Notice tone="bad" title={error} />}
      <div className="grid grid-cols-2 gap-2">
        {job.items.map((item, index) => (
          <ImageCell key={index} item={item} shape={job.shape} selected={index === chosen} onSelect={() => setSelected(index)} />
        ))}
      </div>
    </div>
  );
}

function ImageCell({ item, shape, selected, onSelect }: { item: JobItem; shape: string; selected: boolean; onSelect: () => void }) {
  const { t } = useLingui();
  const words: Record<string, string> = {
    working: t`Generating…`,
    waiting: t`Waiting`,
    failed: t`Not made`,
    cancelled: t`Cancelled`,
    interrupted: t`Interrupted`,
  };
  return (
    <div className={cn("relative flex items-center justify-center overflow-hidden rounded-md border border-border bg-sunk", aspectClass(shape))} data-item-state={item.state}>
      {item.state === "done" && item.url ? (
        <button type="button" aria-pressed={selected} data-image-choice="" onClick={onSelect} className={cn("h-full w-full", selected && "outline-2 -outline-offset-2 outline-accent")}>
          <img src={item.url} alt="" className="h-full w-full object-cover" />
        </button>
      ) : (
        <span className="flex items-center gap-1.5 text-xs text-muted">
          {item.state === "working" && <Loader2 size={12} className="animate-spin" aria-hidden />}
          {words[item.state] ?? item.state}
        </span>
      )}
      {item.savedAssetId && (
        <span className="absolute top-1.5 left-1.5">
          <Badge tone="ok">{t`Saved`}</Badge>
        </span>
      )}
    </div>
  );
}

function JobBanner({ job, made, total, saved, agentName, projectName }: { job: ImageJob; made: number; total: number; saved: number; agentName: string; projectName: string }) {
  const { t } = useLingui();
  const madeLine = t`${made} of ${total} images were made and stay here.`;
  if (job.state === "cancelled") {
    const at = job.endedAt ? timeOf(job.endedAt) : "";
    return (
      <Notice tone="neutral" title={t`Cancelled at ${at}`}>
        {madeLine} {t`${agentName} was told.`} {saved === 0 && t`Nothing was saved to ${projectName}.`}
      </Notice>
    );
  }
  if (job.state === "interrupted") {
    const working = job.items.filter((item) => item.state !== "done").length;
    return (
      <Notice tone="warn" title={plural(working, { one: "Pellora quit while # image was generating. They aren’t retried automatically.", other: "Pellora quit while # images were generating. They aren’t retried automatically." })}>
        {madeLine}
      </Notice>
    );
  }
  if (job.state !== "failed" || !job.failure) return null;
  const provider = job.providerName;
  const until = job.failure.resetAt ? timeOf(job.failure.resetAt) : null;
  const titles: Record<string, string> = {
    key_rejected: t`Key rejected`,
    signed_out: t`Codex signed out`,
    limit_reached: until ? t`${provider}’s limit is used up until ${until}` : t`${provider}’s limit is used up`,
    unreachable: t`Provider unreachable`,
    declined: t`Prompt declined`,
    no_provider: t`No provider for image generation`,
  };
  return (
    <Notice tone="bad" title={titles[job.failure.kind] ?? t`Image generation failed`}>
      {job.failure.message} {job.failure.kind === "no_provider" && t`Choose one in Account & settings → AI providers.`} {madeLine}
    </Notice>
  );
}
