// What earlier messages were summarised into, and what they were.
import { useCallback, useEffect, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import * as Dialog from "@radix-ui/react-dialog";
import { AlertTriangle, ChevronRight } from "lucide-react";
import { Button, Spinner, cn } from "../../kit";
import { commandErrorText } from "../../app/helpers";
import { formatLocale } from "../../i18n/i18n";
import { Markdown } from "./Markdown";

interface Original {
  role?: string;
  toolName?: string;
  text?: string;
  content?: { type?: string; text?: string }[] | string;
}

function originalText(original: Original): string {
  if (typeof original.text === "string") return original.text;
  if (typeof original.content === "string") return original.content;
  return (original.content ?? []).filter((block) => block.type === "text" && block.text).map((block) => block.text).join("\n");
}

interface Summary {
  at?: number;
  model?: string;
  summary?: string;
  originals?: Original[];
}

type Send = (op: Record<string, unknown>) => Promise<unknown>;

export function SummarySheet({ entryId, send, onClose }: { entryId: string; send: Send; onClose: () => void }) {
  const { t } = useLingui();
  const [state, setSummary] = useState<{ loading: boolean; value: Summary | null; error: string }>({ loading: true, value: null, error: "" });
  const [open, setOpen] = useState(false);
  const load = useCallback(() => {
    setSummary({ loading: true, value: null, error: "" });
    send({ op: "compaction_detail", entryId }).then(
      (value) => setSummary({ loading: false, value: (value ?? {}) as Summary, error: "" }),
      (failure) => setSummary({ loading: false, value: null, error: commandErrorText(failure) }),
    );
  }, [entryId, send]);
  useEffect(load, [load]);
  const value = state.value;
  const error = state.error;
  const originals = value?.originals ?? [];
  const replaced = originals.length;
  const speaker = (original: Original) => (original.role === "user" ? t`You` : original.role === "assistant" ? t`Pellora agent` : original.toolName || t`Tool`);
  const when = typeof value?.at === "number" ? new Date(value.at).toLocaleString(formatLocale(), { dateStyle: "medium", timeStyle: "short" }) : "";
  const model = (value?.model ?? "").replace(/^[^/]*\//, "");
  return (
    <Dialog.Root open onOpenChange={(next) => !next && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/30" />
        <Dialog.Content className="fixed inset-y-0 right-0 z-50 flex w-[520px] max-w-full flex-col gap-3 overflow-y-auto bg-surface p-5 shadow-lg">
          <Dialog.Title className="text-base font-semibold">
            <Trans>Earlier messages, summarised</Trans>
          </Dialog.Title>
          <Dialog.Description className="sr-only">
            <Trans>What the Pellora agent now works from</Trans>
          </Dialog.Description>
          {state.loading ? (
            <p className="flex items-center gap-2 text-sm text-muted">
              <Spinner />
              <Trans>Loading the summary…</Trans>
            </p>
          ) : state.error ? (
            <div className="flex flex-col gap-2 rounded-md bg-warn-soft p-3 text-sm text-warn">
              <p className="flex items-center gap-2 font-semibold">
                <AlertTriangle size={14} aria-hidden />
                <Trans>The summary couldn’t be read</Trans>
              </p>
              <p>{t`The conversation is intact. The full history stays in the session folder. ${error}`}</p>
              <Button size="small" type="outlined" className="self-start" onClick={load}>
                <Trans>Retry</Trans>
              </Button>
            </div>
          ) : (
            <>
              <p className="text-xs text-muted">{[when, model].filter(Boolean).join(" · ")}</p>
              <p className="text-sm font-medium">
                <Trans>What the Pellora agent now works from</Trans>
              </p>
              {value?.summary ? <Markdown text={value.summary} /> : <p className="text-sm text-muted">{t`The summary is empty.`}</p>}
              <button type="button" className="flex items-center gap-1 text-sm font-medium" onClick={() => setOpen(!open)} aria-expanded={open}>
                <ChevronRight size={14} className={cn("transition-transform", open && "rotate-90")} aria-hidden />
                {t`Messages it replaced · ${replaced}`}
              </button>
              {open &&
                originals.map((original, i) => (
                  <div key={i} className="flex flex-col gap-0.5 border-l-2 border-border pl-2 text-sm">
                    <span className="text-xs font-medium text-muted">{speaker(original)}</span>
                    <span className="whitespace-pre-wrap">{originalText(original) || "—"}</span>
                  </div>
                ))}
              <p className="text-xs text-faint">
                <Trans>The summary replaces these in what the model sees. Nothing is deleted; the full history stays in the session folder.</Trans>
              </p>
            </>
          )}
          <Button type="outlined" className="mt-auto self-end" onClick={onClose}>
            <Trans>Close</Trans>
          </Button>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
