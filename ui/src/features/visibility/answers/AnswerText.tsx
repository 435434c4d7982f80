// An answer as it was saved, with the product's names marked, other products
// underlined and citation markers raised, and the legend that says so.
import { Trans, useLingui } from "@lingui/react/macro";
import { highlightAnswer } from "../highlight";
import { addressHost } from "../../../kit";
import { formatLocale } from "../../../i18n/i18n";
import { listTime } from "../../../i18n/formats";
import type { CheckCell } from "../answers-breakdown";

export function AnswerText({ cell, names, siteUrl, product }: { cell: CheckCell; names: readonly string[]; siteUrl: string; product: string }) {
  const { t } = useLingui();
  const others = cell.others ?? [];
  const pieces = highlightAnswer(cell.answer ?? "", names, addressHost(siteUrl), others);
  const numbers = new Intl.NumberFormat(formatLocale());
  const kept = numbers.format([...(cell.answer ?? "")].length);
  const total = numbers.format(cell.answerChars ?? 0);
  const saved = cell.askedAt ? listTime(cell.askedAt, Date.now(), undefined, true) : "";
  const other = others[0] ?? t`Another product`;
  return (
    <div className="flex flex-col gap-2" data-answer-text="">
      <p className="m-0 text-[13px] whitespace-pre-wrap [overflow-wrap:anywhere]">
        {pieces.map((piece, at) =>
          piece.kind === "self" ? (
            <mark key={at} className="rounded-sm bg-accent-soft px-0.5 text-accent" data-piece="self">
              {piece.text}
            </mark>
          ) : piece.kind === "other" ? (
            <span key={at} className="underline decoration-dotted underline-offset-2" data-piece="other">
              {piece.text}
            </span>
          ) : piece.kind === "cite" ? (
            <sup key={at} data-piece="cite">
              {piece.text}
            </sup>
          ) : (
            piece.text
          ),
        )}
      </p>
      <p className="m-0 flex flex-wrap gap-x-3 text-xs text-faint">
        <span>
          <mark className="rounded-sm bg-accent-soft px-0.5 text-accent">{product}</mark> <Trans>your product</Trans>
        </span>
        <span>
          <span className="underline decoration-dotted underline-offset-2">{other}</span> <Trans>others named</Trans>
        </span>
        <span>
          <sup>[1]</sup> <Trans>a source above</Trans>
        </span>
        {saved && <span>{t`As saved ${saved}`}</span>}
      </p>
      {cell.clipped && <p className="m-0 text-xs text-faint">{t`Shortened: the first ${kept} of ${total} characters are kept.`}</p>}
    </div>
  );
}
