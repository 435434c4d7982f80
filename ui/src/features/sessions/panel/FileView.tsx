// A page, image or video an agent made: a bar with its agent, file and time,
// a viewport switch for pages, "Reload", "Save to project" (or where it was
// saved), and the content. Pages run in a sandboxed frame that sends no referrer.
import { useLingui } from "@lingui/react/macro";
import { RotateCw } from "lucide-react";
import { useLayoutEffect, useRef, useState } from "react";
import { formatLocale } from "../../../i18n/i18n";
import { Badge, Button, Segmented } from "../../../kit";
import type { PanelView } from "../types";

export const FRAME_SANDBOX = "allow-scripts allow-forms allow-popups allow-modals allow-downloads allow-same-origin";
const DESKTOP = { width: 1280, height: 800 };

export type Viewport = "mobile" | "desktop";

export interface FileViewProps {
  view: PanelView;
  agentName: string;
  viewport: Viewport;
  onViewport: (viewport: Viewport) => void;
  // The project's name once this version of the view was saved to it.
  savedTo: string | null;
  onSave: () => void;
}

export function FileView({ view, agentName, viewport, onViewport, savedTo, onSave }: FileViewProps) {
  const { t } = useLingui();
  const [reloads, setReloads] = useState(0);
  const file = typeof view.file === "string" ? view.file : "";
  const url = typeof view.url === "string" ? view.url : "";
  const updated = typeof view.updatedAt === "number" ? new Intl.DateTimeFormat(formatLocale(), { timeStyle: "short" }).format(view.updatedAt) : "";
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-file-view={view.id}>
      <div className="flex flex-wrap items-center gap-2 border-b border-border px-3 py-1.5 text-xs text-muted">
        <span className="rounded bg-sunk px-1.5 py-0.5 font-medium text-text">{agentName}</span>
        <span className="truncate font-mono">{t`${file} · updated ${updated}`}</span>
        <span className="flex-1" />
        {view.kind === "page" && (
          <Segmented<Viewport>
            aria-label={t`Viewport`}
            options={[
              { value: "mobile", label: "9:16" },
              { value: "desktop", label: t`Desktop` },
            ]}
            value={viewport}
            onChange={onViewport}
          />
        )}
        <Button size="small" type="text" icon={<RotateCw size={14} aria-hidden />} onClick={() => setReloads((n) => n + 1)}>
          {t`Reload`}
        </Button>
        {savedTo !== null ? (
          <Badge tone="ok">{t`Saved to ${savedTo}`}</Badge>
        ) : (
          <Button size="small" type="outlined" onClick={onSave}>
            {t`Save to project`}
          </Button>
        )}
      </div>
      <div className="flex min-h-0 flex-1 flex-col items-center overflow-auto p-3">
        {view.kind === "page" ? (
          <PageFrame key={reloads} url={url} viewport={viewport} title={file} />
        ) : view.kind === "video" ? (
          <video key={reloads} src={url} controls className="max-h-full max-w-full" />
        ) : (
          <img key={reloads} src={url} alt={file} className="max-h-full max-w-full object-contain" />
        )}
      </div>
    </div>
  );
}

// Desktop pages are laid out at 1280 × 800 and scaled down to the panel's
// width, never up; mobile pages sit in a 9:16 device frame.
function PageFrame({ url, viewport, title }: { url: string; viewport: Viewport; title: string }) {
  const { t } = useLingui();
  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(DESKTOP.width);
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    setWidth(element.clientWidth);
    return () => observer.disconnect();
  }, []);
  const frame = <iframe src={url} title={title} sandbox={FRAME_SANDBOX} referrerPolicy="no-referrer" className="h-full w-full border-0 bg-white" />;
  const note = <p className="mt-2 text-center text-xs text-faint">{t`Sandboxed page · it can’t reach Pellora or files outside this session’s views`}</p>;
  if (viewport === "mobile") {
    return (
      <div ref={box} className="flex w-full flex-col items-center">
        <div className="aspect-[9/16] h-[min(70vh,720px)] overflow-hidden rounded-[22px] border-[6px] border-text/80">{frame}</div>
        {note}
      </div>
    );
  }
  const scale = Math.min(1, width / DESKTOP.width);
  const percent = Math.round(scale * 100);
  return (
    <div ref={box} className="w-full">
      <div style={{ height: DESKTOP.height * scale }} className="overflow-hidden rounded-md border border-border">
        <div style={{ width: DESKTOP.width, height: DESKTOP.height, transform: `scale(${scale})`, transformOrigin: "0 0" }}>{frame}</div>
      </div>
      <p className="mt-1 text-center font-mono text-xs text-faint">{`${DESKTOP.width} × ${DESKTOP.height} · ${percent}%`}</p>
      {note}
    </div>
  );
}
