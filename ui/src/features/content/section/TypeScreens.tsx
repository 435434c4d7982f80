// The type chooser a new post starts with (from a file or not), the type
// bar that shows the chosen type or why it can no longer change, and the
// note of a type read from older posts' media.
import { useEffect, useState, type ReactNode } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { FileText, Film, Smartphone } from "lucide-react";
import { t as translate } from "@lingui/core/macro";
import { Button, Notice, RadioCards, type RadioCardOption } from "../../../kit";
import { PlatformTile } from "../../../kit/brand/BrandMark";
import { useRequestContext } from "../../../app/RequestContext";
import { useProjectPanels } from "../../projects/panel-context";
import { openAssetPicker } from "../../assets/AssetPicker";
import type { MediaRecord } from "../../media/originals";
import { platformDisplayName } from "../../media/platforms";
import { heldFile } from "../../media/publication-uploads";
import {
  CONTENT_TYPES,
  copyFacts,
  fitChannels,
  lengthText,
  orientation,
  suggestType,
  typeBlocks,
  typeLockState,
  type ContentType,
  type CopyFacts,
  type Lane,
  type MediaFacts,
  type TypeLock,
} from "../composer/composer-rules";
import { andList, blockText, suggestionText } from "../composer/composer-texts";
import { mediaErrorText } from "../error-texts";
import { readFacts } from "../media/useMediaFacts";
import { typeDescription, typeName } from "./type-names";

const MARKS = { post: FileText, short_video: Smartphone, video: Film } as const;

export function TypeMark({ type }: { type: ContentType }) {
  const Icon = MARKS[type];
  return <Icon size={16} aria-hidden />;
}

// One row of a "Post type" radio group: the type's mark and name, and below them `note`.
// The note is part of the label, so a click on it chooses the type like a click on the name.
export const typeOption = (type: ContentType, note: ReactNode, disabled: boolean): RadioCardOption<ContentType> => ({
  value: type,
  disabled,
  label: (
    <span className="flex flex-col gap-1 [&>:empty]:hidden">
      <span className="flex items-center gap-2">
        <TypeMark type={type} />
        {typeName(type)}
      </span>
      {note}
    </span>
  ),
});

// Sample media for the chooser's channel lines: none, one short video, one regular video.
const SAMPLE_FACTS: Record<ContentType, CopyFacts> = {
  post: copyFacts([]),
  short_video: copyFacts([{ kind: "video", width: 1080, height: 1920, durationMs: 30_000 }]),
  video: copyFacts([{ kind: "video", width: 1920, height: 1080, durationMs: 600_000 }]),
};

function ChooserLanes({ type, lanes }: { type: ContentType; lanes: readonly Lane[] }) {
  const { t } = useLingui();
  const fit = fitChannels({ type, shared: SAMPLE_FACTS[type], unlocked: true });
  const ticked = lanes.filter((lane) => fit[lane].tick);
  const photo = andList(lanes.filter((lane) => fit[lane].state === "disabled" && fit[lane].fixes[0] === "addPhoto").map(platformDisplayName));
  const untickedLanes = lanes.filter((lane) => fit[lane].state === "note" && !fit[lane].tick);
  const tick = andList(untickedLanes.map(platformDisplayName));
  if (ticked.length === 0 && !photo && !tick) return null;
  return (
    <span className="flex flex-wrap items-center gap-1 text-xs text-muted">
      <Trans>Goes to</Trans>
      {ticked.map((lane) => (
        <PlatformTile key={lane} platform={lane} title={platformDisplayName(lane)} />
      ))}
      {photo && <span>{t`· ${photo} too, once it has a photo`}</span>}
      {tick && <span>{untickedLanes.length === 1 ? t`· ${tick} if you tick it` : t`· ${tick} if you tick them`}</span>}
    </span>
  );
}

// What a chosen file is, in words.
function describeFile(name: string, facts: MediaFacts): string {
  if (facts.kind === "image") return translate`${name} is a photo`;
  const shape = orientation(facts);
  const words = [shape === "vertical" ? translate`vertical` : shape === "square" ? translate`square` : shape === "landscape" ? translate`landscape` : null, lengthText(facts.durationMs)].filter(Boolean);
  if (words.length === 0) return translate`${name} is a video`;
  const described = words.join(", ");
  return translate`${name} is ${described}`;
}

interface StartFile {
  assetId: string;
  name: string;
  facts: MediaFacts;
}

