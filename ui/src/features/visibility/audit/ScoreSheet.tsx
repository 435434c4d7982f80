// One score's sheet: the latest audit's score and change, what the score
// means, its history, and the checks that failed and passed.
import { useState } from "react";
import { plural, t } from "@lingui/core/macro";
import { Badge, Button, ChangeBadge, Notice, Skeleton, addressHost, scoreLabels, signedNumber } from "../../../kit";
import { LineChart } from "../../../kit/charts/LineChart";
import type { ProjectRecord } from "../../projects/records";
import { auditTrendPoints, newlyPassingChecks, scoreDelta, type AuditCheck, type Fetcher, type ScoreKind } from "../stores";
import type { PageActions } from "../page/actions";
import { chartPoints } from "../page/ScoreTiles";
import { useAuditData } from "../page/useAuditData";
import { checkName, dayText } from "./texts";

const PASSED_SHOWN = 4;

export function ScoreSheet({ kind, project, userId, fetcher, actions }: { kind: ScoreKind; project: ProjectRecord; userId: string; fetcher: Fetcher; actions: PageActions }) {
  const data = useAuditData(project.id, userId, fetcher);
  const { snapshots, known, missed, rows } = data;
  const [allPassed, setAllPassed] = useState(false);
  const latest = snapshots.latest;
  if (!latest) {
    if (snapshots.status === "error")
      return (
        <Notice tone="bad" title={t`The audit history couldn’t be read`} action={<Button size="small" type="outlined" onClick={snapshots.reload}>{t`Retry`}</Button>}>
          {snapshots.error}
        </Notice>
      );
    return <Skeleton className="h-40 w-full" />;
  }
  const labels = scoreLabels(kind);
  const score = kind === "seo" ? latest.seoScore : latest.aeoScore;
  const delta = scoreDelta(known ?? [], kind);
  const sinceDay = delta ? dayText(delta.since.auditedAt) : "";
  const auditDay = dayText(latest.auditedAt);
  const host = addressHost(latest.siteUrl ?? "") || project.name;
  const points = auditTrendPoints(known ?? [], missed, kind);
  const short = labels.short;

  const notes: string[] = [];
  points.forEach((p) => {
    const day = dayText(p.at);
    if (p.change === "checklist") {
      const v = p.version;
      notes.push(t`The line breaks where checklist v${v} began on ${day}, so a new checklist isn’t read as a change to your site.`);
    } else if (p.change === "site") {
      const to = addressHost(p.siteUrl ?? "") || (p.siteUrl ?? "");
      notes.push(t`The line breaks on ${day}: the audit read another address (${to}), so the scores before aren’t compared with it.`);
    } else if (p.change === "pages") notes.push(t`The line breaks on ${day}: the audit read a different set of pages, so the scores before aren’t compared with it.`);
  });
  const missedPoints = points.filter((p) => p.gap === "missed");
  if (missedPoints.length > 0) {
    const missedDays = missedPoints.map((p) => dayText(p.at)).join(", ");
    notes.push(plural(missedPoints.length, { one: `${missedDays} was missed: pellora wasn’t open.`, other: `${missedDays} were missed: pellora wasn’t open.` }));
  }

  const checks = latest.checks.filter((c) => c.score === kind);
  const byPoints = (a: AuditCheck, b: AuditCheck) => b.points - a.points;
  const failed = checks.filter((c) => c.result === "fail").sort(byPoints);
  const passed = checks.filter((c) => c.result === "pass").sort(byPoints);
  const total = checks.reduce((sum, c) => sum + c.points, 0);
  const lost = failed.reduce((sum, c) => sum + c.points, 0);
  const gained = total - lost;
  const newly = new Set(newlyPassingChecks(latest, snapshots.previous));
  const rowOf = (check: AuditCheck) => rows.find((r) => r.finding.checkId === check.id && r.group !== "resolved");
  const title = (check: AuditCheck) => rowOf(check)?.finding.title ?? checkName(check);
  const shownPassed = allPassed ? passed : passed.slice(0, PASSED_SHOWN);
  const hidden = passed.length - PASSED_SHOWN;
  const version = latest.checklistVersion;
  const count = checks.length;
  const failedCount = failed.length;
  const passedCount = passed.length;

  const checkLine = (check: AuditCheck, got: number) => {
    const name = title(check);
    const row = rowOf(check);
    const inner = (
      <>
        <span className="min-w-0 flex-1">
          <span className="block text-[13px]">{name}</span>
          {check.detail && check.detail !== name && <span className="block text-xs text-faint">{check.detail}</span>}
        </span>
        {newly.has(check.id) && <Badge tone="ok">{t`Newly passing`}</Badge>}
        <span className="font-mono text-xs text-muted">{`${got}/${check.points}`}</span>
      </>
    );
    return (
      <li key={check.id}>
        {row && check.result === "fail" ? (
          <button type="button" className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left hover:bg-hover" onClick={() => actions.openFinding(row)}>
            {inner}
          </button>
        ) : (
          <div className="flex items-center gap-2 px-2 py-1.5">{inner}</div>
        )}
      </li>
    );
  };

  return (
    <div className="flex flex-col gap-4" data-score-sheet={kind}>
      <div className="flex flex-col gap-1">
        <span className="text-xs text-faint">{t`Audit of ${auditDay}`}</span>
        <div className="flex items-baseline gap-2">
          <span className="text-3xl font-semibold tabular-nums">{score ?? "–"}</span>
          <span className="text-sm text-faint">/100</span>
          {delta && (
            <ChangeBadge direction={delta.value > 0 ? "up" : delta.value < 0 ? "down" : "equal"}>
              {`${signedNumber(delta.value)} ` + t`since ${sinceDay}`}
            </ChangeBadge>
          )}
        </div>
      </div>
      <p className="m-0 text-[13px] text-muted">
        {(kind === "seo" ? t`How ready ${host} is to be found in search engines.` : t`How ready ${host} is to be read and quoted by AI assistants such as ChatGPT, Claude and Perplexity.`) +
          " " +
          t`It is the share of the fixed checks’ points that pass, out of 100, so two audits of an unchanged site give the same score.`}
      </p>
      {points.length > 1 && <LineChart points={chartPoints(points).map((p) => (p.value === null ? { ...p, label: t`Missed` } : p))} title={t`${short} score by audit`} height={190} />}
      {notes.length > 0 && <p className="m-0 text-xs text-faint">{notes.join(" ")}</p>}
      {failed.length > 0 && (
        <section className="flex flex-col gap-1">
          <h3 className="m-0 flex items-baseline justify-between text-[13px] font-semibold">
            <span>{t`Failed · ${failedCount}`}</span>
            <span className="text-xs font-normal text-faint">{`\u2212${lost} ` + t`of ${total} points`}</span>
          </h3>
          <ul className="m-0 flex list-none flex-col p-0">{failed.map((c) => checkLine(c, 0))}</ul>
        </section>
      )}
      {passed.length > 0 && (
        <section className="flex flex-col gap-1">
          <h3 className="m-0 flex items-baseline justify-between text-[13px] font-semibold">
            <span>{t`Passed · ${passedCount}`}</span>
            <span className="text-xs font-normal text-faint">{t`${gained} of ${total} points`}</span>
          </h3>
          <ul className="m-0 flex list-none flex-col p-0">{shownPassed.map((c) => checkLine(c, c.points))}</ul>
          {hidden > 0 && (
            <Button size="small" type="text" className="self-start" onClick={() => setAllPassed((all) => !all)}>
              {allPassed ? t`Show fewer` : t`Show ${hidden} more`}
            </Button>
          )}
        </section>
      )}
      <p className="m-0 text-xs text-faint">{t`Checklist v${version} · ${count} checks, ${total} points in all. A failed check opens its finding.`}</p>
    </div>
  );
}
