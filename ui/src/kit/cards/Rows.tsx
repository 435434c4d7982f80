import type { ReactNode } from "react";
import { ChevronDown, ChevronRight, ChevronUp } from "lucide-react";
import { cn } from "../cn";

export function SettingRow({ label, hint, stacked, children, className }: { label: ReactNode; hint?: ReactNode; stacked?: boolean; children?: ReactNode; className?: string }) {
  return (
    <div className={cn("flex gap-3 py-2.5 [&+&]:border-t [&+&]:border-dashed [&+&]:border-border", stacked ? "flex-col" : "items-center justify-between", className)}>
      <div className="min-w-0">
        <div>{label}</div>
        {hint !== undefined && <div className="text-[13px] text-faint">{hint}</div>}
      </div>
      {children !== undefined && <div className={cn(!stacked && "shrink-0")}>{children}</div>}
    </div>
  );
}

export function DisclosureRow({ open, onToggle, leading, title, subtitle, trailing, children, className }: {
  open: boolean;
  onToggle: () => void;
  leading?: ReactNode;
  title: ReactNode;
  subtitle?: ReactNode;
  trailing?: ReactNode;
  children?: ReactNode;
  className?: string;
}) {
  const Chevron = open ? ChevronUp : ChevronDown;
  return (
    <div className={cn("overflow-hidden rounded-lg border border-border", className)}>
      <button type="button" aria-expanded={open} onClick={onToggle} className="flex w-full items-center gap-3 bg-sunk px-3.5 py-3 text-left">
        {leading}
        <span className="min-w-0 flex-1">
          <span className="block font-semibold">{title}</span>
          {subtitle !== undefined && <span className="block text-[13px] text-faint">{subtitle}</span>}
        </span>
        {trailing}
        <Chevron aria-hidden size={16} className="shrink-0 text-faint" />
      </button>
      {open && <div className="px-3.5 pt-1 pb-3">{children}</div>}
    </div>
  );
}

export function ActionRow({ icon, label, description, onClick, disabled, className }: {
  icon?: ReactNode;
  label: ReactNode;
  description?: ReactNode;
  onClick?: () => void;
  disabled?: boolean;
  className?: string;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      className={cn("flex w-full items-center gap-3 rounded-[10px] px-3 py-2.5 text-left transition hover:bg-sunk disabled:pointer-events-none disabled:opacity-45", className)}
    >
      {icon !== undefined && <span className="flex shrink-0 text-muted">{icon}</span>}
      <span className="min-w-0 flex-1">
        <span className="block font-medium">{label}</span>
        {description !== undefined && <span className="block text-[13px] text-faint">{description}</span>}
      </span>
      <ChevronRight aria-hidden size={16} className="shrink-0 text-faint" />
    </button>
  );
}
