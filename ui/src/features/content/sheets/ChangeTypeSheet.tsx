// "Change type": another type for the post being edited, with what that
// changes in its fields and in the channels ticked for it when it is published.
import { useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { t as translate } from "@lingui/core/macro";
import { Button, RadioCards } from "../../../kit";
import { SheetFooter } from "../../../kit/sheets/StackSheet";
import { useProjectPanels } from "../../projects/panel-context";
import { platformDisplayName } from "../../media/platforms";
import { CONTENT_TYPES, typeBlocks, type Block, type ContentType } from "../composer/composer-rules";
import { andList, blockText } from "../composer/composer-texts";
import { edited } from "../composer/content-draft";
import { draftMediaIds, mediaFactsOf, postFit, tickedLanes } from "../composer/draft-fit";
import { useContentWorkspace } from "../section/ContentWorkspace";
import { typeOption } from "../section/TypeScreens";
import { typeName } from "../section/type-names";
import { useMediaFacts } from "../media/useMediaFacts";
import { useProjectDestinations } from "../useProjectDestinations";

type OpenPanel = ReturnType<typeof useProjectPanels>["openPanel"];

export function openChangeType(openPanel: OpenPanel, parentId: string) {
  openPanel(() => translate`Change type`, (id) => <ChangeTypeSheet panelId={id} />, parentId, 460);
}

function ChangeTypeSheet({ panelId }: { panelId: string }) {
  const { t } = useLingui();
  const { draft, setDraft } = useContentWorkspace();
  const panels = useProjectPanels();
  const { facts } = useMediaFacts(draft ? draftMediaIds(draft.variants) : []);
  const { lanes } = useProjectDestinations(draft?.projectId ?? null);
  const [chosen, setChosen] = useState<ContentType | undefined>(draft?.contentType);
  if (!draft || !draft.contentType || !chosen) return <p className="px-5 text-sm text-muted">{t`This draft is closed.`}</p>;

  const current = draft.contentType;
  const inferred = draft.typeSource === "inferred";
  const sharedMedia = (draft.variants.shared?.media.length ?? 0) > 0;
  // A type is ruled out when the media of any copy rule it out.
  const blocks: Record<ContentType, Block | null> = { post: null, short_video: null, video: null };
  for (const copy of Object.values(draft.variants)) {
    const found = typeBlocks(mediaFactsOf(copy, facts));
    for (const type of CONTENT_TYPES) blocks[type] ??= found[type];
  }
  const changes: string[] = [];
  if (chosen !== current) {
    if (chosen === "video") {
      changes.push(t`The caption becomes the description.`);
      changes.push(draft.variants.shared?.publicTitle?.trim() ? t`The title is kept.` : t`Add a title: YouTube needs one.`);
    } else if (current === "video") changes.push(t`The description becomes the caption.`);
    const before = tickedLanes(postFit(current, draft.variants, facts, true), lanes);
    const after = tickedLanes(postFit(chosen, draft.variants, facts, true), lanes);
    const ticked = andList(after.filter((l) => !before.includes(l)).map(platformDisplayName));
    const unticked = andList(before.filter((l) => !after.includes(l)).map(platformDisplayName));
    if (ticked) changes.push(t`Ticked for you in Publish: ${ticked}.`);
    if (unticked) changes.push(t`No longer ticked: ${unticked}. Tick them in Publish to post there too.`);
    if (!ticked && !unticked) changes.push(t`The channels ticked for you stay the same.`);
  }
  const toName = typeName(chosen);
  const keeping = chosen === current && inferred;
  const blocked = blocks[chosen] !== null;
  const name = draft.internalTitle.trim() || t`This post`;
  const apply = () => {
    if (blocked || (chosen === current && !inferred)) return;
    setDraft((held) => (held && held.key === draft.key && !held.busy ? edited(held, { contentType: chosen, typeSource: "chosen" }) : held));
    panels.close(panelId);
  };

  return (
    <div className="flex flex-col">
      <div className="flex flex-col gap-4 px-5 pb-5">
        <p className="m-0 font-medium">{name}</p>
        <RadioCards<ContentType>
          aria-label={t`Post type`}
          value={chosen}
          onChange={setChosen}
          options={CONTENT_TYPES.map((type) => {
            const block = blocks[type];
            const note = block ? blockText(block, "sheet") : type === current ? (inferred ? (sharedMedia ? t`The current type, read from its media.` : t`The current type, as the post has no photos or videos.`) : t`The current type.`) : null;
            return typeOption(type, <span className="text-sm text-muted">{note}</span>, block !== null);
          })}
        />
        {changes.length > 0 && (
          <section aria-label={t`What changes`} className="flex flex-col gap-1">
            <h3 className="m-0 text-sm font-semibold">
              <Trans>What changes</Trans>
            </h3>
            <ul className="m-0 flex flex-col gap-1 pl-5 text-sm">
              {changes.map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ul>
          </section>
        )}
        <p className="m-0 text-xs text-muted">
          {draft.id
            ? t`Nothing has been published yet, so the type can still change. After the first publish it is fixed.`
            : t`The type can change until the post is first published.`}
        </p>
      </div>
      <SheetFooter>
        <Button type="outlined" onClick={() => panels.close(panelId)}>
          <Trans>Back</Trans>
        </Button>
        <Button disabled={blocked || (chosen === current && !inferred)} onClick={apply}>
          {keeping ? t`Keep as ${toName}` : t`Change to ${toName}`}
        </Button>
      </SheetFooter>
    </div>
  );
}
