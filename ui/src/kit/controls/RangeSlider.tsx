import { useId, type ReactNode } from "react";
import { useLingui } from "@lingui/react/macro";
import { cn } from "../cn";

export interface RangeSliderProps {
  value: number;
  min?: number;
  max?: number;
  step?: number;
  onChange: (value: number) => void;
  minLabel?: ReactNode;
  maxLabel?: ReactNode;
  format?: (value: number) => ReactNode;
  label?: string;
  disabled?: boolean;
  className?: string;
}

// Past this many stops the ticks would crowd the track.
const MAX_TICKS = 21;

export function sliderGeometry(value: number, min: number, max: number, step: number) {
  const range = max - min;
  const shown = Math.min(max, Math.max(min, value));
  const stops = Math.floor(range / step) + 1;
  return {
    shown,
    fraction: (shown - min) / Math.max(range, step),
    stops,
    ticks: stops <= MAX_TICKS ? Array.from({ length: stops }, (_, i) => (i * step) / Math.max(range, step)) : [],
  };
}

export function RangeSlider({
  value,
  min = 1,
  max = 5,
  step = 1,
  onChange,
  minLabel,
  maxLabel,
  format,
  label,
  disabled,
  className,
}: RangeSliderProps) {
  const { t } = useLingui();
  const id = useId();
  const { shown, fraction, ticks } = sliderGeometry(value, min, max, step);
  const percent = (f: number) => `${f * 100}%`;
  return (
    <div className={cn("flex flex-col gap-1.5", disabled && "opacity-50", className)}>
      {label && (
        <label htmlFor={id} className="text-sm font-medium text-text">
          {label}
        </label>
      )}
      <div className="relative mx-[9px] h-[18px]">
        <div className="absolute inset-x-0 top-1/2 h-1 -translate-y-1/2 rounded-full bg-sunk" />
        <div className="absolute left-0 top-1/2 h-1 -translate-y-1/2 rounded-full bg-accent" style={{ width: percent(fraction) }} />
        {ticks.map((at) => (
          <span key={at} aria-hidden className="absolute top-1/2 h-1.5 w-px -translate-y-1/2 bg-border-strong" style={{ left: percent(at) }} />
        ))}
        <span
          aria-hidden
          className="absolute top-1/2 size-[18px] -translate-x-1/2 -translate-y-1/2 rounded-full border border-accent bg-surface shadow-xs"
          style={{ left: percent(fraction) }}
        />
        {/* The native input takes pointer and keyboard; it reaches half a
            thumb past each end so the thumb's centre meets the track's ends. */}
        <input
          id={id}
          type="range"
          min={min}
          max={max}
          step={step}
          value={shown}
          disabled={disabled}
          onChange={(event) => onChange(Number(event.target.value))}
          className="absolute -inset-x-[9px] inset-y-0 m-0 w-[calc(100%+18px)] cursor-pointer opacity-0 disabled:cursor-not-allowed"
        />
      </div>
      <div className="flex items-center justify-between gap-2 text-xs text-muted">
        <span>{minLabel}</span>
        <span className="font-medium text-text">{format ? format(shown) : t`${shown} of ${max}`}</span>
        <span>{maxLabel}</span>
      </div>
    </div>
  );
}
