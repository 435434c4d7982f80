// The editor's agent field: the built-in agent first, then the agent command
// lines of this computer, in a list that opens below the field (or above it
// when there is more room there).
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { Trans, useLingui } from "@lingui/react/macro";
import { ChevronDown, RefreshCw } from "lucide-react";
import { BUILT_IN_AGENT_KIND } from "../../app/helpers";
import { Button, cn } from "../../kit";
import { fieldLook } from "../../kit/controls/Field";
import { AgentTile } from "../sessions/AgentTile";
import { scanAgents } from "../sessions/detection";
import { agentOf, BUILT_IN_AGENT, type Availability } from "./agents";
import type { AutomationAgent } from "./records";

const MAX_HEIGHT = 360;
const GAP = 4;
const MARGIN = 8;

type Row = { agent: AutomationAgent; detail: string; disabled: boolean };

function placeList(field: DOMRect, height: number): CSSProperties {
  const wanted = Math.min(height, MAX_HEIGHT);
  const below = innerHeight - field.bottom - GAP - MARGIN;
  const above = field.top - GAP - MARGIN;
  const up = below < wanted && above > below;
  const left = Math.max(MARGIN, Math.min(field.left, innerWidth - MARGIN - field.width));
  const room = up ? above : below;
  return {
    position: "fixed",
    left,
    width: field.width,
    maxHeight: Math.min(MAX_HEIGHT, room),
    ...(up ? { bottom: innerHeight - field.top + GAP } : { top: field.bottom + GAP }),
  };
}

