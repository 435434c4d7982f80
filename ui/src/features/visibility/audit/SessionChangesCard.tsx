// The card a session's panel shows for site changes its agent proposed: how
// many wait, each change, and the way to the review on the Visibility page.
import { plural, t } from "@lingui/core/macro";
import { Badge, Button, ImpactLabel, type Impact } from "../../../kit";

interface ChangeItem {
  id?: string | null;
  title?: string | null;
  file?: string | null;
  impact?: Impact | null;
  state?: string | null;
}

export interface SessionVisibility {
  changes?: ChangeItem[];
  count?: number;
  pending?: number;
  state?: "pending" | "superseded" | "decided";
}

const stateText = (state: SessionVisibility["state"]) =>
  state === "pending" ? t`Waiting for you` : state === "superseded" ? t`Replaced by a newer audit` : t`Decided`;

const changeStateText = (state: string | null | undefined) =>
  state === "accepted" ? t`Accepted` : state === "declined" ? t`Declined` : state === "undone" ? t`Undone` : state === "superseded" ? t`Replaced` : t`Waiting`;

export function SessionChangesCard({ title, visibility, onReview }: { title: string; visibility: SessionVisibility; onReview?: () => void }) {
  const changes = Array.isArray(visibility.changes) ? visibility.changes : [];
  const pending = visibility.pending ?? 0;
  const count = visibility.count ?? changes.length;
  return (
    <div className="flex flex-col gap-3 p-4" data-session-visibility="">
      <div className="flex items-center gap-2">
        <h3 className="m-0 min-w-0 flex-1 truncate text-[15px] font-semibold">{title || t`Proposed changes`}</h3>
        <Badge tone={visibility.state === "pending" ? "warn" : "neutral"}>{stateText(visibility.state)}</Badge>
      </div>
      <p className="m-0 text-[13px] text-muted">
        {pending > 0
          ? plural(pending, { one: "# of the proposed changes waits for you in Visibility.", other: "# of the proposed changes wait for you in Visibility." })
          : plural(count, { one: "# proposed change, all decided.", other: "# proposed changes, all decided." })}
      </p>
      <ul className="m-0 flex list-none flex-col gap-1 p-0">
        {changes.map((change, i) => (
          <li key={change.id ?? i} className="flex items-center gap-2 rounded-md border border-border px-3 py-2 text-[13px]">
            <span className="min-w-0 flex-1">
              <span className="block truncate">{change.title || change.file}</span>
              {change.file && <code className="block truncate text-xs text-faint">{change.file}</code>}
            </span>
            {change.impact && <ImpactLabel impact={change.impact} />}
            <Badge>{changeStateText(change.state)}</Badge>
          </li>
        ))}
      </ul>
      {onReview && pending > 0 && (
        <Button className="self-start" onClick={onReview}>
          {t`Review changes`}
        </Button>
      )}
    </div>
  );
}
