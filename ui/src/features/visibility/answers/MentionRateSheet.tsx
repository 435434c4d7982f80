// "Mention rate": the newest check's rate and how it moved, the trend with
// the reasons its line breaks, each assistant's own rate, the names the
// answers brought up instead, and the answers that flipped since the
// comparison check.
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { Badge, Button, ChangeBadge, Notice, Skeleton, addressHost } from "../../../kit";
import { LineChart } from "../../../kit/charts/LineChart";
import { formatLocale } from "../../../i18n/i18n";
import { assistantRows, flippedQuestions, namedProducts, reasonLabel, type SavedCheck } from "../answers-breakdown";
import { assistantName } from "../assistants";
import { assistantTrendPoints, changeDirection, changeText, changeVerdict, mentionRate, trendPoints, type CheckSummaryItem } from "../trend";
import { useLive, type LiveValue } from "./live-value";
import { breakNote, dayText, rateChartPoints, rateDomain } from "./rate-chart";

export interface MentionRateData {
  checks: readonly CheckSummaryItem[] | undefined;
  failed: boolean;
  newest: SavedCheck | undefined;
  earlier: SavedCheck | undefined;
  missed: readonly number[];
  website: string;
}

export interface MentionRateSheetProps {
  product: string;
  data: LiveValue<MentionRateData>;
  onRetry: () => void;
  onOpenQuestion: (questionId: string) => void;
}

export const MENTION_RATE_SHEET = { key: "visibility-mention-rate", width: 500 } as const;

