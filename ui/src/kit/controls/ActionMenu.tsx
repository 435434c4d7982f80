import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { cn } from "../cn";
import { Button } from "./Button";

export interface MenuItem {
  key: string;
  label: ReactNode;
  hint?: ReactNode;
  danger?: boolean;
  disabled?: boolean;
  onSelect?: () => void;
}

const GAP = 4;
const ROOM_BELOW = 200;

export function ActionMenu({ label, icon, title, items, className, "aria-label": name }: {
  label?: ReactNode;
  icon?: ReactNode;
  title?: string;
  items: MenuItem[];
  className?: string;
  "aria-label"?: string;
}) {
  const [style, setStyle] = useState<CSSProperties | undefined>();
  const triggerRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const open = style !== undefined;

  const close = useCallback((focusTrigger: boolean) => {
    setStyle(undefined);
    if (focusTrigger) triggerRef.current?.focus();
  }, []);

  const toggle = () => {
    if (open) return close(false);
    const box = triggerRef.current!.getBoundingClientRect();
    const below = innerHeight - box.bottom;
    const up = below < ROOM_BELOW && box.top > below;
    setStyle({
      position: "fixed",
      right: innerWidth - box.right,
      ...(up ? { bottom: innerHeight - box.top + GAP } : { top: box.bottom + GAP }),
    });
  };

  const buttons = () => [...(menuRef.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]:not(:disabled)') ?? [])];

  useLayoutEffect(() => {
    if (open) buttons()[0]?.focus();
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!menuRef.current?.contains(target) && !triggerRef.current?.contains(target)) close(false);
    };
    const onResize = () => close(false);
    document.addEventListener("pointerdown", onPointerDown, true);
    addEventListener("resize", onResize);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      removeEventListener("resize", onResize);
    };
  }, [open, close]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      close(true);
    } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const list = buttons();
      if (!list.length) return;
      const at = list.indexOf(document.activeElement as HTMLButtonElement);
      const step = event.key === "ArrowDown" ? 1 : -1;
      list[(at + step + list.length) % list.length]!.focus();
    }
  };

  return (
    <span className={cn("inline-flex", className)} onClick={(event) => event.stopPropagation()}>
      <Button
        ref={triggerRef}
        type="text"
        size="small"
        icon={icon}
        title={title}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={label === undefined ? (name ?? title) : undefined}
        onClick={toggle}
      >
        {label}
      </Button>
      {open &&
        createPortal(
          <div
            ref={menuRef}
            role="menu"
            style={style}
            onKeyDown={onKeyDown}
            className="z-60 flex min-w-[200px] max-w-[320px] animate-pop-in flex-col rounded-md border border-border bg-surface p-1 shadow-sheet"
          >
            {items.map((item) => (
              <button
                key={item.key}
                type="button"
                role="menuitem"
                disabled={item.disabled}
                onClick={() => {
                  close(true);
                  item.onSelect?.();
                }}
                className={cn(
                  "flex flex-col justify-center rounded-sm px-2 text-left text-sm transition hover:bg-hover focus-visible:bg-hover disabled:pointer-events-none disabled:opacity-45",
                  item.hint !== undefined ? "min-h-11 py-1.5" : "h-8",
                  item.danger && "text-bad",
                )}
              >
                <span>{item.label}</span>
                {item.hint !== undefined && <span className="pl-[23px] text-xs text-faint">{item.hint}</span>}
              </button>
            ))}
          </div>,
          document.body,
        )}
    </span>
  );
}
