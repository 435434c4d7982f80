// Choosing the site folder in the desktop's folder dialog and inspecting it.
import { t } from "@lingui/core/macro";
import { invoke } from "../../../api/ipc";
import { inDesktopApp, visibilityCommands, visibilityErrorCode, type FolderInspection } from "../../../api/visibility";
import { failureText } from "../stores/keyed-store";

export interface FolderValue {
  path: string | null;
  inspection: FolderInspection | null;
  error: string;
}

// Nothing when the person cancels.
export async function pickFolder(defaultPath?: string | null): Promise<string | null> {
  if (!inDesktopApp()) return null;
  const path = await invoke<string | null>("plugin:dialog|open", {
    title: t`Choose your site folder`,
    multiple: false,
    directory: true,
    ...(defaultPath ? { defaultPath } : {}),
  });
  return typeof path === "string" && path !== "" ? path : null;
}

// A folder git can't read is kept with git's words as the error; any other
// failure drops the folder.
export async function inspectFolder(path: string): Promise<FolderValue> {
  try {
    return { path, inspection: await visibilityCommands.folderInspect(path), error: "" };
  } catch (failure) {
    const message = failureText(failure) || t`That folder can’t be used.`;
    if (visibilityErrorCode(failure) === "git_unavailable")
      return { path, inspection: { exists: true, git: false, branch: null, head: null, gitError: message }, error: message };
    return { path: null, inspection: null, error: message };
  }
}
