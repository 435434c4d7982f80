// Choosing the site folder in the desktop's folder dialog and inspecting it.
import { useEffect, useRef, type RefObject } from "react";
import { t } from "@lingui/core/macro";
import { invoke } from "../../../api/ipc";
import { inDesktopApp, visibilityCommands, visibilityErrorCode, type FolderInspection, type VisibilityState } from "../../../api/visibility";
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

// The configured folder as the last state read it: a folder whose repository
// git couldn't read starts with that failure as its error.
export function configuredFolder(state: VisibilityState | null | undefined): FolderValue {
  return { path: state?.config?.siteFolder ?? null, inspection: state?.folder ?? null, error: state?.folderError?.message ?? "" };
}

// Whether the sheet or page that opened the folder dialog is still shown:
// the dialog's answer is dropped when it closed meanwhile.
export function useStillShown(): RefObject<boolean> {
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  return shown;
}
