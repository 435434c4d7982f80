// The one picker of a scheduled time: a date from a keyboard-navigable month
// grid, a time of day, a time zone and, when that time happens twice there,
// which of the two. It only edits the choice; what the choice means is
// choiceInstant's, and whether it can be used is scheduleTimeError's.
import { useEffect, useId, useRef, useState } from "react";
import { DayPicker } from "react-day-picker";
import { enGB, vi } from "date-fns/locale";
import { useLingui } from "@lingui/react/macro";
import { CalendarDays } from "lucide-react";
import { Input, Select } from "../../../kit";
import { activeLanguage, formatLocale } from "../../../i18n/i18n";
import { localTimeInstants } from "./local-time";
import { scheduleTimeError, timeZoneChoices, zoneLabel, type ScheduleWindow } from "./schedule-time";
import { wallTimeOf, type ScheduleChoice } from "./schedule-choice";

const pad = (n: number) => String(n).padStart(2, "0");
const dateText = (day: Date) => `${day.getFullYear()}-${pad(day.getMonth() + 1)}-${pad(day.getDate())}`;

function dayOf(date: string): Date | undefined {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : undefined;
}

// The grid takes its look from the kit: the same radii, borders and accents
// as every other control.
const gridLook = {
  root: "text-sm text-text",
  months: "relative",
  month_caption: "flex h-8 items-center justify-center font-semibold",
  nav: "absolute inset-x-0 top-0 flex h-8 items-center justify-between",
  button_previous: "grid size-8 place-items-center rounded-md text-muted hover:bg-hover hover:text-text disabled:opacity-40",
  button_next: "grid size-8 place-items-center rounded-md text-muted hover:bg-hover hover:text-text disabled:opacity-40",
  chevron: "size-4 fill-current",
  month_grid: "mt-2 border-collapse",
  weekday: "h-8 w-9 text-center text-xs font-medium text-faint",
  day: "p-0 text-center",
  day_button: "size-9 rounded-md hover:bg-hover focus-visible:outline focus-visible:outline-2 focus-visible:outline-accent disabled:pointer-events-none",
  selected: "[&>button]:bg-accent [&>button]:text-white [&>button]:hover:bg-accent",
  today: "[&>button]:font-semibold [&>button]:underline",
  outside: "text-faint",
  disabled: "text-faint opacity-50",
};

export interface SchedulePickerProps {
  value: ScheduleChoice;
  onChange: (choice: ScheduleChoice) => void;
  // The platform's window: days outside it can't be picked and times outside it are refused.
  window?: ScheduleWindow;
  disabled?: boolean;
  now?: number;
}

export function SchedulePicker({ value, onChange, window, disabled, now = Date.now() }: SchedulePickerProps) {
  const { t } = useLingui();
  const [open, setOpen] = useState(false);
  const holder = useRef<HTMLDivElement>(null);
  const gridId = useId();
  const set = (patch: Partial<ScheduleChoice>) => onChange({ ...value, ...patch });

  // A click outside the open grid or Escape closes it.
  useEffect(() => {
    if (!open) return;
    const away = (event: MouseEvent) => {
      if (holder.current && !holder.current.contains(event.target as Node)) setOpen(false);
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", away);
    document.addEventListener("keydown", escape);
    return () => {
      document.removeEventListener("mousedown", away);
      document.removeEventListener("keydown", escape);
    };
  }, [open]);

  const selected = dayOf(value.date);
  const first = dayOf(wallTimeOf(now + (window?.min ?? 0), value.zone).date);
  const last = window ? dayOf(wallTimeOf(now + window.max, value.zone).date) : undefined;
  const shownDate = selected ? new Intl.DateTimeFormat(formatLocale(), { weekday: "short", day: "numeric", month: "short", year: "numeric" }).format(selected) : t`Choose a date`;
  const instants = localTimeInstants(value.date, value.time, value.zone);
  const error = scheduleTimeError(value, window, now);
  const zone = zoneLabel(value.zone);
  // The computer's own zone comes first and says so.
  const zoneOptions = timeZoneChoices().map((z, index) => {
    const zoneName = zoneLabel(z);
    return { value: z, label: index === 0 ? t`${zoneName} (this computer)` : zoneName };
  });
  const offsetText = (instant: number | undefined) =>
    instant === undefined ? "" : new Intl.DateTimeFormat(formatLocale(), { timeZone: value.zone, hour: "2-digit", minute: "2-digit", hourCycle: "h23", timeZoneName: "short" }).format(instant);
  const earlier = offsetText(instants[0]);
  const later = offsetText(instants[1]);
  const time = value.time;

  return (
    <div className="flex flex-col gap-3" data-testid="schedule-picker">
      <div className="flex flex-wrap items-end gap-3">
        <div ref={holder} className="relative flex flex-col">
          <span className="mb-1.5 text-[13px] font-semibold text-text">{t`Date`}</span>
          <button
            type="button"
            disabled={disabled}
            aria-expanded={open}
            aria-controls={gridId}
            onClick={() => setOpen((o) => !o)}
            className="flex h-9 items-center gap-2 rounded-md border border-border bg-surface px-3 text-sm text-text hover:border-strong disabled:opacity-50"
          >
            <CalendarDays className="size-4 text-muted" aria-hidden />
            {shownDate}
          </button>
          {open && (
            <div id={gridId} className="absolute left-0 top-full z-50 mt-1 rounded-lg border border-border bg-surface p-3 shadow-lg">
              <DayPicker
                mode="single"
                required
                autoFocus
                locale={activeLanguage() === "vi" ? vi : enGB}
                weekStartsOn={0}
                selected={selected}
                defaultMonth={selected ?? first}
                startMonth={first}
                endMonth={last}
                disabled={[...(first ? [{ before: first }] : []), ...(last ? [{ after: last }] : [])]}
                onSelect={(day: Date | undefined) => {
                  if (!day) return;
                  set({ date: dateText(day) });
                  setOpen(false);
                }}
                classNames={gridLook}
              />
            </div>
          )}
        </div>
        <Input
          label={t`Time`}
          type="time"
          step={60}
          fullWidth={false}
          disabled={disabled}
          value={value.time}
          onChange={(event) => set({ time: event.target.value })}
          className="w-32"
        />
        <div className="min-w-56 flex-1">
          <span className="mb-1.5 block text-[13px] font-semibold text-text">{t`Time zone`}</span>
          <Select aria-label={t`Time zone`} showSearch disabled={disabled} options={zoneOptions} value={value.zone} onChange={(z) => typeof z === "string" && set({ zone: z })} />
        </div>
      </div>
      {instants.length === 2 && (
        <fieldset className="flex flex-col gap-1.5 text-sm">
          <legend className="mb-1 text-muted">{t`${time} happens twice that day in ${zone}. Choose which one.`}</legend>
          {(["first", "second"] as const).map((occurrence, index) => (
            <label key={occurrence} className="flex items-center gap-2">
              <input type="radio" name={`${gridId}-occurrence`} checked={value.occurrence === occurrence} disabled={disabled} onChange={() => set({ occurrence })} />
              {index === 0 ? t`The first (${earlier})` : t`The second (${later})`}
            </label>
          ))}
        </fieldset>
      )}
      {error && (
        <p role="alert" className="text-sm text-bad">
          {error}
        </p>
      )}
    </div>
  );
}
