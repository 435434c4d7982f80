// The desktop's own open dialog. It answers whenever the person is done with
// it, and by then the sheet or page that asked may have closed: its answer
// is taken only while the asker is still shown, and otherwise dropped, so
// that no answer reaches a component (or a page object behind it) that is
// gone.
import { useEffect, useRef, type RefObject } from "react";
import { invoke, isDesktopApp } from "../api/ipc";

export interface OpenDialogOptions {
  title: string;
  directory: boolean;
  defaultPath?: string | null;
  filters?: { name: string; extensions: readonly string[] }[];
}

// Whether the component that asked is still shown: true from its mount,
// false once it unmounted.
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

// The path the person chose for `asker`; null outside the desktop app, when
// they cancel, or when the asker is no longer shown.
export async function askOpenDialog(asker: RefObject<boolean>, { title, directory, defaultPath, filters }: OpenDialogOptions): Promise<string | null> {
  if (!isDesktopApp()) return null;
  const path = await invoke<string | null>("plugin:dialog|open", {
    title,
    multiple: false,
    directory,
    ...(defaultPath ? { defaultPath } : {}),
    ...(filters ? { filters } : {}),
  });
  if (!asker.current) return null;
  return typeof path === "string" && path !== "" ? path : null;
}
