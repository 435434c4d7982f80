// The media of one copy of a post, in posting order: attach more through the
// drop zone, describe each for screen readers, reorder and remove.
import { Trans, useLingui } from "@lingui/react/macro";
import { ArrowDown, ArrowUp } from "lucide-react";
import { t as translate } from "@lingui/core/macro";
import { Button, Input } from "../../../kit";
import { useProjectPanels } from "../../projects/panel-context";
import { openAssetPicker } from "../../assets/AssetPicker";
import { AttachmentPreviewSheet } from "../../media/AttachmentPreviewSheet";
import { AttachedMediaRow } from "./AttachedMediaRow";
import { MediaDropZone } from "./MediaDropZone";
import type { MediaRef } from "../content-records";

const DESCRIPTION_KEPT = 1000;

export function MediaList({
  panelId,
  projectId,
  media,
  onChange,
  disabled,
  platforms = [],
  max = 10,
}: {
  panelId: string;
  projectId: string;
  platforms?: readonly string[];
  media: readonly MediaRef[];
  onChange: (next: (held: MediaRef[]) => MediaRef[]) => void;
  disabled: boolean;
  max?: number;
}) {
  const { t } = useLingui();
  const panels = useProjectPanels();
  const count = media.length;
  const attach = (mediaId: string) => onChange((held) => (held.some((m) => m.mediaId === mediaId) || held.length >= max ? held : [...held, { mediaId, altText: "" }]));
  const swap = (index: number, other: number) =>
    onChange((held) => {
      const next = [...held];
      [next[index], next[other]] = [next[other]!, next[index]!];
      return next;
    });
  return (
    <section id="content-media" tabIndex={-1} aria-label={t`Post media`} className="flex flex-col gap-3">
      <h3 className="m-0 text-sm font-semibold">{t`Media · ${count}/${max}`}</h3>
      <MediaDropZone
        projectId={projectId}
        disabled={disabled}
        room={max - count}
        most={max}
        onAttach={attach}
        onChooseFromAssets={() => openAssetPicker(panels.openPanel, { projectId, selected: media.map((m) => m.mediaId), most: max, onChoose: (asset) => attach(asset.id) }, panelId)}
      />
      {count === 0 ? (
        <p className="m-0 text-sm text-muted">{t`No media yet. A text-only post is fine.`}</p>
      ) : (
        <>
          <ol aria-label={t`Media in posting order`} className="m-0 flex list-none flex-col gap-2 p-0">
            {media.map((medium, index) => {
              const number = index + 1;
              return (
                <li key={medium.mediaId} className="flex flex-col gap-2 rounded-lg border border-border p-3">
                  <div className="flex items-start gap-2">
                    <span className="font-mono text-xs text-muted">{number}</span>
                    <AttachedMediaRow mediaId={medium.mediaId} channels={platforms} />
                  </div>
                  <Input
                    size="small"
                    label={t`Description for screen readers (optional)`}
                    value={medium.altText ?? ""}
                    maxLength={2000}
                    disabled={disabled}
                    onChange={(event) => {
                      const altText = [...event.target.value].slice(0, DESCRIPTION_KEPT).join("");
                      onChange((held) => held.map((m, i) => (i === index ? { ...m, altText } : m)));
                    }}
                  />
                  <div className="flex gap-2">
                    <Button size="small" type="text" icon={<ArrowUp size={14} aria-hidden />} disabled={disabled || index === 0} onClick={() => swap(index, index - 1)}>
                      <Trans>Move up</Trans>
                    </Button>
                    <Button size="small" type="text" icon={<ArrowDown size={14} aria-hidden />} disabled={disabled || index === count - 1} onClick={() => swap(index, index + 1)}>
                      <Trans>Move down</Trans>
                    </Button>
                    <Button
                      size="small"
                      type="text"
                      aria-label={t`Preview media ${number}`}
                      onClick={() =>
                        panels.openPanel(
                          () => translate`Media preview`,
                          (id) => <AttachmentPreviewSheet panelId={id} mediaId={medium.mediaId} description={medium.altText} />,
                          panelId,
                          460,
                        )
                      }
                    >
                      <Trans>Preview</Trans>
                    </Button>
                    <span className="flex-1" />
                    <Button size="small" type="text" danger disabled={disabled} onClick={() => onChange((held) => held.filter((_, i) => i !== index))}>
                      <Trans>Remove</Trans>
                    </Button>
                  </div>
                </li>
              );
            })}
          </ol>
          <p className="m-0 text-xs text-muted">{t`Removing a file here doesn’t delete it from Assets or this computer.`}</p>
        </>
      )}
    </section>
  );
}
