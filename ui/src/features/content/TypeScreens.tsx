// The type chooser a new post starts with and the type bar that shows the
// chosen type, or why it can no longer change.
import { useEffect, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { FileText, Film, Smartphone } from "lucide-react";
import { Button, RadioCards } from "../../kit";
import { useRequestContext } from "../../app/RequestContext";
import { formatLocale } from "../../i18n/i18n";
import { CONTENT_TYPES, typeLockState, type ContentType, type TypeLock } from "./composer-rules";
import { typeDescription, typeName } from "./type-names";

const MARKS = { post: FileText, short_video: Smartphone, video: Film } as const;

export function TypeMark({ type }: { type: ContentType }) {
  const Icon = MARKS[type];
  return <Icon size={16} aria-hidden />;
}

export function TypeChooser({ onPick, onCancel }: { onPick: (type: ContentType) => void; onCancel: () => void }) {
  const { t } = useLingui();
  return (
    <div className="flex flex-col gap-4">
      <h3 className="m-0 text-base font-semibold">
        <Trans>What are you posting?</Trans>
      </h3>
      <RadioCards<ContentType>
        aria-label={t`Post type`}
        onChange={onPick}
        options={CONTENT_TYPES.map((type) => ({
          value: type,
          label: (
            <span className="flex items-center gap-2">
              <TypeMark type={type} />
              {typeName(type)}
            </span>
          ),
          extra: <span className="text-sm text-muted">{typeDescription(type)}</span>,
        }))}
      />
      <p className="m-0 text-xs text-muted">
        <Trans>The type sets what the post holds and which channels are ticked when you publish. You can change it until the post is first published.</Trans>
      </p>
      <div>
        <Button type="outlined" onClick={onCancel}>
          <Trans>Cancel</Trans>
        </Button>
      </div>
    </div>
  );
}

const PLATFORM_NAMES: Record<string, string> = { tiktok: "TikTok", youtube: "YouTube", facebook: "Facebook", threads: "Threads", x: "X", instagram: "Instagram" };

export function TypeBar({ type, lock, publishedTo }: { type: ContentType; lock: TypeLock; publishedTo: readonly string[] }) {
  const { t } = useLingui();
  const channels = new Intl.ListFormat(formatLocale(), { type: "conjunction" }).format([...new Set(publishedTo.map((p) => PLATFORM_NAMES[p] ?? p))]);
  const text =
    lock !== "locked"
      ? typeDescription(type)
      : publishedTo.length > 0
        ? t`Fixed: published to ${channels}. Duplicate the post to use another type.`
        : t`Fixed: this post was already sent to a channel. Duplicate the post to use another type.`;
  return (
    <div className="flex items-start gap-2 rounded-lg border border-border p-3" data-type-lock={lock}>
      <TypeMark type={type} />
      <div className="flex flex-col">
        <span className="font-medium">{typeName(type)}</span>
        <span className="text-sm text-muted">{text}</span>
      </div>
    </div>
  );
}

// A saved post's type is fixed once a history job exists; a failed read leaves it open.
export function useTypeLock(contentId: string | undefined, key: number, refused: boolean): TypeLock {
  const { request, paused } = useRequestContext();
  const [read, setRead] = useState<{ key: string; historyJobs?: number | null; failed: boolean }>({ key: "", failed: false });
  const readKey = `${contentId}|${key}`;
  useEffect(() => {
    if (!contentId || paused) return;
    const controller = new AbortController();
    request<{ publicationImpact?: { historyJobs?: unknown } }>(`/content/${encodeURIComponent(contentId)}/impact`, { signal: controller.signal }).then(
      (answer) => {
        const jobs = answer.publicationImpact?.historyJobs;
        setRead({ key: readKey, historyJobs: typeof jobs === "number" ? jobs : null, failed: false });
      },
      () => !controller.signal.aborted && setRead({ key: readKey, failed: true }),
    );
    return () => controller.abort();
  }, [contentId, readKey, paused, request]);
  const own = read.key === readKey;
  return typeLockState({ saved: Boolean(contentId), historyJobs: own ? read.historyJobs : undefined, failed: own && read.failed, refused });
}
