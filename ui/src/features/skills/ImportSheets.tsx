// The review of a picked configuration zip against a chosen scope, and its
// import. A pick is spent by any import that found it; a gone pick asks for
// the zip again.
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { useCallback, useEffect, useState } from "react";
import { Badge, Button, Notice, Segmented, Skeleton } from "../../kit";
import { commandErrorText } from "../../app/helpers";
import { formatLocale } from "../../i18n/i18n";
import { PanelFooter, useProjectPanels } from "../projects/panel-context";
import { errorCode, pickZip, SkillsCommands } from "./commands";
import { RefusalList } from "./Refusals";
import { importable, importSummaryParts } from "./import-rules";
import { sizeText } from "./rules";
import { LineDiff } from "./TextPieces";
import type { SkillsPlace } from "./types";
import type { ImportApplied, ImportItem, ImportReview, Refusal, Scope } from "./types";

export function ImportReviewSheet({ panelId, place, token: firstToken, fileName: firstName }: { panelId: string; place: SkillsPlace; token: string; fileName: string }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const [pick, setPick] = useState({ token: firstToken, fileName: firstName });
  const [scope, setScope] = useState<Scope>("project");
  const [review, setReview] = useState<ImportReview | null>(null);
  const [gone, setGone] = useState(false);
  const [refused, setRefused] = useState<Refusal[] | null>(null);
  const [applied, setApplied] = useState<{ scope: Scope; answer: ImportApplied } | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const load = useCallback(() => {
    setReview(null);
    SkillsCommands.importReview(pick.token, place.projectId, scope).then(setReview, (reason: unknown) => {
      if (errorCode(reason) === "not_found") setGone(true);
      else setFailure(commandErrorText(reason));
    });
  }, [pick.token, place.projectId, scope]);
  useEffect(load, [load]);

  const pickAgain = () => {
    setFailure(null);
    pickZip(
      (answer) => {
        setRefused(null);
        setGone(false);
        setApplied(null);
        setPick(answer);
      },
      (answer) => setRefused(answer.refusals),
      setFailure,
    );
  };

  const apply = async () => {
    setBusy(true);
    setFailure(null);
    try {
      const answer = await SkillsCommands.importApply(pick.token, place.projectId, scope);
      setApplied({ scope, answer });
    } catch (reason) {
      if (errorCode(reason) === "not_found") setGone(true);
      else setFailure(commandErrorText(reason));
    } finally {
      setBusy(false);
    }
  };

  const verdict = review ? importable(review.items) : null;
  const parts = applied ? importSummaryParts(applied.answer) : "";
  return (
    <>
      <div className="flex flex-col gap-4 p-5" data-import-review={pick.fileName}>
        {!applied && (
          <Segmented<Scope>
            aria-label={t`Import into`}
            value={scope}
            onChange={setScope}
            options={[
              { value: "project", label: t`This project` },
              { value: "personal", label: t`All your projects` },
            ]}
          />
        )}
        {applied && (
          <Notice tone="ok" role="status">
            <span data-import-done="">
              {applied.scope === "personal"
                ? t`Into all your projects: ${parts}. Open sessions have it now.`
                : t`Into this project: ${parts}. Open sessions have it now.`}
            </span>
          </Notice>
        )}
        {gone && !applied && (
          <Notice tone="warn" role="alert" action={<Button size="small" type="outlined" onClick={pickAgain}><Trans>Pick the zip again</Trans></Button>}>
            <Trans>This pick is used up or gone. Pick the zip again to import it.</Trans>
          </Notice>
        )}
        {refused && (
          <Notice tone="bad" title={t`Can’t import this zip`}>
            <RefusalList refusals={refused} />
          </Notice>
        )}
        {failure && (
          <Notice tone="bad" role="alert">
            {failure}
          </Notice>
        )}
        {!review && !gone && !failure && <Skeleton className="h-32" />}
        {review && !applied && !gone && (
          <>
            <ul className="m-0 flex list-none flex-col gap-2 p-0" data-import-items="">
              {review.items.map((item, at) => (
                <ImportRow key={at} item={item} />
              ))}
            </ul>
            {verdict === "same" && <Notice tone="neutral">{t`Everything in this zip is the same as yours. Importing changes nothing.`}</Notice>}
            {verdict === "shared-refused" && <Notice tone="bad">{t`Its shared files would be written through a link or over a folder, so nothing is imported.`}</Notice>}
          </>
        )}
      </div>
      <PanelFooter
        panelId={panelId}
        onCancel={() => close(panelId)}
        primary={
          !applied && (
            <Button loading={busy} disabled={verdict !== "ready" || gone} onClick={() => void apply()}>
              <Trans>Import</Trans>
            </Button>
          )
        }
      />
    </>
  );
}

