// The SEO and AEO tiles: the newest score, its change since the comparison
// audit and a small trend, missed weeks as gaps.
import { t } from "@lingui/core/macro";
import { ChangeBadge, ScoreCard, scoreLabels, signedNumber } from "../../../kit";
import { LineChart, type ChartPoint } from "../../../kit/charts/LineChart";
import { Skeleton } from "../../../kit";
import { dayText } from "../audit/texts";
import { auditTrendPoints, scoreDelta, type AuditTrendPoint, type ScoreKind } from "../stores";
import type { PageActions } from "./actions";
import type { AuditData } from "./useAuditData";

export function chartPoints(points: AuditTrendPoint[]): ChartPoint[] {
  return points.map((p) => {
    const day = dayText(p.at);
    const value = p.value ?? 0;
    return {
      value: p.value,
      label: day,
      breakLabel: p.change ? breakShort(p.change) : undefined,
      tooltip: p.gap === "missed" ? t`${day} · missed: pellora wasn’t open` : t`${value} of 100 · ${day}`,
    };
  });
}

const breakShort = (change: NonNullable<AuditTrendPoint["change"]>) =>
  change === "checklist" ? t`New checklist` : change === "site" ? t`Another address` : t`Other pages`;

export function ScoreTile({ kind, data, actions }: { kind: ScoreKind; data: AuditData; actions: PageActions }) {
  const labels = scoreLabels(kind);
  const { snapshots, known, missed, model } = data;
  const common = { label: labels.label, caption: labels.caption };
  if (snapshots.status === "loading" && known === undefined) return <ScoreCard {...common} loading />;
  if (snapshots.status === "error" && !known?.length)
    return (
      <ScoreCard
        {...common}
        failure={{ message: t`Couldn’t load scores.`, onRetry: snapshots.reload, footer: t`Your audits are safe; this is a reading problem.` }}
      />
    );
  const newest = known?.[0];
  const score = newest ? (kind === "seo" ? newest.seoScore : newest.aeoScore) : null;
  if (!newest || score === null) {
    const running = model.audit === "running";
    return (
      <ScoreCard
        {...common}
        value="–"
        suffix="/100"
        aside={<span className="text-xs text-faint">{running ? t`Auditing now…` : t`After the first audit`}</span>}
        chart={running ? <Skeleton className="h-11 w-full" /> : undefined}
        footer={t`Fixed checks · checked every week`}
      />
    );
  }
  const delta = scoreDelta(known ?? [], kind);
  const points = auditTrendPoints(known ?? [], missed, kind);
  const passed = newest.passed?.[kind] ?? 0;
  const total = newest.total?.[kind] ?? 0;
  const version = newest.checklistVersion;
  const short = labels.short;
  const since = delta ? dayText(delta.since.auditedAt) : "";
  return (
    <ScoreCard
      {...common}
      value={score}
      suffix="/100"
      aside={
        delta ? (
          <ChangeBadge direction={delta.value > 0 ? "up" : delta.value < 0 ? "down" : "equal"}>{`${signedNumber(delta.value)} ` + t`since ${since}`}</ChangeBadge>
        ) : undefined
      }
      chart={points.length > 1 ? <LineChart small points={chartPoints(points)} title={t`${short} score by audit`} /> : undefined}
      footer={t`${passed} of ${total} checks pass · checklist v${version}`}
      onClick={() => actions.openScore(kind)}
    />
  );
}
