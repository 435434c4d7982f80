// A consent or preset sentence with its policy names as links, opened in
// the person's browser rather than inside the app.
import { invoke, isDesktopApp } from "../../../api/ipc";
import type { SentencePart } from "../rules/consent-texts";

function openPolicy(href: string) {
  if (!isDesktopApp()) return void window.open(href, "_blank", "noopener");
  void invoke("plugin:opener|open_url", { url: href }).catch(() => undefined);
}

export function SentenceText({ parts }: { parts: readonly SentencePart[] }) {
  return (
    <span lang="en">
      {parts.map((part, index) =>
        typeof part === "string" ? (
          <span key={index}>{part}</span>
        ) : (
          <a
            key={index}
            href={part.href}
            className="text-accent underline"
            onClick={(event) => {
              event.preventDefault();
              event.stopPropagation();
              openPolicy(part.href);
            }}
          >
            {part.text}
          </a>
        ),
      )}
    </span>
  );
}