function ImportRow({ item }: { item: ImportItem }) {
  const { t } = useLingui();
  const locale = formatLocale();
  const [open, setOpen] = useState(false);
  const number = (value: number) => new Intl.NumberFormat(locale).format(value);
  let title: string;
  let state: string;
  let diff: { before: string; after: string } | null = null;
  switch (item.kind) {
    case "instructions": {
      const was = number(item.oldChars);
      const now = number(item.chars);
      title = t`Instructions`;
      state = item.change === "new" ? t`New` : item.change === "same" ? t`Same` : t`Replaces · ${was} → ${now} characters`;
      break;
    }
    case "skill": {
      const files = item.files.length;
      const size = sizeText(item.bytes, locale);
      const differ = item.differ;
      title = item.name;
      state = item.change === "new" ? plural(files, { one: `New · # file, ${size}`, other: `New · # files, ${size}` }) : item.change === "same" ? t`Same` : plural(differ, { one: "Changed · # file differs from yours", other: "Changed · # files differ from yours" });
      if (item.change === "changed" && item.oldSkillMd !== null && item.oldSkillMd !== item.skillMd) diff = { before: item.oldSkillMd, after: item.skillMd };
      break;
    }
    case "off": {
      const adds = item.adds.join(", ");
      title = t`Off list`;
      state = item.change === "ignored" ? t`Ignored for all your projects` : item.change === "same" ? t`Same` : t`Turns off ${adds} for this project`;
      break;
    }
    case "shared": {
      const files = item.files;
      const added = item.adds ?? 0;
      const replaced = item.replaces?.length ?? 0;
      const why = item.why ?? "";
      title = t`Shared files`;
      state =
        item.change === "ignored"
          ? t`Ignored for all your projects`
          : item.change === "refused"
            ? t`Refused · ${why}`
            : item.change === "same"
              ? t`Same`
              : item.change === "new"
                ? plural(files, { one: "New · # file", other: "New · # files" })
                : item.change === "replaces"
                  ? t`Replaces ${replaced}, adds ${added}`
                  : plural(added, { one: "Adds # file", other: "Adds # files" });
      break;
    }
  }
  const tone = item.change === "refused" ? "bad" : item.change === "same" || item.change === "ignored" ? "neutral" : "info";
  return (
    <li className="flex flex-col gap-1.5 rounded-md border border-border px-4 py-2.5" data-import-item={item.kind} data-change={item.change}>
      <div className="flex items-center gap-2">
        <span className={item.kind === "skill" ? "min-w-0 flex-1 font-mono text-sm" : "min-w-0 flex-1 text-sm font-medium"}>{title}</span>
        {diff && (
          <Button size="small" type="text" onClick={() => setOpen(!open)}>
            <Trans>Compare</Trans>
          </Button>
        )}
      </div>
      <Badge tone={tone} className="self-start">
        {state}
      </Badge>
      {item.kind === "shared" && item.list && item.list.length > 0 && (
        <ul className="m-0 flex list-none flex-col gap-0.5 p-0 text-xs">
          {item.list.map((file) => (
            <li key={file.path} className="flex gap-2">
              <span className="min-w-0 flex-1 font-mono [overflow-wrap:anywhere]">{file.path}</span>
              <span className="text-muted">{file.change === "added" ? t`added` : t`changed`}</span>
            </li>
          ))}
        </ul>
      )}
      {open && diff && <LineDiff before={diff.before} after={diff.after} />}
    </li>
  );
}
