// One skill's details: why it isn't used when it isn't, its switch for the
// project, how it runs, where it lives, its SKILL.md and its files.
import { Trans, useLingui } from "@lingui/react/macro";
import { FolderOpen } from "lucide-react";
import { useEffect, useState } from "react";
import { Button, Notice, Skeleton, Switch } from "../../kit";
import { commandErrorText } from "../../app/helpers";
import { formatLocale } from "../../i18n/i18n";
import { SkillsCommands } from "./commands";
import { hiddenLabel, originLabel } from "./labels";
import { sizeText } from "./rules";
import { TextViewer } from "./TextPieces";
import type { SkillsPlace } from "./types";
import type { Origin, SkillFiles } from "./types";
import { useSkillsConfig } from "./useSkillsConfig";

function Fact({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="flex gap-4 text-sm max-[600px]:flex-col max-[600px]:gap-1">
      <div className="w-[120px] shrink-0 text-muted">{label}</div>
      <div className="min-w-0 flex-1 [overflow-wrap:anywhere]">{children}</div>
    </div>
  );
}

export function SkillDetails({ place, origin, name }: { panelId: string; place: SkillsPlace; origin: Origin; name: string }) {
  const { t } = useLingui();
  const { config } = useSkillsConfig(place.userId, place.projectId);
  const [files, setFiles] = useState<SkillFiles | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    SkillsCommands.skill(place.projectId, origin, name).then(
      (answer) => live && setFiles(answer),
      (reason: unknown) => live && setError(commandErrorText(reason)),
    );
    return () => {
      live = false;
    };
  }, [place.projectId, origin, name, config]);

  const entry = config?.skills.find((skill) => skill.origin === origin && skill.name === name) ?? null;
  const skipped = config?.skipped.find((item) => item.origin === origin && item.name === name) ?? null;
  const slash = `/${name}`;
  const locale = formatLocale();
  return (
    <div className="flex flex-col gap-4 p-5" data-skill-details={name}>
      {skipped && (
        <Notice tone="warn" title={t`Not loaded`}>
          {skipped.why}
        </Notice>
      )}
      {entry?.hidden && <Notice tone="info">{hiddenLabel(entry, config?.skills ?? [])}</Notice>}
      {entry && !entry.hidden && (
        <div className="flex items-center gap-3">
          <span className="flex-1 text-sm font-medium">
            <Trans>On for this project</Trans>
          </span>
          <Switch
            on={!entry.off}
            label={t`On for this project`}
            onChange={(on) => SkillsCommands.setOff(place.projectId, name, !on).catch((reason: unknown) => setFailure(commandErrorText(reason)))}
          />
        </div>
      )}
      {failure && <Notice tone="bad">{failure}</Notice>}
      <div className="flex flex-col gap-2">
        <Fact label={t`From`}>{originLabel(origin)}</Fact>
        {entry && <Fact label={t`Runs`}>{entry.manual ? t`Only when you type ${slash}` : t`When an agent picks it, or when you type ${slash}`}</Fact>}
        {entry?.argumentHint && (
          <Fact label={t`Arguments`}>
            <span className="font-mono text-xs">{entry.argumentHint}</span>
          </Fact>
        )}
        <Fact label={t`Lives in`}>
          {origin === "builtin" ? (
            t`It comes with Pellora and updates with the application.`
          ) : (
            <span className="flex flex-wrap items-center gap-2">
              <span className="font-mono text-xs">{files?.dir ?? entry?.dir ?? skipped?.dir}</span>
              <Button
                size="small"
                type="text"
                icon={<FolderOpen size={14} aria-hidden />}
                onClick={() => SkillsCommands.openFolder(place.projectId, origin, name).catch((reason: unknown) => setFailure(commandErrorText(reason)))}
              >
                <Trans>Open folder</Trans>
              </Button>
            </span>
          )}
        </Fact>
      </div>
      {error && <Notice tone="bad">{error}</Notice>}
      {!files && !error && <Skeleton className="h-32" />}
      {files && (
        <>
          <section className="flex flex-col gap-2">
            <h3 className="m-0 text-sm font-semibold">SKILL.md</h3>
            {files.skillMd === "" ? <p className="m-0 text-sm text-muted">{t`This folder has no SKILL.md.`}</p> : <TextViewer text={files.skillMd} frontMatter />}
          </section>
          <section className="flex flex-col gap-2">
            <h3 className="m-0 text-sm font-semibold">
              <Trans>Files</Trans>
            </h3>
            <ul className="m-0 flex list-none flex-col gap-1 p-0 text-sm" data-skill-files="">
              {files.files.map((file) => (
                <li key={file.path} className="flex gap-3">
                  <span className="min-w-0 flex-1 font-mono text-xs [overflow-wrap:anywhere]">{file.path}</span>
                  <span className="text-xs text-muted">{sizeText(file.bytes, locale)}</span>
                </li>
              ))}
            </ul>
          </section>
        </>
      )}
    </div>
  );
}
