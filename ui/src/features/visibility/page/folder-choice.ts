// Choosing the site folder in the desktop's folder dialog and inspecting it.
import type { RefObject } from "react";
import { t } from "@lingui/core/macro";
import { askOpenDialog } from "../../../app/native-dialog";
import { visibilityCommands, visibilityErrorCode, type FolderInspection, type VisibilityState } from "../../../api/visibility";
import { commandErrorText } from "../../../app/helpers";

export interface FolderValue {
  path: string | null;
  inspection: FolderInspection | null;
  error: string;
}

// Nothing when the person cancels or the asker closed meanwhile.
export const pickFolder = (asker: RefObject<boolean>, defaultPath?: string | null) =>
  askOpenDialog(asker, { title: t`Choose your site folder`, directory: true, defaultPath });

// A folder git can't read is kept with git's words as the error; any other
// failure drops the folder.
export async function inspectFolder(path: string): Promise<FolderValue> {
  try {
    return { path, inspection: await visibilityCommands.folderInspect(path), error: "" };
  } catch (failure) {
    const message = commandErrorText(failure) || t`That folder can’t be used.`;
    if (visibilityErrorCode(failure) === "git_unavailable")
      return { path, inspection: { exists: true, git: false, branch: null, head: null, gitError: message }, error: message };
    return { path: null, inspection: null, error: message };
  }
}

// The configured folder as the last state read it: a folder whose repository
// git couldn't read starts with that failure as its error.
export function configuredFolder(state: VisibilityState | null | undefined): FolderValue {
  return { path: state?.config?.siteFolder ?? null, inspection: state?.folder ?? null, error: state?.folderError?.message ?? "" };
}
