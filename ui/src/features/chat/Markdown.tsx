// The agent's text in the small Markdown it writes; links open in the
// system browser, and a live text ends in a caret.
import { forwardRef, memo, useLayoutEffect, useMemo, useRef, type ReactNode, type RefObject } from "react";
import { invoke } from "../../api/ipc";
import { cn } from "../../kit";
import { grownPieces, parseMarkdown, splitSettled, type Block, type DrawnText, type Inline } from "./markdown";

// How long the text must stay as it is before a caret blinks.
const REST_MS = 500;

// A caret is lit while text arrives and blinks once it rests
// (`data-resting`), as a text field's caret does: a blink running while a
// burst arrives kept the web view from drawing the page's frames until the
// burst was over.
function useBlinkAtRest(caret: RefObject<HTMLSpanElement | null>, change: unknown) {
  useLayoutEffect(() => {
    const element = caret.current;
    if (!element) return;
    delete element.dataset.resting;
    const timer = window.setTimeout(() => (element.dataset.resting = ""), REST_MS);
    return () => window.clearTimeout(timer);
  }, [caret, change]);
}

export function Caret() {
  const caret = useRef<HTMLSpanElement>(null);
  useBlinkAtRest(caret, null);
  return <span ref={caret} aria-hidden data-chat-caret="" className="ml-0.5 inline-block h-[1em] w-[2px] translate-y-[2px] bg-text data-[resting]:animate-pulse" />;
}

// The caret at the end of a paragraph that is still being written. The web
// view lays out only the new lines of a paragraph whose text grows at its
// very end; anything after the text in the paragraph (an inline caret) makes
// it lay out the whole paragraph again at every frame. So this caret stands
// out of the text's flow and is moved to the end of the paragraph marked
// `data-caret-end` after every change and every resize of its box.
const FloatingCaret = forwardRef<HTMLSpanElement>(function FloatingCaret(_, ref) {
  return <span ref={ref} aria-hidden data-chat-caret="" className="pointer-events-none absolute left-0 top-0 w-[2px] bg-text data-[resting]:animate-pulse" />;
});

// The paragraph's last non-empty text node, however deep (a bold or a link
// can end it).
function lastText(node: Node): Text | null {
  for (let child = node.lastChild; child; child = child.previousSibling) {
    if (child.nodeType === Node.TEXT_NODE && (child as Text).length > 0) return child as Text;
    const inner = lastText(child);
    if (inner) return inner;
  }
  return null;
}

function placeCaret(caret: HTMLElement) {
  const box = caret.parentElement;
  const paragraph = box?.querySelector("[data-caret-end]");
  if (!box || !paragraph) return;
  const text = lastText(paragraph);
  let end: { x: number; top: number; height: number };
  if (text) {
    // The last character, both halves of it when it lies beyond 16 bits.
    const pair = text.length > 1 && (text.data.codePointAt(text.length - 2) ?? 0) > 0xffff;
    const range = document.createRange();
    range.setStart(text, text.length - (pair ? 2 : 1));
    range.setEnd(text, text.length);
    const rects = range.getClientRects();
    const rect = rects[rects.length - 1] ?? range.getBoundingClientRect();
    end = { x: rect.right, top: rect.top, height: rect.height };
  } else {
    const rect = paragraph.getBoundingClientRect();
    end = { x: rect.left, top: rect.top, height: parseFloat(getComputedStyle(paragraph).lineHeight) || rect.height };
  }
  const origin = box.getBoundingClientRect();
  // 2 px off the text, as the inline caret's margin sets it.
  caret.style.transform = `translate(${end.x - origin.left + 2}px, ${end.top - origin.top}px)`;
  caret.style.height = `${end.height}px`;
}

// A text that may grow at its end, drawn as `grownPieces` cuts it.
export function GrowingText({ text }: { text: string }) {
  const drawn = useRef<DrawnText>({ text: "", pieces: [] });
  const pieces = grownPieces(drawn.current, text);
  useLayoutEffect(() => {
    drawn.current = { text, pieces };
  });
  return <>{pieces}</>;
}

function openLink(href: string) {
  void invoke("plugin:opener|open_url", { url: href }).catch(() => window.open(href, "_blank", "noopener"));
}

