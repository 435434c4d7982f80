// One terminal agent's live terminal: the saved output first, then live
// output past it, the person's keys to the agent and the widget's size to
// its pseudo-terminal.
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";
import { useEffect, useRef } from "react";
import { FitAddon } from "@xterm/addon-fit";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { cn } from "../../../kit/cn";
import { SessionCommands } from "../commands";
import { decodeBase64, ptyHub, type PtyChunk } from "../event-hub";
import { FONT_SIZE, LINE_HEIGHT, terminalSize } from "../geometry";
import { pastMark } from "../high-water";
import { terminalCell, terminalFontFamily } from "./font";
import { terminalTheme } from "./theme";
import { keysInOrder } from "./keys-in-order";
import { replayPieces } from "./replay";
import { recordWrites } from "./written-bytes";
import { writeQueue } from "./write-queue";

interface Props {
  sessionId: string;
  agentId: string;
  label: string;
  active: boolean;
  running: boolean;
  dim: boolean;
}

const RESIZE_DELAY_MS = 100;

interface Widget {
  terminal: Terminal;
  show: () => void;
}

export function TerminalView({ sessionId, agentId, label, active, running, dim }: Props) {
  const host = useRef<HTMLDivElement>(null);
  const widget = useRef<Widget | null>(null);
  const shown = useRef({ active, running });
  shown.current = { active, running };

  useEffect(() => {
    let closed = false;
    const undo: (() => void)[] = [];
    const terminal = new Terminal({
      cursorBlink: shown.current.running,
      scrollback: 5000,
      allowTransparency: false,
      convertEol: false,
      screenReaderMode: false,
      fontSize: FONT_SIZE,
      lineHeight: LINE_HEIGHT,
      fontFamily: terminalFontFamily(),
      theme: terminalTheme(),
    });
    const fit = new FitAddon();
    terminal.loadAddon(fit);
    undo.push(() => terminal.dispose());

    const widgetWrite = recordWrites(`${sessionId}/${agentId}`, (data, done) => terminal.write(data, done));
    const write = writeQueue(widgetWrite);
    // While the saved copy is written at its own sizes, the widget keeps
    // them: neither the element nor the pseudo-terminal gets a say.
    let replaying = false;

    // Until the attach answers, chunks wait in order; after it, only bytes
    // past the mark are written.
    let mark: number | null = null;
    const kept: PtyChunk[] = [];
    const take = (chunk: PtyChunk) => {
      if (mark === null) {
        kept.push(chunk);
        return;
      }
      const part = pastMark(chunk, mark);
      if (!part) return chunk.done?.();
      write(part, chunk.done);
      mark = chunk.at + chunk.data.length;
    };

    const sendSize = () => {
      if (shown.current.running) SessionCommands.resize(sessionId, agentId, terminal.cols, terminal.rows).catch(() => undefined);
    };
    let resizeTimer: ReturnType<typeof setTimeout> | undefined;
    undo.push(() => clearTimeout(resizeTimer));
    terminal.onResize(() => {
      if (replaying) return;
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(sendSize, RESIZE_DELAY_MS);
    });
    const sendKeys = keysInOrder((data) => SessionCommands.write(sessionId, agentId, data));
    terminal.onData((data) => {
      if (shown.current.running) sendKeys(data);
    });

    // Hidden terminals are out of the page's layout, so that opening or
    // resizing one doesn't restyle every other. The widget is opened only
    // once shown: opened in a hidden element, it measures its glyphs as zero
    // wide and spaces its letters wrongly for good.
    let opened = false;
    const show = () => {
      if (!host.current) return;
      if (!opened) {
        opened = true;
        terminal.open(host.current);
        const name = label;
        terminal.textarea?.setAttribute("aria-label", t`${name} terminal`);
      }
      fit.fit();
      terminal.focus();
    };

    void (async () => {
      const cell = await terminalCell();
      if (closed || !host.current) return;
      // The size it would fit to in the terminal area, hidden or not, taken
      // before it is opened: a widget opened at another size builds its rows
      // twice.
      const area = host.current.parentElement?.parentElement;
      if (area && area.clientWidth > 0 && area.clientHeight > 0) {
        const size = terminalSize(area.clientWidth, area.clientHeight, cell);
        terminal.resize(size.cols, size.rows);
      }
      if (shown.current.active) show();

      const sizeWatch = new ResizeObserver(() => {
        if (shown.current.active && !replaying) fit.fit();
      });
      sizeWatch.observe(host.current);
      undo.push(() => sizeWatch.disconnect());
      const themeWatch = new MutationObserver(() => (terminal.options.theme = terminalTheme()));
      themeWatch.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
      undo.push(() => themeWatch.disconnect());

      const unsubscribe = await ptyHub.subscribe(sessionId, agentId, take);
      undo.push(unsubscribe);
      if (closed) return unsubscribe();
      try {
        const saved = await SessionCommands.attach(sessionId, agentId);
        if (closed) return;
        replaying = true;
        for (const piece of replayPieces(decodeBase64(saved.data), saved.sizes)) {
          if (piece.size) terminal.resize(piece.size.cols, piece.size.rows);
          await new Promise<void>((resolve) => widgetWrite(piece.data, resolve));
          if (closed) return;
        }
        mark = saved.end;
      } catch {
        mark = 0;
      }
      if (closed) return;
      replaying = false;
      // A hidden terminal keeps its size until it is shown (see the effect
      // on `active`): the area it would fit meanwhile is the chooser's, and
      // each resize restyles every open terminal.
      if (shown.current.active) show();
      widget.current = { terminal, show };
      for (const chunk of kept.splice(0)) take(chunk);
      sendSize();
    })();

    return () => {
      closed = true;
      widget.current = null;
      for (const step of undo.reverse()) step();
    };
  }, [sessionId, agentId, label]);

  useEffect(() => {
    const current = widget.current;
    if (current) current.terminal.options.cursorBlink = running;
  }, [running]);

  useEffect(() => {
    if (!active) return;
    const frame = requestAnimationFrame(() => {
      const current = widget.current;
      if (!current) return;
      current.show();
      // Rows drawn while it was being hidden had no glyphs to measure.
      current.terminal.refresh(0, current.terminal.rows - 1);
    });
    return () => cancelAnimationFrame(frame);
  }, [active]);

  return (
    <div
      className={cn("absolute inset-0 bg-surface px-4 py-3", !active && "hidden", dim && "opacity-60")}
      data-terminal={`${sessionId}/${agentId}`}
      aria-hidden={active ? undefined : true}
    >
      <div ref={host} className="h-full w-full" />
    </div>
  );
}
