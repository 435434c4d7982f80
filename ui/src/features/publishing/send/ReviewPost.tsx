// Before the person consents, on either road to a post: the words that go
// out with it, and where it already went out or is on its way.
import { useLingui } from "@lingui/react/macro";
import { Notice } from "../../../kit";
import type { PublishPlatform } from "../rules/platforms";
import type { AnySettings } from "./lane-engines";
import { namedPost, postedCopy, sentBeforeText, type SentBefore } from "./review-post";

export function ReviewCopy({ platform, settings }: { platform: PublishPlatform; settings: AnySettings }) {
  const { t } = useLingui();
  const { title, text, link } = postedCopy(platform, settings);
  return (
    <section className="flex flex-col gap-1" data-review-copy="">
      <span className="font-medium">{t`What will be posted`}</span>
      <div className="flex flex-col gap-1 rounded-lg border border-border p-3 [overflow-wrap:anywhere]">
        {title?.trim() && <span className="font-semibold">{title}</span>}
        {text.trim() ? <p className="m-0 max-h-64 overflow-y-auto whitespace-pre-wrap">{text}</p> : <p className="m-0 text-muted">{t`No text`}</p>}
        {link?.trim() && <span className="text-muted">{t`Link: ${link}`}</span>}
      </div>
    </section>
  );
}

// One notice per account the post already went to, naming its post of
// this revision, else of an earlier version.
export interface SentBeforeAccount {
  id: string;
  name: string;
  sent: readonly SentBefore[] | undefined;
}

export function SentBeforeNotices({ accounts, revisionId }: { accounts: readonly SentBeforeAccount[]; revisionId: string }) {
  return accounts.map(({ id, name, sent }) => {
    const named = namedPost(sent, revisionId);
    return named ? (
      <div key={id} data-sent-before={id}>
        <Notice tone="warn">{sentBeforeText(named, name, revisionId)}</Notice>
      </div>
    ) : null;
  });
}
