// "Buyer questions": one row per question of the newest check with a dot per
// assistant, how many named the product and how that moved, and the next
// step; questions added since wait for the next check.
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { ChevronRight } from "lucide-react";
import { useMemo } from "react";
import { cn } from "../../../kit";
import { DataTable, useDataTableModel, type Column, type TableGroup } from "../../../kit/table/DataTable";
import { beforeText, groupText, markTitle, marksLabel, namedByAllText, type MarkKind, type QuestionRow } from "../answers-breakdown";
import { assistantMark } from "../assistants";
import { dayText } from "./rate-chart";

export interface QuestionsTableProps {
  // Undefined while the answers load.
  rows: QuestionRow[] | undefined;
  // The newest check's time, or none before the first check.
  latestAt: string | null;
  // The next weekly slot, when one is known.
  nextSlot: number | null;
  // The check running now asks the questions that wait.
  askedNow: boolean;
  failed: boolean;
  onRetry: () => void;
  onOpen: (questionId: string) => void;
  onEditQuestions: () => void;
}

const DOT: Record<MarkKind, string> = {
  yes: "bg-accent text-white",
  no: "bg-sunk text-muted",
  err: "bg-bad-soft text-bad",
  new: "border border-dashed border-border text-faint",
};

function Marks({ row }: { row: QuestionRow }) {
  return (
    <span className="inline-flex gap-1" role="img" aria-label={marksLabel(row.marks)}>
      {row.marks.map((mark) => (
        <span key={mark.assistantId} title={markTitle(mark)} className={cn("inline-flex size-5 items-center justify-center rounded-full text-[9px] font-semibold", DOT[mark.kind])}>
          {assistantMark(mark.assistantId)}
        </span>
      ))}
    </span>
  );
}

export function QuestionsTable(props: QuestionsTableProps) {
  const { t } = useLingui();
  const { rows, latestAt } = props;
  const from = props.nextSlot !== null ? dayText(props.nextSlot) : null;
  const waitingNote = props.askedNow ? t`Being asked now` : from ? t`From ${from}` : null;

  const columns = useMemo<Column<QuestionRow>[]>(
    () => [
      {
        id: "question",
        header: t`Question`,
        cell: (c) => (
          <span className="flex flex-col">
            <span>{c.row.original.text}</span>
            {c.row.original.group === "waiting" && waitingNote && <span className="text-xs text-faint">{waitingNote}</span>}
          </span>
        ),
        meta: { kind: "title", fill: true, min: 220 },
      },
      {
        id: "mentioned",
        header: t`Mentioned by`,
        cell: (c) => {
          const row = c.row.original;
          let count;
          if (row.group === "waiting") count = t`Not asked yet`;
          else if (row.group === "unanswered") count = t`No answers counted`;
          else {
            const n = row.mentionedBy;
            const of = row.of;
            const before = row.before;
            count = (
              <>
                {t`${n} of ${of}`}
                {before && (
                  <span className="ml-1.5 text-xs text-faint" title={before.real ? undefined : t`Within normal variation between checks`}>
                    {before.real ? (before.up ? "↑ " : "↓ ") : ""}
                    {beforeText(before, dayText(before.at))}
                  </span>
                )}
              </>
            );
          }
          return (
            <span className="flex flex-wrap items-center gap-2">
              <Marks row={row} />
              <span className="text-[13px]">{count}</span>
            </span>
          );
        },
        meta: { width: 230, min: 160 },
      },
      {
        id: "next",
        header: t`Next step`,
        cell: (c) => {
          const row = c.row.original;
          if (row.group === "all") return namedByAllText(row.of);
          if (row.nextStep) return <span title={row.nextStep.full}>{row.nextStep.short}</span>;
          if (row.group === "waiting") return t`Not asked yet`;
          if (row.group === "unanswered") return t`Asked again at the next check`;
          return t`No next step`;
        },
        meta: { width: 220, min: 140 },
      },
      {
        id: "open",
        header: t`Open`,
        cell: () => <ChevronRight size={16} aria-hidden className="text-faint" />,
        meta: { kind: "action", width: 44, min: 44 },
      },
    ],
    [t, waitingNote],
  );

  const groups = useMemo<TableGroup<QuestionRow>[] | undefined>(() => {
    if (!rows || latestAt === null) return undefined;
    const found: TableGroup<QuestionRow>[] = [];
    for (const row of rows) {
      const last = found.at(-1);
      if (last?.id === row.group) last.rows.push(row);
      else found.push({ id: row.group, label: groupText(row.group), rows: [row] });
    }
    return found;
  }, [rows, latestAt]);

  const model = useDataTableModel("visibility.questions", columns, {
    data: groups ? undefined : (rows ?? []),
    groups,
    getRowId: (row) => row.id,
    onOpen: (row) => props.onOpen(row.id),
    loading: rows === undefined && !props.failed,
    skeletonRows: 4,
  });

  let subtitle = "";
  if (rows) {
    const waiting = rows.filter((row) => row.group === "waiting").length;
    const asked = rows.length - waiting;
    if (latestAt === null) subtitle = plural(rows.length, { one: "# question waits for the first check", other: "# questions wait for the first check" });
    else {
      const day = dayText(latestAt);
      subtitle =
        waiting > 0
          ? `${t`${asked} asked ${day}`} · ${plural(waiting, { one: "# waits for the next check", other: "# wait for the next check" })}`
          : t`${asked} asked ${day} · not mentioned first`;
    }
  }

  return (
    <section className="flex flex-col gap-2" data-buyer-questions="">
      <header className="flex items-baseline justify-between gap-2">
        <div>
          <h3 className="text-[15px] font-semibold">
            <Trans>Buyer questions</Trans>
          </h3>
          {subtitle && <p className="m-0 text-xs text-faint">{subtitle}</p>}
        </div>
        <button type="button" className="text-[13px] text-accent underline" onClick={props.onEditQuestions}>
          <Trans>Edit questions</Trans>
        </button>
      </header>
      <DataTable
        model={model}
        label={t`Buyer questions`}
        state={{
          loadingLabel: t`Loading answers…`,
          error: props.failed && !rows ? t`Answers couldn’t be loaded. Your questions and history are safe in your account.` : undefined,
          onRetry: props.onRetry,
          empty: t`No buyer questions yet. Add them in Answers settings.`,
        }}
      />
    </section>
  );
}
