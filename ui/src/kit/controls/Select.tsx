import { useCallback, useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useLingui } from "@lingui/react/macro";
import { Check, ChevronDown, Plus, Search } from "lucide-react";
import { cn } from "../cn";
import { fieldLook } from "./Field";
import { isTypeaheadKey, typeaheadMatch, type TypeaheadBuffer } from "./typeahead";

export type SelectValue = string | number;

export interface SelectOption {
  value: SelectValue;
  label: string;
  disabled?: boolean;
}

export interface SelectProps {
  options: SelectOption[];
  value?: SelectValue;
  defaultValue?: SelectValue;
  onChange?: (value: SelectValue | undefined) => void;
  placeholder?: ReactNode;
  status?: "error";
  size?: "small";
  allowClear?: boolean;
  showSearch?: boolean;
  variant?: "field" | "filter";
  filterLabel?: ReactNode;
  filterOn?: boolean;
  disabled?: boolean;
  // Options marked as chosen besides `value`, for a filter that holds several.
  marked?: readonly SelectValue[];
  id?: string;
  className?: string;
  "aria-label"?: string;
  "aria-labelledby"?: string;
}

type Item = { kind: "clear" } | { kind: "option"; option: SelectOption };

const GAP = 4;
const MARGIN = 8;
const MAX_HEIGHT = 296;
const MAX_WIDTH = 420;

const same = (a: SelectValue | undefined, b: SelectValue | undefined) => a !== undefined && b !== undefined && String(a) === String(b);
const isChosen = (value: SelectValue | undefined): value is SelectValue => value !== undefined && value !== "";

interface Placement {
  style: CSSProperties;
  side: "top" | "bottom";
}

function place(trigger: DOMRect, contentHeight: number): Placement {
  const below = innerHeight - trigger.bottom - GAP - MARGIN;
  const above = trigger.top - GAP - MARGIN;
  const wanted = Math.min(contentHeight, MAX_HEIGHT);
  const up = below < wanted && above > below;
  const maxWidth = Math.min(MAX_WIDTH, innerWidth - 2 * MARGIN);
  const width = Math.min(Math.max(trigger.width, 0), maxWidth);
  const left = Math.max(MARGIN, Math.min(trigger.left, innerWidth - MARGIN - width));
  const style: CSSProperties = up
    ? { bottom: innerHeight - trigger.top + GAP, maxHeight: Math.min(MAX_HEIGHT, above), transformOrigin: "bottom" }
    : { top: trigger.bottom + GAP, maxHeight: Math.min(MAX_HEIGHT, below), transformOrigin: "top" };
  return { style: { ...style, left, minWidth: trigger.width, maxWidth }, side: up ? "top" : "bottom" };
}

