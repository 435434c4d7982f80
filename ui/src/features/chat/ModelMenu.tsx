// The tab's own provider choice, model and effort: a short list per choice
// with pins, every model a click away, the effort slider and allowances.
import { useCallback, useEffect, useRef, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Check, Pin, PinOff } from "lucide-react";
import { Button, RangeSlider, cn } from "../../kit";
import { openAccount } from "../../app/account-tab";
import { getState, setState } from "../../data/ui-state";
import { isModelPins } from "../../data/ui-state-keys";
import { spendNoun } from "./approvals";
import { currentSelection, effortLabel, effortLevels, monogram, readPins, shortList, sliderStart, togglePin, type AgentChoice, type AgentModelRef, type Pins } from "./models";
import { Popover } from "./Popover";
import type { Policy } from "./sync";

export const PINS_KEY = "chat:model-pins";
const EFFORT_DELAY_MS = 350;

type Send = (op: Record<string, unknown>) => Promise<unknown>;

const setModelOp = (choiceId: string, model: string, effort: string) => ({ op: "set_model", choiceId, model, ...(effort !== "off" ? { effort } : {}) });

export function ModelMenu({ choices, model, policy, send }: { choices: AgentChoice[]; model: AgentModelRef | null; policy: Policy | null; send: Send }) {
  const { t } = useLingui();
  const [open, setOpen] = useState(false);
  const [unfolded, setUnfolded] = useState<Set<string>>(new Set());
  const [pins, setPins] = useState<Pins>(() => readPins(getState(PINS_KEY, isModelPins)));
  const selection = currentSelection(choices, model);
  const levels = effortLevels(selection?.model);
  const [effort, setEffort] = useState(() => sliderStart(levels, selection?.effort ?? "off"));
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const close = useCallback(() => {
    setOpen(false);
    setUnfolded(new Set());
  }, []);

  const currentEffort = selection?.effort ?? "off";
  const levelKey = levels.join(",");
  useEffect(() => {
    setEffort(sliderStart(levelKey ? levelKey.split(",") : [], currentEffort));
  }, [open, currentEffort, levelKey]);
  useEffect(() => () => clearTimeout(timer.current), []);

  if (!selection) return null;
  const { choice, model: shownModel } = selection;
  const shownEffort = levels.includes(currentEffort) && currentEffort !== "off" ? ` · ${effortLabel(currentEffort)}` : "";

  const choose = (target: AgentChoice, modelId: string) => {
    close();
    if (target.id === choice.id && modelId === shownModel.id) return;
    void send(setModelOp(target.id, modelId, effort)).catch(() => undefined);
  };
  const pin = (choiceId: string, modelId: string) => {
    const next = togglePin(pins, choiceId, modelId);
    setPins(next);
    setState(PINS_KEY, Object.keys(next).length ? next : undefined);
  };
  const moveEffort = (index: number) => {
    const level = levels[index] ?? "off";
    setEffort(level);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      if (level === currentEffort) return;
      send(setModelOp(choice.id, shownModel.id, level)).catch(() => setEffort(sliderStart(levels, currentEffort)));
    }, EFFORT_DELAY_MS);
  };

  return (
    <div className="relative">
      <Button size="small" type="text" title={t`Model and effort for this tab`} onClick={() => (open ? close() : setOpen(true))} data-chat-model="">
        <span className="rounded bg-sunk px-1 text-[10px] font-semibold">{monogram(choice.label)}</span>
        {`${choice.label} · ${shownModel.name}${shownEffort}`}
      </Button>
      <Popover open={open} onClose={close} label={t`Agent work · this tab`} className="absolute bottom-full right-0 z-30 mb-1 max-h-[70vh] w-96 overflow-y-auto rounded-lg border border-border bg-surface p-2 text-sm shadow-lg">
        <p className="px-1 pb-1 text-xs font-medium text-muted">
          <Trans>Agent work · this tab</Trans>
        </p>
        {choices.map((group) => {
          const current = group.id === choice.id ? shownModel.id : null;
          const short = shortList(group, pins, current);
          const all = unfolded.has(group.id);
          const hidden = group.models.length - short.length;
          const shown = all ? group.models : group.models.filter((row) => short.includes(row.id));
          const pinned = pins[group.id] ?? [];
          return (
            <div key={group.id} className="py-1" data-model-group={group.id}>
              <p className="flex items-center gap-1 px-1 text-xs font-semibold">
                <span className="rounded bg-sunk px-1 text-[10px]">{monogram(group.label)}</span>
                {group.label}
                {group.unofficial && <span className="font-normal text-muted"> · {t`unofficial`}</span>}
              </p>
              {shown.map((row) => {
                const checked = row.id === current;
                const name = row.name;
                const isPinned = pinned.includes(row.id);
                return (
                  <div key={row.id} className="flex items-center">
                    <button type="button" role="menuitemradio" aria-checked={checked} onClick={() => choose(group, row.id)} className="flex min-w-0 flex-1 items-center gap-2 rounded px-1 py-1 text-left hover:bg-hover">
                      <Check size={14} className={cn("shrink-0", !checked && "invisible")} aria-hidden />
                      <span className="truncate">{row.name}</span>
                      {row.id === group.defaultModel && <span className="text-xs text-faint">{t`default`}</span>}
                    </button>
                    {(all || isPinned) && (
                      <Button
                        size="small"
                        type="text"
                        icon={isPinned ? <PinOff size={12} aria-hidden /> : <Pin size={12} aria-hidden />}
                        aria-label={isPinned ? t`Remove ${name} from the short list` : t`Keep ${name} in the short list`}
                        title={isPinned ? t`Remove from the short list` : t`Keep in the short list`}
                        onClick={() => pin(group.id, row.id)}
                      />
                    )}
                  </div>
                );
              })}
              {(hidden > 0 || all) && (
                <button
                  type="button"
                  className="px-1 py-0.5 text-xs text-accent"
                  onClick={() =>
                    setUnfolded((held) => {
                      const next = new Set(held);
                      if (all) next.delete(group.id);
                      else next.add(group.id);
                      return next;
                    })
                  }
                >
                  {all ? t`Fewer models` : t`All models · ${hidden} more`}
                </button>
              )}
            </div>
          );
        })}
        {levels.length > 0 && (
          <div className="border-t border-border px-1 py-2" data-chat-effort="">
            <RangeSlider
              label={t`Effort`}
              min={0}
              max={levels.length - 1}
              step={1}
              value={Math.max(0, levels.indexOf(effort))}
              onChange={moveEffort}
              minLabel={effortLabel(levels[0]!)}
              maxLabel={effortLabel(levels[levels.length - 1]!)}
              format={(index) => effortLabel(levels[index] ?? "off")}
            />
            <p className="pt-1 text-[11px] text-faint">
              <Trans>Higher effort thinks longer before answering: better on hard work, slower and more tokens.</Trans>
            </p>
          </div>
        )}
        {policy && policy.allowances.length > 0 && (
          <div className="border-t border-border px-1 py-2">
            <p className="pb-1 text-xs font-medium text-muted">
              <Trans>Allowed in this session</Trans>
            </p>
            {policy.allowances.map((allowance) => {
              const noun = spendNoun(allowance.spend);
              const shown = noun.charAt(0).toUpperCase() + noun.slice(1);
              return (
                <div key={allowance.spend} className="flex items-center justify-between">
                  <span>{shown}</span>
                  <Button size="small" type="text" title={t`The next request asks again`} aria-label={t`Reset ${noun}`} onClick={() => void send({ op: "remove_allowance", kind: allowance.spend }).catch(() => undefined)}>
                    <Trans>Reset</Trans>
                  </Button>
                </div>
              );
            })}
          </div>
        )}
        <div className="border-t border-border px-1 pt-2">
          <Button
            size="small"
            type="text"
            onClick={() => {
              close();
              openAccount("providers");
            }}
          >
            <Trans>Manage AI providers</Trans>
          </Button>
          <p className="pt-1 text-[11px] text-faint">
            <Trans>A change applies from this tab’s next message. The Agent work role in AI providers stays as it is.</Trans>
          </p>
        </div>
      </Popover>
    </div>
  );
}
