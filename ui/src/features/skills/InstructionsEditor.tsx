// The editor of one scope's AGENTS.md. A save carries the text the editor
// started from; when the file changed on disk meanwhile, the save fails and
// the disk version is shown beside the typed one, and the next save
// replaces it.
import { Trans, useLingui } from "@lingui/react/macro";
import { useEffect, useState } from "react";
import { Button, Notice, Textarea } from "../../kit";
import { commandErrorText } from "../../app/helpers";
import { clockTime } from "../../i18n/formats";
import { formatLocale } from "../../i18n/i18n";
import { PanelFooter, useProjectPanels, useUnsavedGuard } from "../projects/panel-context";
import { configCache, errorCode, SkillsCommands } from "./commands";
import { LineDiff } from "./TextPieces";
import { codePoints, INSTRUCTIONS_CAP } from "./rules";
import type { SkillsPlace } from "./types";
import type { Scope } from "./types";
import { useSkillsConfig } from "./useSkillsConfig";

interface Conflict {
  disk: string;
  at: number;
}

export function InstructionsEditor({ panelId, place, scope }: { panelId: string; place: SkillsPlace; scope: Scope }) {
  const { t } = useLingui();
  const { close, dismiss } = useProjectPanels();
  const { config, error: readError } = useSkillsConfig(place.userId, place.projectId);
  const [base, setBase] = useState<string | null>(null);
  const [text, setText] = useState("");
  const [conflict, setConflict] = useState<Conflict | null>(null);
  const [comparing, setComparing] = useState(false);
  const [kept, setKept] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  // The editor starts from the text on disk when it first arrives.
  const loaded = config?.instructions.find((item) => item.scope === scope)?.text;
  useEffect(() => {
    if (base === null && loaded !== undefined) {
      setBase(loaded);
      setText(loaded);
    }
  }, [base, loaded]);

  useUnsavedGuard(panelId, () => base !== null && text !== base);

  const number = (value: number) => new Intl.NumberFormat(formatLocale()).format(value);
  const chars = codePoints(text);
  const capText = number(INSTRUCTIONS_CAP);
  const cut = number(chars - INSTRUCTIONS_CAP);

  const save = async () => {
    if (base === null) return;
    setSaving(true);
    setFailure(null);
    try {
      const saved = await SkillsCommands.saveInstructions(place.projectId, scope, text, base);
      setBase(saved.text);
      setText(saved.text);
      setConflict(null);
      dismiss(panelId);
    } catch (reason) {
      if (errorCode(reason) !== "changed") {
        setFailure(commandErrorText(reason));
        return;
      }
      try {
        const fresh = await configCache.read(place.userId, place.projectId);
        const disk = fresh.instructions.find((item) => item.scope === scope)?.text ?? "";
        setConflict({ disk, at: Date.now() });
        setBase(disk);
      } catch (readFailure) {
        setFailure(commandErrorText(readFailure));
      }
    } finally {
      setSaving(false);
    }
  };

  if (base === null) {
    return <div className="p-5">{readError && <Notice tone="bad">{readError}</Notice>}</div>;
  }
  const projectName = place.projectName;
  const seenAt = conflict ? clockTime(conflict.at) : "";
  return (
    <>
      <div className="flex flex-1 flex-col gap-3 p-5" data-instructions-editor={scope}>
        <p className="m-0 text-sm text-muted">
          {scope === "personal" ? (
            <Trans>What every agent should know, in every project. Agents read it when a session opens.</Trans>
          ) : (
            <Trans>Rules, names and things to avoid in {projectName}. Agents read it when a session opens.</Trans>
          )}
        </p>
        {conflict && (
          <Notice
            tone="warn"
            title={t`Changed in another editor`}
            action={
              <div className="flex flex-wrap gap-2">
                <Button size="small" type="outlined" onClick={() => setComparing(!comparing)}>
                  <Trans>Compare</Trans>
                </Button>
                {kept === null ? (
                  <Button
                    size="small"
                    type="outlined"
                    onClick={() => {
                      setKept(text);
                      setText(conflict.disk);
                    }}
                  >
                    <Trans>Load theirs</Trans>
                  </Button>
                ) : (
                  <Button size="small" type="outlined" onClick={() => setText(kept)}>
                    <Trans>Restore your text</Trans>
                  </Button>
                )}
              </div>
            }
          >
            <Trans>AGENTS.md changed on disk after you opened it here (seen at {seenAt}). Saving replaces that version with yours.</Trans>
          </Notice>
        )}
        {conflict && comparing && <LineDiff before={conflict.disk} after={text} />}
        <Textarea
          label={t`AGENTS.md`}
          value={text}
          rows={18}
          className="font-mono text-sm"
          onChange={(event) => setText(event.target.value)}
          description={`${number(chars)} / ${capText}`}
        />
        {chars > INSTRUCTIONS_CAP && <Notice tone="warn">{t`Agents read the first ${capText} and a line naming this file. Cut ${cut} to fit.`}</Notice>}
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
          <Button loading={saving} onClick={() => void save()}>
            <Trans>Save</Trans>
          </Button>
        }
      />
    </>
  );
}
