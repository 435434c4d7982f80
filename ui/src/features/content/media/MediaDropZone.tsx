// Adds files to a post: only as many as the post has room for are read,
// checked, fingerprinted and registered as media, one after another; their
// place on this computer is remembered. Files dropped anywhere on the desktop
// window count, in a browser those dropped on the zone itself.
import { useEffect, useRef, useState, type DragEvent } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Notice, cn } from "../../../kit";
import { bridge, isDesktopApp } from "../../../api/ipc";
import { useRequestContext } from "../../../app/RequestContext";
import { checkMediaFile, MEDIA_ACCEPT } from "../../media/file-checks";
import { chooseOriginalFile, readLocalFile } from "../../media/local-files";
import { useStillShown } from "../../../app/native-dialog";
import { rememberOriginal, type MediaRecord } from "../../media/originals";
import { holdFile } from "../../media/publication-uploads";
import { mediaErrorText } from "../error-texts";
import { readDroppedPaths, skippedText, takeWithinRoom } from "./media-intake";

interface Prepared {
  registration: { id: string; originalName: string; mimeType: string; size: number; sha256: string };
  file: File;
  path: string | null;
}

export function MediaDropZone({
  projectId,
  disabled,
  room,
  most,
  onAttach,
  onChooseFromAssets,
}: {
  projectId: string;
  disabled: boolean;
  room: number;
  most: number;
  onAttach: (mediaId: string) => void;
  onChooseFromAssets?: () => void;
}) {
  const { t } = useLingui();
  const { request, session } = useRequestContext();
  const [busy, setBusy] = useState(false);
  const [over, setOver] = useState(false);
  const [message, setMessage] = useState("");
  const [warning, setWarning] = useState("");
  const [waiting, setWaiting] = useState<Prepared[]>([]);
  const input = useRef<HTMLInputElement>(null);
  const busyRef = useRef(false);
  const zoneShown = useStillShown();
  const latest = useRef({ disabled, room, most });
  latest.current = { disabled, room, most };

  // Registers one after another; failed ones wait for "Try again" with the same identity.
  const register = async (prepared: Prepared[], texts: string[]) => {
    const failed: Prepared[] = [];
    let forgotten = 0;
    for (const item of prepared) {
      try {
        const medium = await request<MediaRecord>(`/projects/${encodeURIComponent(projectId)}/media`, { method: "POST", body: JSON.stringify(item.registration) });
        if (item.path) await rememberOriginal(session.user.id, projectId, medium.id, item.path).catch(() => (forgotten += 1));
        holdFile(session.user.id, medium.id, item.file);
        onAttach(medium.id);
      } catch (failure) {
        texts.push(`${item.registration.originalName}: ${mediaErrorText(failure)}`);
        failed.push(item);
      }
    }
    const again = failed.length === 0 ? "" : failed.length === 1 ? t`Trying again won’t add it twice.` : t`Trying again won’t add them twice.`;
    setWaiting(failed);
    setMessage([...texts, again].filter(Boolean).join(" "));
    setWarning(
      forgotten === 0
        ? ""
        : forgotten === 1
          ? t`Pellora couldn’t remember where that file is on this computer, so it may ask for it again later.`
          : t`Pellora couldn’t remember where those files are on this computer, so it may ask for them again later.`,
    );
  };

  const run = async (work: () => Promise<void>) => {
    if (busyRef.current || latest.current.disabled) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await work();
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  // Files already within the room, checked and registered.
  const addTaken = async (files: { file: File; path: string | null }[], texts: string[]) => {
    const prepared: Prepared[] = [];
    for (const { file, path } of files) {
      try {
        const checked = await checkMediaFile(file);
        prepared.push({ registration: { id: crypto.randomUUID(), originalName: file.name, mimeType: checked.mimeType, size: file.size, sha256: checked.sha256 }, file: checked.file, path });
      } catch (failure) {
        texts.push(`${file.name}: ${mediaErrorText(failure)}`);
      }
    }
    await register(prepared, texts);
  };

  const addFiles = (files: { file: File; path: string | null }[]) =>
    run(async () => {
      const { taken, skipped } = takeWithinRoom(files, latest.current.room);
      const texts = skipped > 0 ? [skippedText(skipped, latest.current.most)] : [];
      await addTaken(taken, texts);
    });

  const addPaths = (paths: string[]) =>
    run(async () => {
      const read = await readDroppedPaths(paths, latest.current.room, (path) => readLocalFile(path), mediaErrorText);
      const texts = [...(read.skipped > 0 ? [skippedText(read.skipped, latest.current.most)] : []), ...read.failures];
      await addTaken(read.files, texts);
    });

  // In the desktop app a drop anywhere on the window reaches the zone.
  const addPathsRef = useRef(addPaths);
  addPathsRef.current = addPaths;
  useEffect(() => {
    const ipc = bridge();
    if (!ipc) return;
    const stops = [
      ipc.listen("window://drag-enter", () => !latest.current.disabled && setOver(true)),
      ipc.listen("window://drag-over", () => !latest.current.disabled && setOver(true)),
      ipc.listen("window://drag-leave", () => setOver(false)),
      ipc.listen("window://drag-drop", (message) => {
        setOver(false);
        const paths = (message.payload as { paths?: unknown })?.paths;
        if (Array.isArray(paths)) void addPathsRef.current(paths.filter((p): p is string => typeof p === "string"));
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);

  const full = room <= 0;
  const accepts = !disabled && !full;
  const browserDrag = (event: DragEvent, entering: boolean) => {
    if (isDesktopApp()) return;
    event.preventDefault();
    setOver(entering && accepts);
  };
  const choose = async () => {
    if (!isDesktopApp()) return input.current?.click();
    try {
      const chosen = await chooseOriginalFile(zoneShown);
      if (chosen) await addFiles([chosen]);
    } catch (failure) {
      setMessage(mediaErrorText(failure));
    }
  };
  const text = full
    ? most === 1
      ? t`This post holds one video. Remove it to use another.`
      : t`This post has 10 files, the most it can hold.`
    : busy
      ? t`Adding the file…`
      : t`Drop an image or video here`;

  return (
    <div className="flex flex-col gap-2">
      <div
        data-testid="media-drop-zone"
        aria-busy={busy}
        className={cn("flex flex-col items-center gap-2 rounded-lg border-2 border-dashed border-border p-4 text-center text-sm", over && "border-accent bg-hover")}
        onDragEnter={(event) => browserDrag(event, true)}
        onDragOver={(event) => browserDrag(event, true)}
        onDragLeave={(event) => browserDrag(event, false)}
        onDrop={(event) => {
          if (isDesktopApp()) return;
          event.preventDefault();
          setOver(false);
          if (!accepts) return;
          void addFiles(Array.from(event.dataTransfer.files, (file) => ({ file, path: null })));
        }}
      >
        <span>{text}</span>
        <div className="flex gap-2">
          <Button size="small" type="outlined" loading={busy} disabled={disabled || full} onClick={() => void choose()}>
            <Trans>Choose a file</Trans>
          </Button>
          {onChooseFromAssets && (
            <Button size="small" type="outlined" disabled={disabled || full} onClick={onChooseFromAssets}>
              <Trans>Choose from Assets</Trans>
            </Button>
          )}
        </div>
        <span className="text-xs text-muted">{t`JPEG, PNG or WebP photos, or MP4 or WebM video, up to 64 MB.`}</span>
        <input
          ref={input}
          type="file"
          multiple
          accept={MEDIA_ACCEPT}
          hidden
          onChange={(event) => {
            const files = Array.from(event.target.files ?? [], (file) => ({ file, path: null }));
            event.target.value = "";
            void addFiles(files);
          }}
        />
      </div>
      {message && (
        <Notice
          tone="bad"
          action={
            waiting.length > 0 ? (
              <Button size="small" type="outlined" disabled={busy} onClick={() => void run(() => register(waiting, []))}>
                <Trans>Try again</Trans>
              </Button>
            ) : undefined
          }
        >
          {message}
        </Notice>
      )}
      {warning && <Notice tone="info">{warning}</Notice>}
    </div>
  );
}
