// One attached medium in a post's media list: its name, its format, whether
// it is in Assets, when it uploads, and a warning when a chosen channel can't
// take its type.
import { useEffect, useState } from "react";
import { useLingui } from "@lingui/react/macro";
import { Notice } from "../../../kit";
import { useRequestContext } from "../../../app/RequestContext";
import { mediaConversionWarning, mediaFormatSummary } from "../../media/media-format";
import type { MediaRecord } from "../../media/originals";
import { usePublicationUpload } from "../../media/publication-uploads";
import { publicationUploadLabel } from "../../media/upload-labels";
import { mediaErrorText } from "../error-texts";

export function AttachedMediaRow({ mediaId, channels = [] }: { mediaId: string; channels?: readonly string[] }) {
  const { t } = useLingui();
  const { request, paused, session } = useRequestContext();
  const upload = usePublicationUpload(session.user.id, mediaId);
  const uploaded = upload?.state === "done";
  const [medium, setMedium] = useState<(MediaRecord & { originalName?: string }) | null>(null);
  const [error, setError] = useState("");
  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    request<MediaRecord & { originalName?: string }>(`/media/${encodeURIComponent(mediaId)}`, { signal: controller.signal }).then(
      (answer) => {
        setMedium(answer);
        setError("");
      },
      (failure) => !controller.signal.aborted && setError(mediaErrorText(failure)),
    );
    return () => controller.abort();
  }, [mediaId, paused, request, uploaded]);

  const warning = medium ? mediaConversionWarning(medium.mimeType, channels) : "";
  const summary = medium ? [mediaFormatSummary(medium.mimeType, medium.size), medium.inLibrary ? t`In Assets` : null, publicationUploadLabel(medium.state, upload, "draft")].filter(Boolean).join(" · ") : "";
  return (
    <div className="flex min-w-0 flex-col gap-1">
      <span className="truncate font-medium">{medium?.originalName ?? t`Loading…`}</span>
      <span className="text-xs text-muted">{error || upload?.message || summary}</span>
      {warning && <Notice tone="warn">{`${warning} ${t`Pellora doesn’t convert files yet.`}`}</Notice>}
    </div>
  );
}