function Pieces({ pieces }: { pieces: Inline[] }) {
  return (
    <>
      {pieces.map((piece, i) => {
        switch (piece.kind) {
          case "text":
            return <GrowingText key={i} text={piece.text} />;
          case "break":
            return <br key={i} />;
          case "code":
            return (
              <code key={i} className="rounded bg-sunk px-1 font-mono text-[0.9em]">
                {piece.text}
              </code>
            );
          case "bold":
            return <strong key={i}>{piece.text}</strong>;
          case "italic":
            return <em key={i}>{piece.text}</em>;
          case "link":
            return (
              <a
                key={i}
                href={piece.href}
                className="text-accent underline"
                onClick={(event) => {
                  event.preventDefault();
                  openLink(piece.href);
                }}
              >
                {piece.text}
              </a>
            );
        }
      })}
    </>
  );
}

// The blocks as elements; `caretAt` is the paragraph that ends in the caret
// (-1: none).
function blockNodes(blocks: Block[], caretAt: number): ReactNode[] {
  return blocks.map((block, i) => {
    switch (block.kind) {
      case "code":
        return (
          <pre key={i} className="overflow-x-auto rounded-md bg-sunk p-2 font-mono text-xs">
            <GrowingText text={block.text} />
          </pre>
        );
      case "heading":
        return (
          <p key={i} className="font-semibold">
            <Pieces pieces={block.inline} />
          </p>
        );
      case "list": {
        const List = block.ordered ? "ol" : "ul";
        return (
          <List key={i} className={block.ordered ? "list-decimal pl-5" : "list-disc pl-5"}>
            {block.items.map((item, j) => (
              <li key={j}>
                <Pieces pieces={item} />
              </li>
            ))}
          </List>
        );
      }
      case "paragraph":
        return (
          <p key={i} data-caret-end={i === caretAt ? "" : undefined}>
            <Pieces pieces={block.inline} />
          </p>
        );
    }
  });
}

const lastParagraph = (blocks: Block[]) => blocks.map((block) => block.kind).lastIndexOf("paragraph");

// The settled blocks of a live reply: drawn again only when a new block
// settles or the caret moves in or out.
const SettledBlocks = memo(function SettledBlocks({ blocks, caretAt }: { blocks: Block[]; caretAt: number }) {
  return <>{blockNodes(blocks, caretAt)}</>;
});

// A live text (the one with the caret) is read and drawn in settled blocks
// and a growing tail. The caret goes at the end of the last paragraph, or
// at the end when there is none.
function LiveMarkdown({ text }: { text: string }) {
  const caret = useRef<HTMLSpanElement>(null);
  const { settled, tail } = useMemo(() => splitSettled(text), [text]);
  const settledBlocks = useMemo(() => parseMarkdown(settled), [settled]);
  const tailBlocks = useMemo(() => parseMarkdown(tail), [tail]);
  const tailCaret = lastParagraph(tailBlocks);
  const settledCaret = tailCaret < 0 ? lastParagraph(settledBlocks) : -1;
  const floating = tailCaret >= 0 || settledCaret >= 0;
  useLayoutEffect(() => {
    if (caret.current) placeCaret(caret.current);
  });
  useBlinkAtRest(caret, text);
  useLayoutEffect(() => {
    const element = caret.current;
    const box = element?.parentElement;
    if (!element || !box || typeof ResizeObserver === "undefined") return;
    const watcher = new ResizeObserver(() => placeCaret(element));
    watcher.observe(box);
    return () => watcher.disconnect();
  }, [floating]);
  return (
    <>
      <SettledBlocks blocks={settledBlocks} caretAt={settledCaret} />
      {blockNodes(tailBlocks, tailCaret)}
      {floating ? <FloatingCaret ref={caret} /> : <Caret />}
    </>
  );
}

export function Markdown({ text, caret }: { text: string; caret?: boolean }) {
  const blocks = useMemo(() => (caret ? [] : parseMarkdown(text)), [text, caret]);
  return (
    <div className={cn("flex flex-col gap-2 break-words text-sm leading-relaxed", caret && "relative")} data-chat-text="">
      {caret ? <LiveMarkdown text={text} /> : blockNodes(blocks, -1)}
    </div>
  );
}
