// Export of one scope's agent configuration to a zip the person chooses.
// The project scope is offered first; when it holds nothing and the
// personal one does, the sheet switches to personal once.
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { FolderOpen } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { invoke } from "../../api/ipc";
import { Button, Checkbox, Notice, Segmented, Skeleton } from "../../kit";
import { commandErrorText } from "../../app/helpers";
import { formatLocale } from "../../i18n/i18n";
import { PanelFooter, useProjectPanels } from "../projects/panel-context";
import { SkillsCommands } from "./commands";
import { exportFileName, sizeText } from "./rules";
import type { SkillsPlace } from "./types";
import type { ExportAnswer, ExportPreview, Scope } from "./types";

export function ExportSheet({ panelId, place }: { panelId: string; place: SkillsPlace }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const [previews, setPreviews] = useState<Record<Scope, ExportPreview> | null>(null);
  const [scope, setScope] = useState<Scope>("project");
  const [withShared, setWithShared] = useState(false);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState<ExportAnswer | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const switched = useRef(false);

  useEffect(() => {
    let live = true;
    Promise.all([SkillsCommands.exportPreview(place.projectId, "project"), SkillsCommands.exportPreview(place.projectId, "personal")]).then(
      ([project, personal]) => {
        if (!live) return;
        setPreviews({ project, personal });
        if (!switched.current && project.empty && !personal.empty) {
          switched.current = true;
          setScope("personal");
        }
      },
      (reason: unknown) => live && setFailure(commandErrorText(reason)),
    );
    return () => {
      live = false;
    };
  }, [place.projectId]);

  const preview = previews?.[scope] ?? null;
  const shared = scope === "project" ? (preview?.shared ?? null) : null;
  const sharedOffered = shared !== null && shared.files > 0;
  const unfit = shared?.unfit ?? null;
  const includeShared = sharedOffered && unfit === null && withShared;
  const locale = formatLocale();
  const sharedFiles = shared?.files ?? 0;
  const sharedSize = sizeText(shared?.bytes ?? 0, locale);
  const sharedLabel = plural(sharedFiles, { one: `Include the shared folder (# file, ${sharedSize})`, other: `Include the shared folder (# files, ${sharedSize})` });

  const run = async () => {
    if (!preview) return;
    setBusy(true);
    setFailure(null);
    try {
      const answer = await SkillsCommands.export(place.projectId, scope, exportFileName(scope === "project" ? place.projectName : null), includeShared);
      if (answer) setDone(answer);
    } catch (reason) {
      setFailure(commandErrorText(reason));
    } finally {
      setBusy(false);
    }
  };

  const file = done ? (done.path.split("/").pop() ?? done.path) : "";
  const size = done ? sizeText(done.bytes, locale) : "";
  return (
    <>
      <div className="flex flex-col gap-4 p-5" data-export-sheet={scope}>
        <Segmented<Scope>
          aria-label={t`What to export`}
          value={scope}
          onChange={setScope}
          options={[
            { value: "project", label: t`This project` },
            { value: "personal", label: t`All your projects` },
          ]}
        />
        {!preview && !failure && <Skeleton className="h-24" />}
        {preview && <PreviewList preview={preview} />}
        {sharedOffered && shared && (
          <div className="flex flex-col gap-1.5">
            <Checkbox
              checked={includeShared}
              disabled={unfit !== null}
              onCheckedChange={(checked) => setWithShared(checked === true)}
              label={sharedLabel}
            />
            {unfit !== null && <Notice tone="warn">{t`They can’t go in one zip: ${unfit} Copy the folder by hand instead.`}</Notice>}
          </div>
        )}
        {preview?.empty && <Notice tone="neutral">{t`Nothing to export yet.`}</Notice>}
        {done && (
          <Notice
            tone="ok"
            role="status"
            action={
              <Button size="small" type="outlined" icon={<FolderOpen size={14} aria-hidden />} onClick={() => invoke("plugin:opener|reveal_item_in_dir", { path: done.path }).catch(() => undefined)}>
                <Trans>Show in folder</Trans>
              </Button>
            }
          >
            <span data-export-done="">{t`Exported ${file} · ${size}`}</span>
          </Notice>
        )}
        {failure && (
          <Notice tone="bad" role="alert">
            {failure}
          </Notice>
        )}
      </div>
      <PanelFooter
        panelId={panelId}
        onCancel={() => close(panelId)}
        primary={
          <Button loading={busy} disabled={!preview || preview.empty} onClick={() => void run()}>
            <Trans>Export…</Trans>
          </Button>
        }
      />
    </>
  );
}

function PreviewList({ preview }: { preview: ExportPreview }) {
  const { t } = useLingui();
  const locale = formatLocale();
  const chars = preview.instructions === null ? "" : new Intl.NumberFormat(locale).format(preview.instructions);
  const skills = preview.skills.length;
  const off = preview.off.length;
  const size = sizeText(preview.bytes, locale);
  return (
    <ul className="m-0 flex list-none flex-col gap-1 p-0 text-sm" data-export-preview="">
      {preview.instructions !== null && <li>{t`Instructions · ${chars} characters`}</li>}
      {skills > 0 && (
        <li>
          {plural(skills, { one: "# skill", other: "# skills" })}: <span className="font-mono text-xs">{preview.skills.join(", ")}</span>
        </li>
      )}
      {off > 0 && <li>{plural(off, { one: "Off list · # name", other: "Off list · # names" })}</li>}
      {!preview.empty && <li className="text-muted">{plural(preview.files, { one: `# file · ${size}`, other: `# files · ${size}` })}</li>}
      {preview.leftOut.map(({ name, why }) => (
        <li key={name} className="text-warn">
          {t`Left out: ${name} · ${why}`}
        </li>
      ))}
    </ul>
  );
}