export function Select(props: SelectProps) {
  const { options, placeholder, status, size, allowClear, showSearch, variant = "field", filterLabel, filterOn, disabled, className } = props;
  const { t } = useLingui();
  const own = useId();
  const id = props.id ?? `select-${own.replace(/:/g, "")}`;
  const listId = `${id}-list`;
  const uncontrolled = props.defaultValue !== undefined;
  const [inner, setInner] = useState<SelectValue | undefined>(props.defaultValue);
  const value = uncontrolled ? inner : props.value;

  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const [highlight, setHighlight] = useState(-1);
  const [placement, setPlacement] = useState<Placement | undefined>();
  const triggerRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const buffer = useRef<TypeaheadBuffer>({ text: "", at: 0 });
  // Where typeahead starts while closed: the option highlighted when last open.
  const lastHighlight = useRef<SelectValue | undefined>(undefined);

  const items = useMemo<Item[]>(() => {
    const query = search.trim().toLowerCase();
    const list: Item[] = [];
    if (allowClear && isChosen(value) && query === "") list.push({ kind: "clear" });
    for (const option of options) if (option.label.toLowerCase().includes(query)) list.push({ kind: "option", option });
    return list;
  }, [options, search, allowClear, value]);

  const enabled = (item: Item | undefined) => item !== undefined && (item.kind === "clear" || !item.option.disabled);
  const chosenOption = options.find((o) => same(o.value, value));
  const shown = chosenOption?.label ?? (isChosen(value) ? String(value) : undefined);

  const close = useCallback((focusTrigger: boolean) => {
    setOpen(false);
    setPlacement(undefined);
    if (focusTrigger) triggerRef.current?.focus();
  }, []);

  useEffect(() => {
    if (!open) return;
    const item = items[highlight];
    lastHighlight.current = item?.kind === "option" ? item.option.value : lastHighlight.current;
  }, [open, items, highlight]);

  const openList = () => {
    if (disabled || open) return;
    setSearch("");
    const index = options.findIndex((o) => same(o.value, value));
    setHighlight(index < 0 ? -1 : index + (allowClear && isChosen(value) ? 1 : 0));
    setOpen(true);
  };

  const choose = (item: Item | undefined) => {
    if (!item || !enabled(item)) return;
    close(true);
    const next = item.kind === "clear" ? undefined : item.option.value;
    if (same(next, value) || (next === undefined && !isChosen(value))) return;
    if (uncontrolled) setInner(next);
    props.onChange?.(next);
  };

  const move = (from: number, step: 1 | -1) => {
    for (let i = from + step; i >= 0 && i < items.length; i += step) if (enabled(items[i])) return setHighlight(i);
  };
  const edge = (last: boolean) => {
    const indices = items.map((_, i) => i).filter((i) => enabled(items[i]));
    const target = last ? indices.at(-1) : indices[0];
    if (target !== undefined) setHighlight(target);
  };

  const typeahead = (char: string) => {
    const optionItems: Item[] = open ? items : options.map((option) => ({ kind: "option", option }));
    const labels = optionItems.map((item) => (item.kind === "option" && !item.option.disabled ? item.option.label : undefined));
    const from = open ? highlight : options.findIndex((o) => same(o.value, lastHighlight.current));
    const match = typeaheadMatch(buffer.current, char, Date.now(), labels, from);
    if (match < 0) return;
    if (open) setHighlight(match);
    else {
      const item = optionItems[match];
      if (item?.kind === "option" && !same(item.option.value, value)) {
        if (uncontrolled) setInner(item.option.value);
        props.onChange?.(item.option.value);
      }
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    const inSearch = event.target === searchRef.current;
    if (!open) {
      if (["ArrowDown", "ArrowUp", "Enter", " "].includes(event.key)) {
        event.preventDefault();
        openList();
      } else if (isTypeaheadKey(event)) {
        event.preventDefault();
        typeahead(event.key);
      }
      return;
    }
    switch (event.key) {
      case "Escape":
        event.preventDefault();
        event.stopPropagation();
        close(true);
        return;
      case "Tab":
        close(true);
        return;
      case "ArrowDown":
        event.preventDefault();
        move(highlight, 1);
        return;
      case "ArrowUp":
        event.preventDefault();
        move(highlight < 0 ? items.length : highlight, -1);
        return;
      case "Enter":
        event.preventDefault();
        choose(items[highlight]);
        return;
    }
    if (inSearch) return;
    if (event.key === " ") {
      event.preventDefault();
      choose(items[highlight]);
    } else if (event.key === "Home" || event.key === "End") {
      event.preventDefault();
      edge(event.key === "End");
    } else if (isTypeaheadKey(event)) {
      event.preventDefault();
      typeahead(event.key);
    }
  };

  // Measure once shown, then place; the search box takes focus once placed.
  useLayoutEffect(() => {
    if (!open || !triggerRef.current || !listRef.current) return;
    setPlacement(place(triggerRef.current.getBoundingClientRect(), listRef.current.scrollHeight));
  }, [open]);
  useEffect(() => {
    if (placement && showSearch) searchRef.current?.focus({ preventScroll: true });
  }, [placement, showSearch]);
  // Keep the highlighted item in view by scrolling the list alone (scrolling
  // the page would close the list).
  useEffect(() => {
    const item = open && highlight >= 0 ? document.getElementById(`${listId}-${highlight}`) : null;
    const box = item?.parentElement;
    if (!item || !box) return;
    if (item.offsetTop < box.scrollTop) box.scrollTop = item.offsetTop;
    else if (item.offsetTop + item.offsetHeight > box.scrollTop + box.clientHeight) box.scrollTop = item.offsetTop + item.offsetHeight - box.clientHeight;
  }, [open, highlight, listId]);

  useEffect(() => {
    if (!open) return;
    const outside = (target: EventTarget | null) =>
      !(target instanceof Node) || !(triggerRef.current?.contains(target) || listRef.current?.contains(target));
    const onPointerDown = (event: PointerEvent) => outside(event.target) && close(false);
    // The list is placed against the trigger once; only a scroll that moves
    // the trigger leaves it misplaced. Scrolls elsewhere (a neighbour
    // redrawing, a list of its own) keep it open.
    const at = triggerRef.current?.getBoundingClientRect();
    const onScroll = () => {
      const now = triggerRef.current?.getBoundingClientRect();
      if (!at || !now || Math.abs(now.top - at.top) > 1 || Math.abs(now.left - at.left) > 1) close(false);
    };
    const onResize = () => close(false);
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("scroll", onScroll, true);
    addEventListener("resize", onResize);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("scroll", onScroll, true);
      removeEventListener("resize", onResize);
    };
  }, [open, close]);

  const name = props["aria-label"];
  const labelledBy = props["aria-labelledby"];
  const filter = variant === "filter";

  const trigger = (
    <button
      ref={triggerRef}
      id={id}
      type="button"
      role="combobox"
      aria-haspopup="listbox"
      aria-expanded={open}
      aria-controls={open ? listId : undefined}
      aria-activedescendant={open && !showSearch && highlight >= 0 ? `${listId}-${highlight}` : undefined}
      aria-invalid={status === "error" ? true : undefined}
      aria-label={name}
      aria-labelledby={labelledBy}
      disabled={disabled}
      data-state={open ? "open" : "closed"}
      onClick={() => (open ? close(true) : openList())}
      onKeyDown={onKeyDown}
      onKeyUp={(event) => event.key === " " && event.preventDefault()}
      className={cn(
        filter
          ? cn(
              "inline-flex h-[30px] items-center gap-1.5 rounded-md border px-2.5 text-[13px] font-medium transition disabled:cursor-not-allowed disabled:opacity-45",
              filterOn ? "border-solid border-border-strong bg-sunk text-text" : "border-dashed border-border-strong bg-transparent text-muted",
            )
          : cn(fieldLook(status === "error", size === "small"), "flex items-center justify-between gap-2 text-left"),
        open && "border-accent ring-3 ring-accent-soft",
        className,
      )}
    >
      {filter ? (
        <>
          {filterOn ? <ChevronDown aria-hidden size={13} /> : <Plus aria-hidden size={13} />}
          <span>{filterLabel}</span>
          <span aria-hidden className="text-faint">
            ·
          </span>
          <span className="truncate">{shown ?? placeholder}</span>
        </>
      ) : (
        <>
          <span className={cn("truncate", shown === undefined && "text-faint")}>{shown ?? placeholder ?? "\u00a0"}</span>
          <ChevronDown aria-hidden size={16} className={cn("shrink-0 text-faint transition", open && "rotate-180")} />
        </>
      )}
    </button>
  );

  const list = open
    ? createPortal(
        <div
          ref={listRef}
          data-side={placement?.side}
          style={placement ? { position: "fixed", ...placement.style } : { position: "fixed", left: -10000, top: 0, visibility: "hidden" }}
          className="z-60 flex animate-pop-in flex-col overflow-hidden rounded-[10px] border border-border bg-surface shadow-sheet"
          onPointerDown={(event) => event.target !== searchRef.current && event.preventDefault()}
        >
          {showSearch && (
            <div className="flex h-9 shrink-0 items-center gap-2 border-b border-border px-2.5">
              <Search aria-hidden size={14} className="text-faint" />
              <input
                ref={searchRef}
                role="combobox"
                aria-label={t`Filter options`}
                aria-controls={listId}
                aria-expanded
                aria-activedescendant={highlight >= 0 ? `${listId}-${highlight}` : undefined}
                placeholder={t`Search…`}
                value={search}
                onChange={(event) => {
                  setSearch(event.target.value);
                  setHighlight(event.target.value.trim() ? 0 : -1);
                }}
                onKeyDown={onKeyDown}
                className="h-9 min-w-0 flex-1 bg-transparent text-sm outline-none focus:outline-none"
              />
            </div>
          )}
          <div id={listId} role="listbox" aria-label={name} aria-labelledby={name ? undefined : (labelledBy ?? id)} className="relative overflow-y-auto overscroll-contain p-1">
            {items.length === 0 && <div className="px-2 py-1.5 text-sm text-faint">{t`No matches`}</div>}
            {items.map((item, index) => {
              const selected = item.kind === "option" && (same(item.option.value, value) || Boolean(props.marked?.some((m) => same(m, item.option.value))));
              const off = !enabled(item);
              return (
                <div
                  key={item.kind === "clear" ? "\u0000clear" : String(item.option.value)}
                  id={`${listId}-${index}`}
                  role="option"
                  aria-selected={selected}
                  aria-disabled={off || undefined}
                  onPointerMove={() => !off && index !== highlight && setHighlight(index)}
                  onClick={() => choose(item)}
                  className={cn(
                    "flex min-h-8 cursor-pointer items-center justify-between gap-2 rounded-md px-2 py-1.5 text-sm",
                    index === highlight && "bg-hover",
                    off && "cursor-not-allowed opacity-50",
                    item.kind === "clear" && "text-muted",
                  )}
                >
                  <span className="truncate">{item.kind === "clear" ? t`Clear selection` : item.option.label}</span>
                  {selected && <Check aria-hidden size={15} className="shrink-0 text-accent" />}
                </div>
              );
            })}
          </div>
        </div>,
        document.body,
      )
    : null;

  return (
    <>
      {trigger}
      {list}
    </>
  );
}

export interface FilterSelectProps {
  label: string;
  value?: SelectValue;
  defaultValue?: SelectValue;
  options: SelectOption[];
  onChange?: (value: SelectValue | undefined) => void;
  disabled?: boolean;
  placeholder?: ReactNode;
  className?: string;
}

// A filter chip: switched on whenever its value differs from its default.
export function FilterSelect({ label, value, defaultValue, options, onChange, disabled, placeholder, className }: FilterSelectProps) {
  const { t } = useLingui();
  const chosen = options.find((o) => same(o.value, value))?.label ?? (value === undefined ? "" : String(value));
  return (
    <Select
      variant="filter"
      filterLabel={label}
      filterOn={!same(value, defaultValue) && !(value === undefined && defaultValue === undefined)}
      value={value}
      options={options}
      onChange={onChange}
      disabled={disabled}
      placeholder={placeholder}
      className={className}
      aria-label={t`${label}: ${chosen}`}
    />
  );
}
