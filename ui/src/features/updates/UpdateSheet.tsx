// The update sheet, the sidebar's update item, and the hooks that show the
// update checker's state and the app's version.
import { useEffect, useState, useSyncExternalStore } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Download, RotateCw } from "lucide-react";
import { Button, Notice, SurfaceCard, cn } from "../../kit";
import { SheetFooter } from "../../kit/sheets/StackSheet";
import { useProjectPanels, type ProjectPanelsValue } from "../projects/panel-context";
import { CardRow } from "../account/parts";
import { appVersion, isBusy, pendingVersion, progressText, updateChecker, type UpdateState } from "./update-checker";

export function useUpdateState(): UpdateState {
  const checker = updateChecker();
  return useSyncExternalStore(checker.subscribe, checker.get);
}

export function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void appVersion().then((v) => live && setVersion(v));
    return () => {
      live = false;
    };
  }, []);
  return version;
}

export interface UpdateTests {
  unsaved: () => boolean;
  uploading: () => boolean;
}

export function openUpdateSheet(openPanel: ProjectPanelsValue["openPanel"], tests: UpdateTests, title: () => string) {
  openPanel(title, (panelId) => <UpdateSheet panelId={panelId} tests={tests} />, undefined, 460, "update-sheet");
}

function UpdateSheet({ panelId, tests }: { panelId: string; tests: UpdateTests }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const state = useUpdateState();
  const installed = useAppVersion();
  const [, refresh] = useState(0);
  const uploading = tests.uploading();
  const unsaved = tests.unsaved();

  // An upload is looked at again every second until it ends.
  useEffect(() => {
    if (!uploading) return;
    const timer = setInterval(() => refresh((n) => n + 1), 1000);
    return () => clearInterval(timer);
  }, [uploading]);

  const pending = pendingVersion(state);
  const busy = isBusy(state);
  const progress = progressText(state);
  const runs = state.kind === "downloading" || state.kind === "restarting";

  const press = () => {
    if (tests.uploading() || tests.unsaved() !== unsaved) {
      refresh((n) => n + 1);
      return;
    }
    const accepted = unsaved;
    void updateChecker().install(() => !tests.uploading() && (accepted || !tests.unsaved()));
  };

  let main: string;
  if (state.kind === "restarting") main = t`Restarting…`;
  else if (state.kind === "downloading") main = t`Downloading…${progress}`;
  else if (state.kind === "installed") main = unsaved ? t`Erase changes and restart` : t`Restart Pellora`;
  else if (unsaved) main = t`Erase changes and install`;
  else if (state.kind === "error") main = t`Try again`;
  else main = t`Install and restart`;

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-1 flex-col gap-3 px-5 pb-5" data-panel-focus="" tabIndex={-1}>
        {pending !== null ? (
          <>
            <SurfaceCard flat>
              <CardRow label={<Trans>Installed</Trans>}>{installed ?? "—"}</CardRow>
              <CardRow label={<Trans>New version</Trans>}>
                <span data-testid="update-version">{pending}</span>
              </CardRow>
            </SurfaceCard>
            {state.kind === "available" && state.notes && <p className="text-sm whitespace-pre-line">{state.notes}</p>}
            <p className="text-sm text-muted">
              <Trans>Pellora downloads the update, checks its signature, then closes and reopens. Agents running in sessions stop; you stay signed in.</Trans>
            </p>
            {uploading && (
              <Notice tone="warn">
                <Trans>A session page is still saving to the project. Install once it finishes.</Trans>
              </Notice>
            )}
            {!uploading && unsaved && !busy && (
              <Notice tone="warn">
                <Trans>You have unsaved changes. Restarting erases them. Save or discard them first, or install anyway.</Trans>
              </Notice>
            )}
            {state.kind === "error" && (
              <Notice tone="bad" role="alert">
                {state.message}
              </Notice>
            )}
            {state.kind === "installed" && <Notice tone="warn">{state.message}</Notice>}
            {runs && (
              <p role="status" className="text-sm text-muted">
                {state.kind === "restarting" ? <Trans>Installed. Restarting Pellora…</Trans> : <Trans>Downloading Pellora {pending}…{progress}</Trans>}
              </p>
            )}
          </>
        ) : (
          <p className="text-sm text-muted">{state.kind === "current" ? <Trans>You have the latest version of Pellora.</Trans> : <Trans>No update is waiting.</Trans>}</p>
        )}
      </div>
      <SheetFooter>
        {pending !== null && (
          <Button
            loading={runs}
            disabled={uploading || runs}
            danger={unsaved && !runs}
            icon={state.kind === "error" || state.kind === "installed" ? <RotateCw size={16} aria-hidden /> : <Download size={16} aria-hidden />}
            onClick={press}
          >
            {main}
          </Button>
        )}
        <Button type="outlined" disabled={busy} onClick={() => close(panelId)}>
          {pending !== null ? <Trans>Later</Trans> : <Trans>Close</Trans>}
        </Button>
      </SheetFooter>
    </div>
  );
}

// Shown in the sidebar only while a version is pending.
export function UpdateSidebarItem({ onOpen }: { onOpen: () => void }) {
  const { t } = useLingui();
  const state = useUpdateState();
  const pending = pendingVersion(state);
  if (pending === null) return null;
  const progress = progressText(state);
  let label: string;
  if (state.kind === "downloading") label = t`Updating…${progress}`;
  else if (state.kind === "restarting") label = t`Restarting…`;
  else if (state.kind === "installed") label = t`Restart to update`;
  else label = t`Update to ${pending}`;
  return (
    <button
      type="button"
      data-testid="update-item"
      className={cn("flex h-8 items-center gap-2 rounded-md px-2 text-left text-sm font-medium text-accent hover:bg-hover")}
      onClick={onOpen}
    >
      <Download size={16} aria-hidden />
      <span className="truncate">{label}</span>
    </button>
  );
}
