// A new skill from the template: its scope, a checked name with a corrected
// one offered, a description, and what the name would replace or meet.
import { Trans, useLingui } from "@lingui/react/macro";
import { FolderOpen } from "lucide-react";
import { useState } from "react";
import { Button, Input, Notice, Segmented, Textarea } from "../../kit";
import { commandErrorText } from "../../app/helpers";
import { formatLocale } from "../../i18n/i18n";
import { PanelFooter, useProjectPanels, useUnsavedGuard } from "../projects/panel-context";
import { SkillsCommands } from "./commands";
import { codePoints, correctedName, DESCRIPTION_CAP, isSkillName } from "./rules";
import type { SkillsPlace } from "./types";
import type { Scope, SkillsConfig } from "./types";
import { useSkillsConfig } from "./useSkillsConfig";

// Whether a scope already has a skill (or a folder that didn't load) of a name.
const taken = (config: SkillsConfig | null, scope: Scope, name: string) =>
  config !== null && (config.skills.some((skill) => skill.origin === scope && skill.name === name) || config.skipped.some((entry) => entry.origin === scope && entry.name === name));

export function NewSkillSheet({ panelId, place }: { panelId: string; place: SkillsPlace }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const { config } = useSkillsConfig(place.userId, place.projectId);
  const [scope, setScope] = useState<Scope>("project");
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [tried, setTried] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [created, setCreated] = useState<{ file: string; dir: string; name: string; scope: Scope } | null>(null);

  useUnsavedGuard(panelId, () => created === null && (name !== "" || description.trim() !== ""));

  const capText = new Intl.NumberFormat(formatLocale()).format(DESCRIPTION_CAP);
  const valid = isSkillName(name);
  const fix = valid ? "" : correctedName(name);
  const offerFix = name !== "" && fix !== "" && !taken(config, scope, fix);
  const clash = valid && taken(config, scope, name);
  const descriptionText = description.trim();
  const descriptionError =
    descriptionText === "" ? (tried ? t`Give it a description: agents choose a skill by it.` : null) : codePoints(descriptionText) > DESCRIPTION_CAP ? t`Keep it under ${capText} characters.` : null;
  const nameError = name === "" ? (tried ? t`Use lower-case letters, digits and hyphens.` : null) : !valid ? t`Use lower-case letters, digits and hyphens.` : null;

  const others = valid && config ? config.skills.filter((skill) => skill.name === name && skill.origin !== scope) : [];
  const replacesBuiltin = others.some((skill) => skill.origin === "builtin");
  const replacesPersonal = scope === "project" && others.some((skill) => skill.origin === "personal");
  const hiddenHere = scope === "personal" && others.some((skill) => skill.origin === "project");
  const offHere = valid && config !== null && config.off.includes(name);

  const create = async (switchOn: boolean) => {
    setTried(true);
    if (!valid || clash || descriptionText === "" || descriptionError) return;
    setBusy(true);
    setFailure(null);
    try {
      const answer = await SkillsCommands.create(place.projectId, scope, name, description);
      if (switchOn) await SkillsCommands.setOff(place.projectId, name, false);
      setCreated({ ...answer, name, scope });
    } catch (reason) {
      setFailure(commandErrorText(reason));
    } finally {
      setBusy(false);
    }
  };

  if (created) {
    return (
      <>
        <div className="flex flex-col gap-3 p-5" data-skill-created={created.name}>
          <Notice tone="ok" title={t`Skill created`}>
            <span className="font-mono text-xs [overflow-wrap:anywhere]">{created.file}</span>
          </Notice>
          <p className="m-0 text-sm text-muted">
            <Trans>Write its steps in SKILL.md. Sessions get it when they open; open sessions get it now.</Trans>
          </p>
          <div>
            <Button type="outlined" icon={<FolderOpen size={16} aria-hidden />} onClick={() => SkillsCommands.openFolder(place.projectId, created.scope, created.name).catch((reason: unknown) => setFailure(commandErrorText(reason)))}>
              <Trans>Open folder</Trans>
            </Button>
          </div>
          {failure && <Notice tone="bad">{failure}</Notice>}
        </div>
        <PanelFooter panelId={panelId} onCancel={() => close(panelId)} />
      </>
    );
  }
  const shownName = name;
  return (
    <>
      <div className="flex flex-col gap-4 p-5" data-new-skill="">
        <Segmented<Scope>
          aria-label={t`Who gets it`}
          value={scope}
          onChange={setScope}
          options={[
            { value: "project", label: t`This project` },
            { value: "personal", label: t`All your projects` },
          ]}
        />
        <div className="flex flex-col gap-1.5">
          <Input label={t`Name`} value={name} onChange={(event) => setName(event.target.value)} error={clash ? null : nameError} className="font-mono" />
          {!valid && offerFix && (
            <div>
              <Button size="small" type="outlined" onClick={() => setName(fix)}>
                {t`Use ${fix}`}
              </Button>
            </div>
          )}
          {clash && (
            <Notice tone="bad">
              {scope === "project"
                ? t`This project already has a skill called ${shownName}. Pick another name, or open that skill and edit it.`
                : t`You already have a skill called ${shownName} for all projects. Pick another name, or open that skill and edit it.`}
            </Notice>
          )}
        </div>
        <Textarea label={t`Description`} description={t`Agents choose a skill by its description.`} value={description} rows={4} onChange={(event) => setDescription(event.target.value)} error={descriptionError} />
        {!clash && replacesBuiltin && <Notice tone="info">{t`Replaces the built-in skill`}</Notice>}
        {!clash && replacesPersonal && <Notice tone="info">{t`Replaces your skill for all projects`}</Notice>}
        {!clash && hiddenHere && <Notice tone="warn" title={t`Hidden in this project`}>{t`This project has its own skill of this name, which agents use here instead.`}</Notice>}
        {!clash && offHere && <Notice tone="warn" title={t`Off in this project`}>{t`This name is switched off for this project.`}</Notice>}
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
          !clash && offHere ? (
            <>
              <Button loading={busy} onClick={() => void create(true)}>
                <Trans>Create and switch on</Trans>
              </Button>
              <Button type="outlined" disabled={busy} onClick={() => void create(false)}>
                <Trans>Create, keep off</Trans>
              </Button>
            </>
          ) : (
            <Button loading={busy} disabled={clash} onClick={() => void create(false)}>
              <Trans>Create</Trans>
            </Button>
          )
        }
      />
    </>
  );
}
