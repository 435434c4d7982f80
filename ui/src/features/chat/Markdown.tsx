// The agent's text in the small Markdown it writes; links open in the
// system browser, and a live text ends in a caret.
import { Fragment, useMemo, type ReactNode } from "react";
import { invoke } from "../../api/ipc";
import { parseMarkdown, type Inline } from "./markdown";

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

export function Markdown({ text, caret }: { text: string; caret?: boolean }) {
  const blocks = useMemo(() => parseMarkdown(text), [text]);
  const lastParagraph = blocks.map((block) => block.kind).lastIndexOf("paragraph");
  const end = caret && lastParagraph < 0 ? <Caret /> : null;
  const nodes: ReactNode[] = blocks.map((block, i) => {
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
            {caret && i === lastParagraph && <Caret />}
          </p>
        );
    }
  });
  return (
    <div className="flex flex-col gap-2 break-words text-sm leading-relaxed" data-chat-text="">
      {nodes}
      {end}
    </div>
  );
}