export function AgentPicker({
  id,
  value,
  agents,
  lastCli,
  scanning,
  error,
  onChange,
  openProviders,
}: {
  id: string;
  value: AutomationAgent | null;
  agents: Availability;
  lastCli: string | null;
  scanning: boolean;
  error?: string;
  onChange: (agent: AutomationAgent) => void;
  openProviders: () => void;
}) {
  const { t } = useLingui();
  const listId = useId();
  const field = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [style, setStyle] = useState<CSSProperties | null>(null);
  const [active, setActive] = useState(0);

  const cliDetail = (row: { cmd: string; version: string | null; id: string }) => {
    const base = agents.desktop ? [row.cmd, row.version].filter(Boolean).join(" ") : t`Not checked in a browser`;
    return row.id === lastCli ? `${base} · ${t`Last used`}` : base;
  };
  const rows: Row[] = [
    { agent: BUILT_IN_AGENT, detail: agents.provider ? t`Built in · uses your AI provider` : t`Needs an AI provider`, disabled: !agents.provider },
    ...agents.clis.map((row) => ({ agent: agentOf(row), detail: cliDetail(row), disabled: false })),
  ];
  const enabled = rows.map((row, i) => (row.disabled ? -1 : i)).filter((i) => i >= 0);
  const open = style !== null;

  const close = useCallback((focus: boolean) => {
    setStyle(null);
    if (focus) field.current?.focus();
  }, []);
  const show = () => {
    const at = rows.findIndex((row) => row.agent.kind === value?.kind && !row.disabled);
    setActive(at >= 0 ? at : (enabled[0] ?? 0));
    setStyle(placeList(field.current!.getBoundingClientRect(), MAX_HEIGHT));
  };
  const choose = (index: number) => {
    const row = rows[index];
    if (!row || row.disabled) return;
    onChange(row.agent);
    close(true);
  };

  // Measured again once drawn, so a short list opens below when it fits.
  useLayoutEffect(() => {
    if (!open || !list.current || !field.current) return;
    setStyle((held) => {
      const next = placeList(field.current!.getBoundingClientRect(), list.current!.scrollHeight);
      return JSON.stringify(next) === JSON.stringify(held) ? held : next;
    });
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const outside = (event: Event) => {
      const target = event.target as Node;
      if (!list.current?.contains(target) && !field.current?.contains(target)) close(false);
    };
    const resize = () => close(false);
    addEventListener("pointerdown", outside, true);
    addEventListener("scroll", outside, true);
    addEventListener("resize", resize);
    return () => {
      removeEventListener("pointerdown", outside, true);
      removeEventListener("scroll", outside, true);
      removeEventListener("resize", resize);
    };
  }, [open, close]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (!open) {
      if (["ArrowDown", "ArrowUp", "Enter", " "].includes(event.key)) {
        event.preventDefault();
        show();
      }
      return;
    }
    const at = enabled.indexOf(active);
    const moves: Record<string, number | undefined> = {
      ArrowDown: enabled[Math.min(enabled.length - 1, at + 1)],
      ArrowUp: enabled[Math.max(0, at - 1)],
      Home: enabled[0],
      End: enabled[enabled.length - 1],
    };
    if (event.key in moves) {
      event.preventDefault();
      if (moves[event.key] !== undefined) setActive(moves[event.key]!);
    } else if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      choose(active);
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      close(true);
    } else if (event.key === "Tab") close(false);
  };

  const missing = agents.missing.join(", ");
  const footer = !agents.desktop
    ? t`The desktop app checks which CLIs are installed.`
    : scanning
      ? t`Looking for agent CLIs on this computer…`
      : agents.missing.length > 0
        ? t`Not found: ${missing}`
        : t`Every agent CLI Pellora knows is installed.`;

  return (
    <>
      <button
        ref={field}
        id={id}
        type="button"
        role="combobox"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-activedescendant={open ? `${listId}-${active}` : undefined}
        aria-invalid={error ? true : undefined}
        className={cn(fieldLook(Boolean(error), false), "flex items-center gap-2 text-left")}
        onClick={() => (open ? close(false) : show())}
        onKeyDown={onKeyDown}
      >
        {value ? (
          <>
            <AgentTile mono={value.mono} />
            <span className="min-w-0 flex-1 truncate">{value.kind === BUILT_IN_AGENT_KIND ? t`Pellora agent` : value.name}</span>
          </>
        ) : (
          <span className="flex-1 text-faint">{t`Pick an agent`}</span>
        )}
        <ChevronDown size={14} aria-hidden className="text-faint" />
      </button>
      {open &&
        createPortal(
          <div ref={list} style={style} className="z-[80] flex flex-col overflow-hidden rounded-lg border border-border bg-surface shadow-sheet" data-agent-picker="">
            <div id={listId} role="listbox" aria-label={t`Agent`} className="min-h-0 flex-1 overflow-y-auto p-1">
              {rows.map((row, i) => (
                <div key={row.agent.kind}>
                  {i === 1 && <div className="px-2 pb-1 pt-2 text-xs font-semibold text-faint">{agents.desktop ? t`Agent CLIs on this computer` : t`Agent CLIs`}</div>}
                  <div
                    id={`${listId}-${i}`}
                    role="option"
                    aria-selected={value?.kind === row.agent.kind}
                    aria-disabled={row.disabled || undefined}
                    className={cn("flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5", i === active && "bg-hover", row.disabled && "cursor-not-allowed opacity-50")}
                    onPointerEnter={() => !row.disabled && setActive(i)}
                    onClick={() => choose(i)}
                  >
                    <AgentTile mono={row.agent.mono} />
                    <span className="flex min-w-0 flex-1 flex-col">
                      <span className="truncate">{row.agent.kind === BUILT_IN_AGENT_KIND ? t`Pellora agent` : row.agent.name}</span>
                      <span className="truncate text-xs text-faint">{row.detail}</span>
                    </span>
                    {row.disabled && (
                      <Button size="small" type="text" onClick={openProviders}>
                        <Trans>Set up in AI providers</Trans>
                      </Button>
                    )}
                  </div>
                </div>
              ))}
            </div>
            <div className="flex items-center gap-2 border-t border-border px-3 py-2 text-xs text-faint">
              <span className="flex-1">{footer}</span>
              {agents.desktop && (
                <Button size="small" type="text" icon={<RefreshCw size={13} aria-hidden />} disabled={scanning} onClick={() => void scanAgents(true)}>
                  <Trans>Rescan</Trans>
                </Button>
              )}
            </div>
          </div>,
          document.body,
        )}
    </>
  );
}
