// The site folder of a project, shared by Audit settings and setup: choose
// it in the desktop's folder dialog, see whether git reads it, change or
// remove it.
import { useState } from "react";
import { t } from "@lingui/core/macro";
import { Badge, Button, shortenFolder } from "../../../kit";
import { inDesktopApp } from "../../../api/visibility";
import { useStillShown } from "../../../app/native-dialog";
import { inspectFolder, pickFolder, type FolderValue } from "../page/folder-choice";

export type { FolderValue };

export function folderHint(value: FolderValue): string {
  if (value.error) return value.error;
  if (!value.path) return t`The folder on this computer that holds your site’s source. Without it, audits only report.`;
  const inspection = value.inspection;
  if (inspection && !inspection.exists) return t`This folder isn’t there anymore. Choose it again, or remove it to keep auditing as report only.`;
  if (inspection?.git) {
    const branch = inspection.branch;
    return branch
      ? t`A git folder, on ${branch}. Accepted changes go on a new branch; your current branch stays as it is.`
      : t`A git folder. Accepted changes go on a new branch; your current branch stays as it is.`;
  }
  return t`Not a git folder. Accepted changes are written into it; pellora keeps the originals so you can undo each one.`;
}

export function SiteFolderField({ value, onChange, disabled }: { value: FolderValue; onChange: (next: FolderValue) => void; disabled?: boolean }) {
  const [busy, setBusy] = useState(false);
  const desktop = inDesktopApp();
  const shown = useStillShown();
  const choose = async () => {
    const path = await pickFolder(shown, value.path);
    if (!path) return;
    setBusy(true);
    const chosen = await inspectFolder(path);
    if (!shown.current) return;
    onChange(chosen);
    setBusy(false);
  };
  const inspection = value.inspection;
  const branch = inspection?.branch;
  return (
    <div className="flex flex-col gap-1.5" data-site-folder="">
      <span className="text-[13px] font-medium">
        {t`Site folder`} <span className="font-normal text-faint">{t`· optional`}</span>
      </span>
      {value.path ? (
        <div className="flex items-center gap-2 rounded-lg border border-border bg-sunk px-3 py-2">
          <code className="min-w-0 flex-1 truncate text-[13px]" title={value.path} data-folder-path="">
            {shortenFolder(value.path)}
          </code>
          {/* A folder whose repository git can't read is no plain folder: the hint says what is wrong. */}
          {inspection?.git ? <Badge>{branch ? t`Git · ${branch}` : t`Git`}</Badge> : value.error ? null : <Badge>{t`Not a git folder`}</Badge>}
          <Button size="small" type="text" disabled={busy || disabled || !desktop} onClick={() => void choose()}>
            {t`Change`}
          </Button>
          <Button size="small" type="text" disabled={busy || disabled} onClick={() => onChange({ path: null, inspection: null, error: "" })}>
            {t`Remove`}
          </Button>
        </div>
      ) : (
        <span className="self-start" title={desktop ? undefined : t`Choosing a folder needs the desktop app.`}>
          <Button type="outlined" disabled={busy || disabled || !desktop} onClick={() => void choose()}>
            {t`Choose folder…`}
          </Button>
        </span>
      )}
      <span className={value.error ? "text-[13px] text-bad" : "text-[13px] text-faint"} data-folder-hint="">
        {folderHint(value)}
      </span>
    </div>
  );
}
