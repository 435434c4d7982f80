// The display pieces of scores and trends, with the gaps, breaks and failure
// forms that screens meet.
import {
  ChangeBadge,
  FindingStatusBadge,
  ImpactLabel,
  RunStatusBadge,
  ScoreCard,
  TitledRowsCard,
  WebsiteRow,
  findingNoteText,
  scoreLabels,
  shortenFolder,
  signedNumber,
  type ChartPoint,
  type FindingStatus,
  type RunStatus,
} from "../kit";
import { LineChart } from "../kit/charts/LineChart";

const SCORES: (number | null)[] = [52, 55, null, 61, 64, null, null, 70, 71, 74, 73, 78];
const POINTS: ChartPoint[] = SCORES.map((value, i) => ({
  value,
  label: `${i + 3} Mar`,
  breakLabel: i === 7 ? "Checklist changed" : undefined,
  tooltip: value === null ? `${i + 3} Mar · missed: pellora wasn’t open` : `${value}% · ${i + 3} Mar`,
}));
const STATUSES: RunStatus[] = ["done", "running", "missed", "skipped", "failed", "no_result", "paused", "pending", "deleted", "off", "elsewhere", "unknown", "setup"];
const FINDINGS: FindingStatus[] = ["review", "open", "fixable", "accepted", "declined", "suggest", "resolved"];

export function VisibilityDemo() {
  const seo = scoreLabels("seo");
  const aeo = scoreLabels("aeo");
  return (
    <div className="flex w-full flex-col gap-4" data-testid="visibility-demo">
      <div className="grid w-full grid-cols-3 gap-3">
        <ScoreCard
          label={seo.label}
          caption={seo.caption}
          value="78"
          suffix="/100"
          aside={<ChangeBadge direction="up">{signedNumber(5)} since 3 Mar</ChangeBadge>}
          chart={<LineChart small points={POINTS} title={`${seo.short} score by audit`} />}
          footer="18 of 23 checks pass · checklist v2"
          onClick={() => {}}
        />
        <ScoreCard label={aeo.label} caption={aeo.caption} loading />
        <ScoreCard label={aeo.label} caption={aeo.caption} failure={{ message: "Couldn’t load scores.", onRetry: () => {}, footer: "Your audits are safe; this is a reading problem." }} />
      </div>
      <LineChart points={POINTS} title="Mention rate by check" />
      <div className="flex flex-wrap gap-2">
        {STATUSES.map((status) => (
          <RunStatusBadge key={status} status={status} />
        ))}
      </div>
      <div className="flex flex-wrap items-center gap-2">
        {FINDINGS.map((status) => (
          <FindingStatusBadge key={status} status={status} />
        ))}
        <span className="text-[13px] text-faint">{findingNoteText("accepted", "accepted", "4 Mar")}</span>
        <ChangeBadge direction="down">{signedNumber(-3)} since 3 Mar</ChangeBadge>
        <ChangeBadge direction="equal">About the same as 3 Mar</ChangeBadge>
      </div>
      <div className="flex gap-4">
        <ImpactLabel impact="high" />
        <ImpactLabel impact="medium" phrase />
        <ImpactLabel impact="low" />
      </div>
      <div className="grid grid-cols-2 gap-3">
        <TitledRowsCard
          title="Weekly audit"
          badge={<RunStatusBadge status="done" />}
          rows={[
            { key: "last", title: "Last", value: "Mon 9 Mar, 09:00", detail: "Done · 4 pages" },
            { key: "next", title: "Next", value: "Mon 16 Mar, 09:00", detail: "in 6 days" },
            { key: "fixes", title: "Fixes", value: "Report only", detail: "no site folder" },
          ]}
          footer={<a href="#">Last session</a>}
        />
        <div className="flex flex-col gap-2">
          <WebsiteRow website="https://www.acme.example/" onChange={() => {}} hint="From Brand context." />
          <code className="text-[13px]">{shortenFolder("/home/ana/sites/acme")}</code>
        </div>
      </div>
    </div>
  );
}