export function MentionRateSheet({ product, data: live, onRetry, onOpenQuestion }: MentionRateSheetProps) {
  const { t } = useLingui();
  const data = useLive(live);
  const { checks } = data;
  if (!checks) {
    return (
      <div className="p-5">
        {data.failed ? <Notice tone="bad" title={t`Couldn’t load answers.`} action={<Button size="small" type="outlined" onClick={onRetry}><Trans>Retry</Trans></Button>} /> : <Skeleton className="h-48" />}
      </div>
    );
  }
  const shown = checks.find((check) => mentionRate(check.summary).rate !== null);
  if (!shown) {
    return (
      <div className="p-5 text-[13px] text-muted">
        {checks.length > 0 ? t`No assistant has answered yet, so there is no rate to show. It appears after the first check where an assistant answers.` : t`The rate appears after the first check.`}
      </div>
    );
  }
  const isNewest = shown === checks[0];
  const rate = mentionRate(shown.summary);
  const day = dayText(shown.auditedAt);
  const verdict = isNewest ? changeVerdict(checks) : null;
  const host = isNewest && data.newest?.id === shown.id ? addressHost(data.newest.siteUrl) : addressHost(data.website);
  const n = rate.mentioned;
  const total = rate.answered;
  const points = trendPoints(checks, data.missed);
  const missedDays = points.filter((point) => point.gap === "missed").map((point) => dayText(point.at));
  const list = new Intl.ListFormat(formatLocale(), { type: "conjunction" });
  const missedList = list.format(missedDays);
  const notes = [
    ...points.map((point) => breakNote(point, product)).filter((note): note is string => note !== null),
    ...(verdict ? [changeText(verdict, dayText)] : []),
    ...(missedDays.length > 0 ? [plural(missedDays.length, { one: `${missedList} was missed: pellora wasn’t open.`, other: `${missedList} were missed: pellora wasn’t open.` })] : []),
  ];
  const full = data.newest && data.newest.id === shown.id ? data.newest : undefined;
  const rows = isNewest ? assistantRows(checks, full) : [];
  const named = full ? namedProducts(full, product) : [];
  const namedTotal = named.reduce((sum, item) => sum + item.count, 0);
  const flips = full ? flippedQuestions(full, data.earlier) : [];
  const since = data.earlier ? dayText(data.earlier.auditedAt) : "";
  const counted = full ? full.answers.cells.filter((cell) => cell.state === "answered").length : total;

  return (
    <div className="flex flex-col gap-5 p-5" data-mention-rate-sheet="">
      <section className="flex flex-col gap-1">
        <div className="text-xs text-faint">{t`Check of ${day}`}</div>
        <div className="flex items-baseline gap-3">
          <span className="text-3xl font-semibold">{rate.rate}%</span>
          {verdict && <ChangeBadge direction={changeDirection(verdict)}>{changeText(verdict, dayText)}</ChangeBadge>}
        </div>
        <p className="m-0 text-[13px] text-muted">
          {host
            ? t`The share of answers that name ${product} or link to ${host}: ${n} of ${total} this check. Assistants that weren’t asked, and answers that failed, don’t count.`
            : t`The share of answers that name ${product}: ${n} of ${total} this check. Assistants that weren’t asked, and answers that failed, don’t count.`}
        </p>
      </section>
      {points.length > 1 && <LineChart points={rateChartPoints(points)} title={t`Mention rate by check`} height={190} domain={rateDomain(points)} />}
      {notes.length > 0 && <p className="m-0 text-xs text-faint">{notes.join(" ")}</p>}
      {rows.length > 0 && (
        <section className="flex flex-col gap-2">
          <h3 className="text-[13px] font-semibold">
            <Trans>By assistant</Trans> <span className="font-normal text-faint">{t`this check · trend`}</span>
          </h3>
          {rows.map((row) => {
            const name = row.name;
            if (row.state !== "asked") {
              const reason = reasonLabel(row.reason).toLocaleLowerCase(formatLocale());
              return (
                <div key={row.id} className="flex justify-between text-[13px]" data-rate-assistant={row.id}>
                  <span>{name}</span>
                  <span className="text-faint">{row.state === "limited" ? t`Not counted · usage limit` : `${t`Not asked this check · ${reason}`} · ${t`Not counted`}`}</span>
                </div>
              );
            }
            const own = assistantTrendPoints(checks, row.id);
            const mentioned = row.mentioned;
            const answered = row.answered;
            return (
              <div key={row.id} className="flex items-center gap-3 text-[13px]" data-rate-assistant={row.id}>
                <span className="w-24 shrink-0">{name}</span>
                <div className="min-w-0 flex-1">{own.length > 1 && <LineChart small points={rateChartPoints(own)} title={t`${name} mention rate by check`} />}</div>
                <span>{answered > 0 ? t`${mentioned} of ${answered}` : "–"}</span>
              </div>
            );
          })}
        </section>
      )}
      {named.length > 0 && (
        <section className="flex flex-col gap-1.5">
          <h3 className="text-[13px] font-semibold">
            <Trans>Named instead</Trans> <span className="font-normal text-faint">{plural(counted, { one: "in this check’s # answer", other: "in this check’s # answers" })}</span>
          </h3>
          {named.map((item) => {
            const count = item.count;
            return (
              <div key={`${item.kind}-${item.name}`} className="flex items-center gap-2 text-[13px]" data-named={item.kind}>
                <span className={item.kind === "self" ? "w-32 shrink-0 font-semibold" : "w-32 shrink-0"}>{item.name}</span>
                {item.kind === "untracked" && <Badge>{t`Not in your list`}</Badge>}
                <div className="h-1.5 flex-1 rounded-full bg-sunk">
                  <div className="h-1.5 rounded-full bg-accent" style={{ width: `${namedTotal > 0 ? Math.round((100 * count) / namedTotal) : 0}%` }} />
                </div>
                <span className="text-faint">{t`${count} of ${namedTotal}`}</span>
              </div>
            );
          })}
        </section>
      )}
      {flips.length > 0 && (
        <section className="flex flex-col gap-1.5">
          <h3 className="text-[13px] font-semibold">
            {t`Answers that differ from ${since}`} <span className="font-normal text-faint">{plural(flips.length, { one: "# answer", other: "# answers" })}</span>
          </h3>
          {flips.map((flip) => (
            <button key={`${flip.questionId}-${flip.assistantId}`} type="button" className="flex items-center gap-2 text-left text-[13px] hover:underline" onClick={() => onOpenQuestion(flip.questionId)}>
              <Badge tone={flip.now ? "ok" : "warn"}>{flip.now ? t`Now named` : t`No longer`}</Badge>
              <span className="text-faint">{assistantName(flip.assistantId)}</span>
              <span className="min-w-0 truncate">{flip.text}</span>
            </button>
          ))}
          <p className="m-0 text-xs text-faint">
            <Trans>Asked through your AI providers. Single answers often differ between checks; read a change from the rate above, not from one answer.</Trans>
          </p>
        </section>
      )}
    </div>
  );
}
