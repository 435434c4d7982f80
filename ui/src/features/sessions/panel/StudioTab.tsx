// The session's video studio: Reelcraft's preview of work/video, followed
// through its status (on mount, on focus, every second while it starts) and
// its events, opened and closed from here, shown in the sandboxed frame.
import { useLingui } from "@lingui/react/macro";
import { Clapperboard } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { commandErrorText } from "../../../app/helpers";
import { formatLocale } from "../../../i18n/i18n";
import { Button, EmptyState, Notice } from "../../../kit";
import { SessionCommands } from "../commands";
import { listenTo } from "../event-hub";
import { FRAME_SANDBOX } from "./FileView";
import { canOpenStudio, nextStudio, type StudioStatus } from "./studio-state";

export function StudioTab({ sessionId }: { sessionId: string }) {
  const { t } = useLingui();
  const [studio, setStudio] = useState<StudioStatus>({ state: "off" });
  const [failure, setFailure] = useState("");

  const refresh = useCallback(
    () =>
      SessionCommands.studioStatus(sessionId).then(
        (answer) => setStudio((held) => nextStudio(held, answer)),
        () => undefined,
      ),
    [sessionId],
  );

  useEffect(() => {
    void refresh();
    const onFocus = () => void refresh();
    window.addEventListener("focus", onFocus);
    const stop = listenTo("session://studio", (payload) => {
      if ((payload as { sessionId?: string } | null)?.sessionId === sessionId) setStudio((held) => nextStudio(held, payload));
    });
    return () => {
      window.removeEventListener("focus", onFocus);
      stop();
    };
  }, [sessionId, refresh]);

  const starting = studio.state === "starting";
  useEffect(() => {
    if (!starting) return;
    const timer = setInterval(() => void refresh(), 1000);
    return () => clearInterval(timer);
  }, [starting, refresh]);

  const open = () => {
    setFailure("");
    setStudio((held) => ({ ...held, state: "starting", url: undefined, error: undefined }));
    SessionCommands.studioOpen(sessionId).then(
      (answer) => setStudio((held) => nextStudio(held, answer)),
      (reason) => {
        setFailure(commandErrorText(reason));
        void refresh();
      },
    );
  };
  const close = () => {
    setFailure("");
    setStudio((held) => ({ ...held, state: "off" }));
    void SessionCommands.studioClose(sessionId).catch((reason) => setFailure(commandErrorText(reason)));
  };

  const reason = !canOpenStudio(studio)
    ? studio.installed === false
      ? t`Reelcraft isn’t installed. Ask an agent in this session to set it up.`
      : studio.project === false
        ? t`No video project yet. Studio opens work/video once an agent has made one.`
        : ""
    : "";
  const live = studio.state === "starting" || studio.state === "running";
  const at = studio.at ? new Intl.DateTimeFormat(formatLocale(), { dateStyle: "short", timeStyle: "short" }).format(studio.at) : "";
  const code = studio.code ?? null;
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-studio-tab="" data-studio-state={studio.state}>
      <div className="flex flex-wrap items-center gap-2 border-b border-border px-3 py-1.5 text-xs text-muted">
        <span className="truncate font-mono">{studio.state === "running" ? studio.url : "work/video"}</span>
        <span className="flex-1" />
        {live ? (
          <Button size="small" type="outlined" onClick={close}>
            {t`Close Studio`}
          </Button>
        ) : (
          <Button size="small" disabled={!canOpenStudio(studio)} onClick={open}>
            {studio.state === "exited" ? t`Restart Studio` : t`Open Studio`}
          </Button>
        )}
      </div>
      {failure && <Notice tone="bad" title={failure} />}
      <div className="flex min-h-0 flex-1 flex-col p-3">
        {studio.state === "running" && studio.url ? (
          <iframe src={studio.url} title={t`Studio`} sandbox={FRAME_SANDBOX} referrerPolicy="no-referrer" className="h-full min-h-[360px] w-full rounded-md border border-border bg-white" />
        ) : studio.state === "starting" ? (
          <p className="text-sm text-muted">{t`Starting Reelcraft Studio…`}</p>
        ) : studio.state === "failed" ? (
          <Notice tone="bad" title={t`Studio didn’t start`}>
            {studio.error}
          </Notice>
        ) : studio.state === "exited" ? (
          <Notice tone="neutral" title={t`Studio stopped`}>
            {code !== null && at ? t`Exit code ${code} at ${at}.` : code !== null ? t`Exit code ${code}.` : at ? t`Stopped at ${at}.` : null}
          </Notice>
        ) : (
          <EmptyState icon={<Clapperboard size={28} aria-hidden />} title={t`Video studio`} text={reason || t`Reelcraft previews this session’s work/video here.`} />
        )}
      </div>
    </div>
  );
}
