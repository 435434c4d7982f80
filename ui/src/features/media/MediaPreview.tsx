// A medium shown from the backend's copy or from its original on this
// computer, with the ways to find that original again.
import { useCallback, useEffect, useRef, useState, type ChangeEvent } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Alert, Button, Notice, Skeleton } from "../../kit";
import { useRequestContext } from "../../app/RequestContext";
import { isDesktopApp } from "../../api/ipc";
import { clockTime } from "../../i18n/formats";
import { mediaErrorText } from "../content/error-texts";
import { checkSameMedia, DifferentFileError, MEDIA_ACCEPT } from "./file-checks";
import { chooseOriginalFile } from "./local-files";
import { useStillShown } from "../../app/native-dialog";
import { mediaFormatSummary } from "./media-format";
import { findSavedOriginal, rememberOriginal, savedOriginalPath, type MediaRecord, type OriginalIssue } from "./originals";
import { uploadStateLabel } from "./upload-labels";

type Source = "computer" | "backend";
interface Shown {
  url: string;
  type: string;
  source: Source;
}

export interface MediaPreviewProps {
  mediaId: string;
  description?: string;
  onAddToAssets?: (medium: MediaRecord) => void;
  projectArchived?: boolean;
  form?: "details" | "compact";
}

export function MediaPreview({ mediaId, description, onAddToAssets, projectArchived = false, form = "details" }: MediaPreviewProps) {
  const { t } = useLingui();
  const { request, paused, refresh, session } = useRequestContext();
  const userId = session.user.id;
  const desktop = isDesktopApp();
  const [medium, setMedium] = useState<MediaRecord | null>(null);
  const [shown, setShown] = useState<Shown | null>(null);
  const [notice, setNotice] = useState("");
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState(false);
  const [again, setAgain] = useState(0);
  const loads = useRef(0);
  const previewShown = useStillShown();

  // The shown file's address is released when another replaces it and when the preview goes.
  const shownUrl = useRef<string | null>(null);
  const replaceShown = useCallback((next: Shown | null) => {
    if (shownUrl.current) URL.revokeObjectURL(shownUrl.current);
    shownUrl.current = next?.url ?? null;
    setShown(next);
  }, []);
  const show = useCallback(
    (file: Blob, source: Source) => replaceShown({ url: URL.createObjectURL(file), type: file.type, source }),
    [replaceShown],
  );
  useEffect(() => () => replaceShown(null), [replaceShown]);

  useEffect(() => {
    if (paused) return;
    const mine = ++loads.current;
    const controller = new AbortController();
    const current = () => mine === loads.current && !controller.signal.aborted;
    setMedium(null);
    replaceShown(null);
    setNotice("");
    setError("");
    setLoading(true);
    (async () => {
      const read = await request<MediaRecord>(`/media/${encodeURIComponent(mediaId)}`, { signal: controller.signal });
      if (!current()) return;
      setMedium(read);
      if (read.state === "accessible") {
        const file = await request<Blob>(`/media/${encodeURIComponent(mediaId)}/file`, { signal: controller.signal, responseType: "blob" });
        if (current()) show(file, "backend");
      } else if (desktop) {
        const found = await findSavedOriginal(userId, read);
        if (current() && found.file) show(found.file, "computer");
      }
    })().then(
      () => current() && setLoading(false),
      (failure) => {
        if (!current()) return;
        setLoading(false);
        setError(mediaErrorText(failure));
      },
    );
    return () => controller.abort();
  }, [mediaId, paused, refresh, again, request, desktop, userId, show, replaceShown]);

  const issueText = (issue: OriginalIssue) =>
    issue === "changed"
      ? t`The saved path now points to different bytes. Locate the original file; the media identity remains unchanged.`
      : issue === "not_saved"
        ? t`No local original is saved for this account and device. Locate the original file to preview it.`
        : t`The saved file is missing or desktop permission needs renewal. Locate the original file to recover it.`;

  const showOriginal = async () => {
    if (!medium || busy || loading || paused) return;
    setBusy(true);
    const found = await findSavedOriginal(userId, medium);
    setBusy(false);
    if (found.file) {
      show(found.file, "computer");
      setNotice("");
    } else setNotice(issueText(found.issue));
  };

  const useChosen = async (file: File, path: string | null) => {
    if (!medium) return;
    const mine = loads.current;
    try {
      const checked = await checkSameMedia(file, medium);
      if (mine !== loads.current) return;
      if (path) await rememberOriginal(userId, medium.projectId, medium.id, path);
      show(checked.file, "computer");
      setNotice("");
      setError("");
    } catch (failure) {
      if (mine === loads.current) setError(failure instanceof DifferentFileError ? failure.message : mediaErrorText(failure));
    }
  };

  const findOriginal = async () => {
    if (!medium) return;
    try {
      const start = await savedOriginalPath(userId, medium.projectId, medium.id).catch(() => undefined);
      const chosen = await chooseOriginalFile(previewShown, start);
      if (chosen) await useChosen(chosen.file, chosen.path);
    } catch (failure) {
      setError(mediaErrorText(failure));
    }
  };

  const onBrowserFile = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = "";
    if (file) void useChosen(file, null);
  };

  const name = medium?.originalName ?? "";
  const label = description || name;
  const picture = shown ? (
    shown.type.startsWith("video/") ? (
      <video
        src={shown.url}
        controls
        preload="metadata"
        aria-label={label}
        className="max-h-[320px] w-full rounded-md bg-black object-contain"
        onError={() => setError(t`This video can’t play here. Choose the original again, or use an MP4 or WebM file.`)}
      />
    ) : (
      <img
        src={shown.url}
        alt={label}
        className="max-h-[320px] w-full rounded-md object-contain"
        onError={() => setError(t`This image can’t be shown. Choose the original file again, or add a new copy.`)}
      />
    )
  ) : null;
  const addButton =
    medium && !medium.inLibrary && onAddToAssets ? (
      <Button type="outlined" size="small" disabled={paused || projectArchived} onClick={() => onAddToAssets(medium)} className="self-start">
        <Trans>Add to Assets…</Trans>
      </Button>
    ) : null;
  const errorNotice = error ? (
    <Alert variant="error" action={<Button size="small" type="outlined" onClick={() => setAgain((n) => n + 1)}><Trans>Try again</Trans></Button>}>
      {error}
    </Alert>
  ) : null;
  const summary = medium ? mediaFormatSummary(medium.mimeType, medium.size) : "";
  const state = medium ? uploadStateLabel(medium.state) : "";

  if (form === "compact") {
    return (
      <section aria-label={t`Media preview`} aria-busy={loading} className="flex flex-col gap-2">
        {loading ? <Skeleton className="h-40 w-full" /> : picture}
        {medium && <p className="m-0 text-sm text-muted">{[name, summary, state].join(" · ")}</p>}
        {medium && medium.state !== "accessible" && !shown && medium.failure && <p className="m-0 text-sm text-bad">{medium.failure}</p>}
        {description ? <p className="m-0 text-sm">{t`Description: ${description}`}</p> : null}
        {addButton}
        {errorNotice}
      </section>
    );
  }

  const inAssets = medium?.inLibrary ? (medium.libraryArchived ? t` · In Assets · archived` : t` · In Assets`) : "";
  const retryAt = medium?.retryAfter ? clockTime(medium.retryAfter) : "";
  return (
    <section aria-label={t`Project media preview`} className="flex flex-col gap-3">
      {loading && !medium ? (
        <Skeleton className="h-40 w-full" />
      ) : (
        medium && (
          <>
            <div className="flex flex-col gap-0.5">
              <strong className="[overflow-wrap:anywhere]">{name}</strong>
              <span className="text-sm text-muted" data-testid="media-preview-line">
                {summary}
                {inAssets} · {state}
              </span>
            </div>
            {medium.state !== "accessible" && (
              <Notice tone={medium.state === "failed" ? "bad" : "neutral"}>
                {medium.failure ?? t`Not uploaded yet. It uploads when a post using it is saved, or at Publish.`}
                {retryAt && ` ${t`You can try again after ${retryAt}.`}`}
              </Notice>
            )}
          </>
        )
      )}
      {notice && (
        <Notice tone="warn" role="status">
          {notice}
        </Notice>
      )}
      {!loading && !shown && medium && (
        <div className="flex flex-wrap gap-2">
          {desktop ? (
            <>
              <Button size="small" type="outlined" disabled={busy || paused} onClick={() => void showOriginal()}>
                <Trans>Show the original from this computer</Trans>
              </Button>
              <Button size="small" type="outlined" disabled={busy || paused} onClick={() => void findOriginal()}>
                <Trans>Find the original file</Trans>
              </Button>
            </>
          ) : (
            <label className="flex flex-col gap-1 text-sm">
              <Trans>Choose the original file</Trans>
              <input type="file" accept={MEDIA_ACCEPT} onChange={onBrowserFile} />
            </label>
          )}
        </div>
      )}
      {addButton}
      {errorNotice}
      {picture}
      {description !== undefined && <p className="m-0 text-sm">{description ? t`Description: ${description}` : t`Description: None`}</p>}
      {!loading && (
        <Button size="small" type="text" className="self-start" onClick={() => setAgain((n) => n + 1)}>
          <Trans>Check again</Trans>
        </Button>
      )}
      {medium && (
        <details className="text-sm">
          <summary className="cursor-pointer text-muted">
            <Trans>Details</Trans>
          </summary>
          <dl className="mt-2 grid grid-cols-[auto_1fr] gap-x-3 gap-y-1">
            <dt className="text-muted">
              <Trans>Format</Trans>
            </dt>
            <dd className="m-0">{medium.mimeType}</dd>
            <dt className="text-muted">
              <Trans>Fingerprint (SHA-256)</Trans>
            </dt>
            <dd className="m-0 font-mono text-xs [overflow-wrap:anywhere]">{medium.sha256}</dd>
            {shown && (
              <>
                <dt className="text-muted">
                  <Trans>Shown from</Trans>
                </dt>
                <dd className="m-0">{shown.source === "computer" ? t`This computer` : t`Your private Pellora storage`}</dd>
              </>
            )}
          </dl>
        </details>
      )}
    </section>
  );
}
