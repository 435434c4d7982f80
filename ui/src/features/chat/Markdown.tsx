// The agent's text in the small Markdown it writes; links open in the
// system browser, and a live text ends in a caret.
import { Fragment, memo, useMemo, type ReactNode } from "react";
import { invoke } from "../../api/ipc";
import { parseMarkdown, splitSettled, type Block, type Inline } from "./markdown";

export function Caret() {
  return <span aria-hidden data-chat-caret="" className="ml-0.5 inline-block h-[1em] w-[2px] translate-y-[2px] animate-pulse bg-text" />;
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
            return <Fragment key={i}>{piece.text}</Fragment>;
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
            {block.text}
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
          <p key={i}>
            <Pieces pieces={block.inline} />
            {i === caretAt && <Caret />}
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
  const { settled, tail } = useMemo(() => splitSettled(text), [text]);
  const settledBlocks = useMemo(() => parseMarkdown(settled), [settled]);
  const tailBlocks = useMemo(() => parseMarkdown(tail), [tail]);
  const tailCaret = lastParagraph(tailBlocks);
  const settledCaret = tailCaret < 0 ? lastParagraph(settledBlocks) : -1;
  return (
    <>
      <SettledBlocks blocks={settledBlocks} caretAt={settledCaret} />
      {blockNodes(tailBlocks, tailCaret)}
      {tailCaret < 0 && settledCaret < 0 && <Caret />}
    </>
  );
}

export function Markdown({ text, caret }: { text: string; caret?: boolean }) {
  const blocks = useMemo(() => (caret ? [] : parseMarkdown(text)), [text, caret]);
  return (
    <div className="flex flex-col gap-2 break-words text-sm leading-relaxed" data-chat-text="">
      {caret ? <LiveMarkdown text={text} /> : blockNodes(blocks, -1)}
    </div>
  );
}