export function TypeChooser({
  panelId,
  projectId,
  lanes,
  onPick,
  onCancel,
}: {
  panelId: string;
  projectId: string;
  lanes: readonly Lane[];
  onPick: (type: ContentType, assetId?: string) => void;
  onCancel: () => void;
}) {
  const { t } = useLingui();
  const { request, paused, session } = useRequestContext();
  const panels = useProjectPanels();
  const [file, setFile] = useState<StartFile | null>(null);
  const [reading, setReading] = useState(false);
  const [selected, setSelected] = useState<ContentType | undefined>();
  const [error, setError] = useState("");
  const blocks = file ? typeBlocks([file.facts]) : null;
  const suggestion = file ? suggestType(file.facts) : null;

  const chooseFile = () =>
    openAssetPicker(
      panels.openPanel,
      {
        projectId,
        selected: file ? [file.assetId] : [],
        most: 1,
        onChoose: (asset) => {
          setReading(true);
          setError("");
          request<MediaRecord>(`/media/${encodeURIComponent(asset.id)}`)
            .then((record) => readFacts(record, heldFile(session.user.id, asset.id), new AbortController().signal))
            .then(
              (facts) => {
                const suggested = suggestType(facts);
                setFile({ assetId: asset.id, name: asset.name, facts });
                setSelected(suggested?.type);
              },
              (failure) => setError(mediaErrorText(failure)),
            )
            .finally(() => setReading(false));
        },
      },
      panelId,
    );

  return (
    <div className="flex flex-col gap-4">
      <h3 className="m-0 text-base font-semibold">
        <Trans>What are you posting?</Trans>
      </h3>
      <RadioCards<ContentType>
        aria-label={t`Post type`}
        value={selected}
        onChange={(type) => (file ? setSelected(type) : onPick(type))}
        options={CONTENT_TYPES.map((type) => {
          const block = blocks?.[type] ?? null;
          return typeOption(
            type,
            <span className="flex flex-col gap-1">
              <span className="text-sm text-muted">{block ? blockText(block, "chooser") : typeDescription(type)}</span>
              {!block && <ChooserLanes type={type} lanes={lanes} />}
            </span>,
            block !== null,
          );
        })}
      />
      {file &&
        (suggestion ? (
          <Notice tone="info">{`${describeFile(file.name, file.facts)}. ${suggestionText(suggestion.why)} ${t`A file decides which types are possible; you decide which one it is.`}`}</Notice>
        ) : (
          <Notice tone="warn">{t`This file is not a photo or a video.`}</Notice>
        ))}
      {error && <Notice tone="bad">{error}</Notice>}
      <div className="flex flex-wrap gap-2">
        <Button type="outlined" loading={reading} disabled={paused || reading} onClick={chooseFile}>
          {file ? <Trans>Choose another file</Trans> : <Trans>Start from a file…</Trans>}
        </Button>
        {file && selected && blocks?.[selected] === null && (
          <Button onClick={() => onPick(selected, file.assetId)}>
            {selected === "post" ? <Trans>Continue as post</Trans> : selected === "short_video" ? <Trans>Continue as short video</Trans> : <Trans>Continue as video</Trans>}
          </Button>
        )}
      </div>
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

export function TypeBar({ type, lock, publishedTo, onChange }: { type: ContentType; lock: TypeLock; publishedTo: readonly string[]; onChange?: () => void }) {
  const { t } = useLingui();
  const channels = andList([...new Set(publishedTo.map(platformDisplayName))]);
  const text =
    lock !== "locked"
      ? typeDescription(type)
      : publishedTo.length > 0
        ? t`Fixed: published to ${channels}. Duplicate the post to use another type.`
        : t`Fixed: this post was already sent to a channel. Duplicate the post to use another type.`;
  return (
    <div className="flex items-start gap-2 rounded-lg border border-border p-3" data-type-lock={lock}>
      <TypeMark type={type} />
      <div className="flex flex-1 flex-col">
        <span className="font-medium">{typeName(type)}</span>
        <span className="text-sm text-muted">{text}</span>
      </div>
      {onChange && (
        <Button size="small" type="outlined" disabled={lock !== "open"} loading={lock === "checking"} onClick={onChange}>
          <Trans>Change type</Trans>
        </Button>
      )}
    </div>
  );
}

// `withMedia`: the shared copy has media, from which the type was read.
export function InferredNote({ type, withMedia, onChange }: { type: ContentType; withMedia: boolean; onChange?: () => void }) {
  const { t } = useLingui();
  const name = typeName(type);
  return (
    <Notice
      tone="info"
      action={
        onChange ? (
          <Button size="small" type="outlined" onClick={onChange}>
            <Trans>Change type</Trans>
          </Button>
        ) : undefined
      }
    >
      {/* Not "created before types": the command line and agents save posts without one today. */}
      {withMedia ? t`No type was chosen for this post. We chose ${name} from its media.` : t`No type was chosen for this post. It has no photos or videos, so we chose ${name}.`}
    </Notice>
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
