// The month of a project's publications in this computer's zone: a grid of
// weeks from Sunday with each day's posts as chips, a legend, and the
// month's posts as a list below (alone in narrow windows).
import { useMemo, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { ChevronLeft, ChevronRight } from "lucide-react";
import { Button, Notice, cn } from "../../../kit";
import { dateFormatter } from "../../../i18n/formats";
import { formatLocale } from "../../../i18n/i18n";
import { publicationErrorMessage } from "../sheet/publication-errors";
import { timeOf, type Publication } from "../sheet/publication-records";
import { groupLabel, providerName } from "../sheet/publication-states";
import { useJobsChanges } from "./jobs-changed";
import { dateKey, dayKey, monthBounds, monthWeeks, shiftMonth, weekdayNames } from "./month-grid";
import { chipTime, savedIn, zoneName } from "./publishing-texts";
import { useDueChecks } from "./useDueChecks";
import { useListLoad } from "./useListLoad";
import { useNarrowerThan } from "./useNarrowerThan";

const LIST_TIME: Intl.DateTimeFormatOptions = { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit", hourCycle: "h23" };

const EVERY_MS = 60_000;

type Look = "scheduled" | "published" | "attention" | "cancelled";
const LOOKS: Record<Look, string> = {
  scheduled: "border-info/40 bg-info/10 text-info",
  published: "border-accent/40 bg-accent-soft text-accent",
  attention: "border-bad/40 bg-bad/10 text-bad",
  cancelled: "border-border bg-side text-faint line-through",
};

function lookOf(summary: string): Look {
  if (summary === "published") return "published";
  if (summary === "cancelled") return "cancelled";
  if (summary === "attention" || summary === "not_published" || summary === "partly_published") return "attention";
  return "scheduled";
}

const instantOf = (publication: Publication) => timeOf(publication.dueAt) ?? timeOf(publication.createdAt) ?? 0;

// Under this width a day leaves a chip too few letters for a title: the
// month is shown as its list only (a narrow window, or a page that gives
// way to a side sheet).
const NARROW = 700;

type SortKey = "time" | "content" | "status";

export function PublishingCalendar({ projectId, onOpen, openList, stoppedNotice }: {
  projectId: string;
  onOpen: (publication: Publication) => void;
  openList: () => void;
  stoppedNotice: (stopped: boolean) => React.ReactNode;
}) {
  const { t } = useLingui();
  const changes = useJobsChanges();
  const zone = zoneName();
  const today = new Date();
  const [month, setMonth] = useState({ year: today.getFullYear(), month: today.getMonth() + 1 });
  const [sort, setSort] = useState<SortKey>("time");
  const [root, setRoot] = useState<HTMLDivElement | null>(null);
  const narrow = useNarrowerThan(root, NARROW);
  const { from, to } = monthBounds(month.year, month.month, zone);
  type Month = { items: Publication[]; truncated: boolean };
  const { value: answer, error, reload } = useListLoad<Month, Month>(`/projects/${encodeURIComponent(projectId)}/publications/calendar?from=${from}&to=${to}`, {
    everyMs: EVERY_MS,
    changes,
    read: (got) => ({ items: Array.isArray(got.items) ? got.items : [], truncated: got.truncated === true }),
    errorText: publicationErrorMessage,
  });

  const due = useDueChecks(answer?.items ?? null);
  const items = useMemo(() => [...(answer?.items ?? [])].sort((a, b) => instantOf(a) - instantOf(b)), [answer]);
  const byDay = useMemo(() => {
    const days = new Map<string, Publication[]>();
    for (const item of items) {
      const key = dayKey(instantOf(item), zone);
      days.set(key, [...(days.get(key) ?? []), item]);
    }
    return days;
  }, [items, zone]);
  const listed = useMemo(() => {
    if (answer?.truncated || sort === "time") return items;
    const text = (p: Publication) => (sort === "content" ? p.title : groupLabel(p.summary));
    return [...items].sort((a, b) => text(a).localeCompare(text(b)));
  }, [items, sort, answer]);

  const title = new Intl.DateTimeFormat(formatLocale(), { month: "long", year: "numeric" }).format(new Date(month.year, month.month - 1, 1));
  const todayKey = dateKey(today);
  const names = weekdayNames(formatLocale());
  // The time and platform over the title: on one line a seventh of the page
  // leaves the title a few letters.
  const chip = (publication: Publication) => {
    const platform = providerName(publication.targets[0]?.provider ?? "");
    const when = `${chipTime(instantOf(publication))} ${platform}`;
    return (
      <button
        key={publication.id}
        type="button"
        onClick={() => onOpen(publication)}
        title={`${when} · ${publication.title}`}
        className={cn("flex w-full flex-col rounded border px-1 py-0.5 text-left text-[11px] leading-tight", LOOKS[lookOf(publication.summary)])}
        data-chip={publication.id}
        data-look={lookOf(publication.summary)}
      >
        <span className="truncate opacity-80">
          {when}
          <span className="sr-only"> · </span>
        </span>
        {/* Whole words only: a word too long for a narrow day is clipped, never split. */}
        <span className="line-clamp-2 font-medium break-normal">{publication.title}</span>
      </button>
    );
  };

  return (
    <div ref={setRoot} className="flex flex-col gap-3" data-publishing-calendar={projectId}>
      {stoppedNotice(Boolean(due.stoppedBy))}
      <div className="flex items-center gap-2">
        <Button size="small" type="text" icon={<ChevronLeft size={16} aria-hidden />} aria-label={t`Previous month`} onClick={() => setMonth((m) => shiftMonth(m.year, m.month, -1))} />
        <h2 className="min-w-40 text-center text-base font-semibold">{title}</h2>
        <Button size="small" type="text" icon={<ChevronRight size={16} aria-hidden />} aria-label={t`Next month`} onClick={() => setMonth((m) => shiftMonth(m.year, m.month, 1))} />
        <Button size="small" type="outlined" onClick={() => setMonth({ year: today.getFullYear(), month: today.getMonth() + 1 })}>
          {t`Today`}
        </Button>
      </div>
      {error && (
        <Notice tone="bad" action={<Button onClick={reload}>{t`Try again`}</Button>}>
          {answer ? t`Could not refresh the calendar. Showing what was last loaded. ${error}` : t`Could not load the calendar. This is not an empty month. ${error}`}
        </Notice>
      )}
      {answer?.truncated && (
        <Notice tone="warn">
          <Trans>
            This month has more posts than one view shows.{" "}
            <button type="button" className="font-semibold text-accent underline" onClick={openList}>
              Open All jobs
            </button>{" "}
            to page through all of them.
          </Trans>
        </Notice>
      )}
      {!narrow && (
        <>
          <div className="grid grid-cols-7 overflow-hidden rounded-lg border border-border text-sm" role="grid" aria-label={title}>
            {names.map((name) => (
              <div key={name} role="columnheader" className="border-b border-border bg-side px-2 py-1 text-xs font-medium text-faint">
                {name}
              </div>
            ))}
            {monthWeeks(month.year, month.month).flat().map((day) => {
              const key = dateKey(day);
              const inMonth = day.getMonth() === month.month - 1;
              return (
                <div key={key} role="gridcell" data-day={key} className={cn("flex min-h-24 flex-col gap-1 border-b border-r border-border p-1", !inMonth && "bg-side/50")}>
                  <span className={cn("text-xs", inMonth ? "text-muted" : "text-faint", key === todayKey && "w-fit rounded-full bg-accent px-1.5 font-semibold text-white")} aria-current={key === todayKey ? "date" : undefined}>
                    {day.getDate()}
                  </span>
                  {inMonth && (byDay.get(key) ?? []).map(chip)}
                </div>
              );
            })}
          </div>
          <ul className="flex flex-wrap gap-3 text-xs text-muted" aria-label={t`Legend`}>
            {(
              [
                ["scheduled", t`Scheduled on the platform`],
                ["published", t`Published`],
                ["attention", t`Needs you`],
                ["cancelled", t`Cancelled`],
              ] as const
            ).map(([look, label]) => (
              <li key={look} className="flex items-center gap-1.5">
                <span className={cn("size-3 rounded border", LOOKS[look])} aria-hidden />
                {label}
              </li>
            ))}
          </ul>
        </>
      )}
      <section className="flex flex-col gap-2" aria-label={t`Posts this month`}>
        <div className="flex items-center gap-2">
          <h3 className="text-sm font-semibold">{narrow ? t`Posts this month` : t`All posts this month`}</h3>
          <span className="flex-1" />
          {!answer?.truncated &&
            (
              [
                ["time", t`Time`],
                ["content", t`Content`],
                ["status", t`Status`],
              ] as const
            ).map(([key, label]) => (
              <Button key={key} size="small" type={sort === key ? "default" : "text"} aria-pressed={sort === key} onClick={() => setSort(key)}>
                {label}
              </Button>
            ))}
        </div>
        {listed.map((publication) => {
          const other = publication.timeZone && publication.timeZone !== zone ? publication.timeZone.replaceAll("_", " ") : "";
          const saved = savedIn(publication);
          return (
            <button key={publication.id} type="button" onClick={() => onOpen(publication)} className="flex flex-wrap items-center gap-2 rounded-md border border-border px-3 py-2 text-left text-sm hover:bg-hover" data-month-row={publication.id}>
              <span className="text-xs text-muted tabular-nums">{dateFormatter(formatLocale(), LIST_TIME).format(instantOf(publication))}</span>
              {/* Its whole title, on more lines beside a sheet. */}
              <span className="min-w-0 flex-1 font-medium">{publication.title}</span>
              {other && <span className="text-xs text-faint">{t`Saved in ${other}`} · {saved}</span>}
              <span className="text-xs text-muted">{groupLabel(publication.summary)}</span>
            </button>
          );
        })}
      </section>
      <p className="text-xs text-faint">
        {t`Shown in this computer’s time zone (${zone}). Each post keeps the time zone it was scheduled in; a daylight-saving change does not move a saved instant. Cancelled and finished posts stay on the calendar.`}
      </p>
    </div>
  );
}
