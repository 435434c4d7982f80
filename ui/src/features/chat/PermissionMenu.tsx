// The policy in a chat tab: the permission mode menu with the person's
// rules, the bar while permissions are skipped, and the web mark.
import { useCallback, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import * as Dialog from "@radix-ui/react-dialog";
import { AlertTriangle, Check, Globe, ShieldCheck, X } from "lucide-react";
import { Button, cn } from "../../kit";
import { getState, setState } from "../../data/ui-state";
import { isTrue } from "../../data/ui-state-keys";
import type { Policy } from "./sync";
import { Popover } from "./Popover";
import { visibleText } from "./visible-text";

export const SKIP_WARNING_KEY = "chat:skip-warning-dismissed";

type Send = (op: Record<string, unknown>) => Promise<unknown>;

export function ModeMenu({ policy, send }: { policy: Policy; send: Send }) {
  const { t } = useLingui();
  const [open, setOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const close = useCallback(() => {
    setOpen(false);
    setConfirming(false);
  }, []);
  const modes = [
    { mode: "ask", label: t`Ask every time`, description: t`Every command and file change asks.` },
    { mode: "allowlist", label: t`Allowlist`, description: t`Read-only commands, edits in the session folder and your rules run; the rest asks.` },
    { mode: "skip", label: t`Skip permissions`, description: t`Nothing asks, spending included.` },
  ];
  const current = modes.find((row) => row.mode === policy.mode);
  const choose = (mode: string) => {
    if (mode === policy.mode) return close();
    if (mode === "skip") return setConfirming(true);
    close();
    void send({ op: "set_mode", mode }).catch(() => undefined);
  };
  const rules = policy.rules.filter((rule) => rule.origin !== "default");
  const effect = (value: string) => (value === "allow" ? t`Allow` : value === "deny" ? t`Deny` : t`Ask`);
  return (
    <div className="relative">
      <Button size="small" type="text" title={t`Permission mode for this tab`} icon={policy.mode === "skip" ? <AlertTriangle size={14} className="text-warn" aria-hidden /> : <ShieldCheck size={14} aria-hidden />} onClick={() => (open ? close() : setOpen(true))} data-chat-mode={policy.mode}>
        {current?.label ?? policy.mode}
      </Button>
      <Popover open={open} onClose={close} label={t`Permissions · this tab`}>
        <p className="px-1 pb-1 text-xs font-medium text-muted">
          <Trans>Permissions · this tab</Trans>
        </p>
        {confirming ? (
          <div className="flex flex-col gap-2 p-1">
            <p className="font-semibold">
              <Trans>Skip permissions for this tab?</Trans>
            </p>
            <p className="text-xs text-muted">
              <Trans>Commands, file changes and spending run without asking, as you. Deny rules and TikTok and YouTube review still apply; nothing else does. Reading the web can’t be undone by this mode, and your signed-in CLIs are in reach.</Trans>
            </p>
            <div className="flex gap-2">
              <Button
                size="small"
                danger
                onClick={() => {
                  close();
                  void send({ op: "set_mode", mode: "skip" }).catch(() => undefined);
                }}
              >
                <Trans>Skip permissions</Trans>
              </Button>
              <Button size="small" type="outlined" onClick={() => setConfirming(false)}>
                <Trans>Cancel</Trans>
              </Button>
            </div>
          </div>
        ) : (
          modes.map((row) => (
            <button key={row.mode} type="button" role="menuitemradio" aria-checked={row.mode === policy.mode} onClick={() => choose(row.mode)} className="flex w-full items-start gap-2 rounded px-1 py-1.5 text-left hover:bg-hover">
              <Check size={14} className={cn("mt-0.5 shrink-0", row.mode !== policy.mode && "invisible")} aria-hidden />
              <span className="flex flex-col">
                <span className="font-medium">{row.label}</span>
                <span className="text-xs text-muted">{row.description}</span>
              </span>
            </button>
          ))
        )}
        <div className="mt-2 border-t border-border px-1 pt-2">
          <p className="pb-1 text-xs font-medium text-muted">
            <Trans>Your rules</Trans>
          </p>
          {rules.length === 0 ? (
            <p className="text-xs text-muted">
              <Trans>“Allow … from now on” on a card adds a rule here.</Trans>
            </p>
          ) : (
            <ul className="flex flex-col gap-1" data-chat-rules="">
              {rules.map((rule) => {
                const pattern = visibleText(rule.pattern);
                return (
                  <li key={rule.id} className="flex items-center gap-2 text-xs" data-chat-rule={rule.pattern}>
                    <span className="w-10 shrink-0 text-muted">{effect(rule.effect)}</span>
                    <code className="min-w-0 flex-1 truncate font-mono">{pattern}</code>
                    <Button size="small" type="text" icon={<X size={12} aria-hidden />} aria-label={t`Remove ${pattern}`} title={t`Remove ${pattern}`} onClick={() => void send({ op: "remove_rule", ruleId: rule.id }).catch(() => undefined)} />
                  </li>
                );
              })}
            </ul>
          )}
          <p className="pt-2 text-[11px] text-faint">
            <Trans>Rules stay with this conversation. Deny rules and TikTok and YouTube review hold in every mode.</Trans>
          </p>
        </div>
      </Popover>
    </div>
  );
}

export function SkipWarning({ policy, send }: { policy: Policy | null; send: Send }) {
  const [dismissed, setDismissed] = useState(() => getState(SKIP_WARNING_KEY, isTrue) === true);
  if (policy?.mode !== "skip" || dismissed) return null;
  return (
    <div className="flex items-center gap-2 border-b border-border bg-warn-soft px-3 py-1.5 text-xs text-warn" data-chat-skip-warning="">
      <AlertTriangle size={14} aria-hidden />
      <span className="min-w-0 flex-1">
        <Trans>
          <strong>Skip permissions</strong> · commands, file changes and spending run without asking, as you. Deny rules and TikTok and YouTube review still apply; nothing else does.
        </Trans>
      </span>
      <Button size="small" type="outlined" onClick={() => void send({ op: "set_mode", mode: "allowlist" }).catch(() => undefined)}>
        <Trans>Use Allowlist</Trans>
      </Button>
      <Button
        size="small"
        type="text"
        onClick={() => {
          setState(SKIP_WARNING_KEY, true);
          setDismissed(true);
        }}
      >
        <Trans>Don’t show again</Trans>
      </Button>
    </div>
  );
}

export function WebMark({ send }: { send: Send }) {
  const { t } = useLingui();
  const [open, setOpen] = useState(false);
  const said = t`This conversation read the web · publishing asks you first`;
  return (
    <span className="flex min-w-0 max-w-full items-center gap-1 text-xs text-warn" data-chat-web-mark="">
      <Globe size={12} className="shrink-0" aria-hidden />
      <span className="min-w-0 truncate" title={said}>
        {said}
      </span>
      <Dialog.Root open={open} onOpenChange={setOpen}>
        <Dialog.Trigger asChild>
          <Button size="small" type="text">
            <Trans>Clear…</Trans>
          </Button>
        </Dialog.Trigger>
        <Dialog.Portal>
          <Dialog.Overlay className="fixed inset-0 z-40 bg-black/30" />
          <Dialog.Content
            className="fixed left-1/2 top-1/2 z-50 flex w-[420px] max-w-[90vw] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 rounded-lg bg-surface p-4 shadow-lg"
            onOpenAutoFocus={(event) => {
              event.preventDefault();
              (event.currentTarget as HTMLElement).querySelector<HTMLElement>("[data-last]")?.focus();
            }}
          >
            <Dialog.Title className="font-semibold">
              <Trans>Clear the web mark?</Trans>
            </Dialog.Title>
            <Dialog.Description className="text-sm text-muted">
              <Trans>Only if nothing from the web is still in play: no fetched text in files the agent will use, no request it made from it. Publishing to accounts opened to agents goes direct again, and your rules apply to commands again.</Trans>
            </Dialog.Description>
            <div className="flex justify-end gap-2">
              <Button size="small" danger onClick={() => send({ op: "clear_taint" }).then(() => setOpen(false), () => undefined)}>
                <Trans>Clear the mark</Trans>
              </Button>
              <Button size="small" type="outlined" data-last="" onClick={() => setOpen(false)}>
                <Trans>Keep it</Trans>
              </Button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </span>
  );
}
