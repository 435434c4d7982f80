// The "Save to project" sheet: the file fetched from the app when it opens
// (a page as its picture at the shown viewport), what to save it as, its
// title and caption. A save given up after its upload is deleted again.
import { useLingui } from "@lingui/react/macro";
import { useEffect, useMemo, useRef, useState } from "react";
import { useRequestContext } from "../../../app/RequestContext";
import { Button, Input, Notice, RadioCards, Spinner, Textarea } from "../../../kit";
import { PanelFooter, useProjectPanels } from "../../projects/panel-context";
import { dropAbandoned, fetchTarget, newProgress, saveErrorText, saveToProject, type FetchedFile, type SaveProgress, type SaveTarget } from "./save-to-project";
import { CAPTION_MOST, TITLE_MOST, chosenFile, defaultSaveAs, refusedExtension, titleFits, type SaveAs } from "./save-rules";

export interface SaveSheetProps {
  panelId: string;
  target: SaveTarget;
  projectName: string;
  onSaved?: (text: string) => void;
}

const EXPORT_SIZES = { mobile: "1080×1920", desktop: "2560×1600" } as const;

function firstTitle(target: SaveTarget): string {
  const { view } = target;
  const named = typeof view.title === "string" && view.title.trim() ? view.title : typeof view.name === "string" ? view.name : "";
  return [...named.trim()].slice(0, TITLE_MOST).join("");
}

export function SaveSheet({ panelId, target, projectName, onSaved }: SaveSheetProps) {
  const { t } = useLingui();
  const { request } = useRequestContext();
  const { close } = useProjectPanels();
  const page = target.view.kind === "page";
  // A file the project doesn't take is refused before it is read.
  const refused = page ? null : refusedExtension(chosenFile(target.view, target.item));
  const [fetched, setFetched] = useState<FetchedFile | null>(null);
  const [fetchError, setFetchError] = useState("");
  const [title, setTitle] = useState(() => firstTitle(target));
  const [caption, setCaption] = useState("");
  const [saveAs, setSaveAs] = useState<SaveAs>(defaultSaveAs(target.view.kind));
  const [tried, setTried] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const progress = useRef<SaveProgress | null>(null);

  useEffect(() => {
    if (refused) return;
    let live = true;
    fetchTarget(target).then(
      (file) => live && setFetched(file),
      (failure) => live && setFetchError(saveErrorText(failure)),
    );
    return () => {
      live = false;
    };
  }, [target, refused]);

  // A save given up after its asset was registered leaves no asset behind:
  // checked when the sheet goes, not whenever the request function changes.
  const requestRef = useRef(request);
  requestRef.current = request;
  useEffect(() => () => void dropAbandoned(requestRef.current, progress.current), []);

  const preview = useMemo(() => (fetched ? URL.createObjectURL(fetched.file) : ""), [fetched]);
  useEffect(() => () => URL.revokeObjectURL(preview), [preview]);

  const titleError = tried && !titleFits(title) ? t`Use a title of 1–120 characters.` : undefined;
  const save = async () => {
    setTried(true);
    if (!fetched || busy || !titleFits(title)) return;
    setBusy(true);
    setError("");
    progress.current ??= newProgress(fetched);
    try {
      setFetched(await saveToProject(request, target, fetched, { title, caption, saveAs }, progress.current));
      const saved = title.trim();
      onSaved?.(saveAs === "draft" ? t`Saved · “${saved}” is a draft in Content` : t`Saved · “${saved}” is in Assets`);
      close(panelId);
    } catch (failure) {
      setError(saveErrorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const options =
    page
      ? [
          { value: "asset" as const, label: t`An asset` },
          { value: "draft" as const, label: t`A draft in Content` },
        ]
      : [
          { value: "draft" as const, label: t`A draft in Content` },
          { value: "asset" as const, label: t`An asset only` },
        ];
  const extension = refused ?? "";
  return (
    <div className="flex flex-col gap-4 px-5 pb-5" data-save-sheet={target.view.id}>
      {refused ? (
        <Notice tone="warn" title={t`The project takes PNG, JPEG and WebP images and MP4 and WebM videos, not ${extension} files. Ask the agent for one of those and save that.`} />
      ) : fetchError ? (
        <Notice tone="bad" title={fetchError} />
      ) : !fetched ? (
        <p className="flex items-center gap-2 text-sm text-muted" data-save-fetching="">
          <Spinner /> {page ? t`Taking the page’s picture…` : t`Reading the file…`}
        </p>
      ) : (
        <figure className="flex flex-col items-center gap-1.5" data-save-preview={fetched.file.type}>
          {fetched.file.type.startsWith("video/") ? (
            <video src={preview} controls className="max-h-64 max-w-full rounded-md border border-border" />
          ) : (
            <img src={preview} alt="" className="max-h-64 max-w-full rounded-md border border-border object-contain" />
          )}
          <figcaption className="font-mono text-xs text-faint">
            {fetched.file.name}
            {page && ` · ${EXPORT_SIZES[target.viewport]}`}
          </figcaption>
        </figure>
      )}
      {!refused && (
        <>
          <RadioCards<SaveAs> aria-label={t`Save as`} options={options} value={saveAs} onChange={setSaveAs} />
          <Input id="save-title" label={t`Title`} value={title} maxLength={TITLE_MOST * 2} error={titleError} onChange={(event) => setTitle(event.target.value)} />
          {saveAs === "draft" && (
            <Textarea id="save-caption" label={t`Caption`} value={caption} maxLength={CAPTION_MOST} onChange={(event) => setCaption(event.target.value)} />
          )}
          {error && <Notice tone="bad" title={error} />}
        </>
      )}
      <PanelFooter
        panelId={panelId}
        onCancel={() => close(panelId)}
        cancelDisabled={busy}
        primary={
          !refused && (
            <Button disabled={!fetched || busy} loading={busy} onClick={() => void save()}>
              {t`Save to ${projectName}`}
            </Button>
          )
        }
      />
    </div>
  );
}
