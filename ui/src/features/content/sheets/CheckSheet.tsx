// The check of one copy of one revision: whether its copy and media are
// ready, and the person's note that they checked it. It posts nothing.
import { useEffect, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Checkbox, Notice, Skeleton } from "../../../kit";
import { SheetFooter } from "../../../kit/sheets/StackSheet";
import { useRequestContext } from "../../../app/RequestContext";
import { fullTime } from "../../../i18n/formats";
import { useProjectPanels } from "../../projects/panel-context";
import { useAssetWorkspace } from "../../assets/AssetWorkspace";
import { openPublish } from "./open-publish";
import { useContentWorkspace } from "../section/ContentWorkspace";
import { contentErrorText } from "../error-texts";
import { variantLabel, type Copy } from "../content-records";

type OpenPanel = ReturnType<typeof useProjectPanels>["openPanel"];
interface Readiness {
  ready: boolean;
  version: number;
  dependencyToken: string;
  internalTitle: string;
  copy: Copy | null;
  blockers: { code: string; message: string }[];
  review: { reviewedAt: string } | null;
  revisionNumber: number;
}
interface CheckInput {
  contentId: string;
  revisionId: string;
  variantKey: string;
  projectArchived: boolean;
  title: () => string;
}

export function openCheck(openPanel: OpenPanel, input: CheckInput, parentId: string) {
  openPanel(input.title, (id) => <CheckSheet panelId={id} {...input} />, parentId, 460);
}

function CheckSheet({ panelId, contentId, revisionId, variantKey, projectArchived }: CheckInput & { panelId: string }) {
  const { t } = useLingui();
  const { request, paused, refresh, session } = useRequestContext();
  const content = useContentWorkspace();
  const assets = useAssetWorkspace();
  const panels = useProjectPanels();
  const [readiness, setReadiness] = useState<Readiness | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const [again, setAgain] = useState(0);
  const [acknowledged, setAcknowledged] = useState(false);
  const [sending, setSending] = useState(false);
  const path = `/content/${encodeURIComponent(contentId)}/revisions/${encodeURIComponent(revisionId)}/variants/${encodeURIComponent(variantKey)}`;

  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    setLoading(true);
    setError("");
    request<Readiness>(`${path}/readiness`, { signal: controller.signal }).then(
      (answer) => {
        setReadiness(answer);
        setLoading(false);
      },
      (failure) => {
        if (controller.signal.aborted) return;
        setError(contentErrorText(failure));
        setLoading(false);
      },
    );
    return () => controller.abort();
  }, [path, paused, refresh, assets.refresh, again, request]);

  const record = content.records.get(contentId);
  const channel = variantLabel(variantKey);
  const reviewed = Boolean(readiness?.review);
  const canAcknowledge = Boolean(readiness?.ready) && !reviewed && !sending && !error && !paused;
  const canMark = canAcknowledge && acknowledged && !loading;

  const mark = async () => {
    if (!canMark || !readiness) return;
    setSending(true);
    setError("");
    try {
      const review = await request<{ reviewedAt: string }>(`${path}/review`, {
        method: "POST",
        body: JSON.stringify({ version: readiness.version, dependencyToken: readiness.dependencyToken, acknowledged: true }),
      });
      setReadiness((held) => held && { ...held, review });
      content.invalidate();
    } catch (failure) {
      setError(contentErrorText(failure));
    } finally {
      setAcknowledged(false);
      setSending(false);
    }
  };

  const title = readiness?.internalTitle ?? "";
  const checkedAt = readiness?.review ? fullTime(readiness.review.reviewedAt) : "";
  const current = record?.currentRevisionId === revisionId;
  const copy = readiness?.copy;
  return (
    <div className="flex flex-col">
      <div className="flex flex-col gap-3 px-5 pb-5">
        {loading && !readiness && (
          <>
            <p className="m-0 text-sm text-muted">{t`Checking the copy and media…`}</p>
            <Skeleton className="h-16 w-full" />
          </>
        )}
        {readiness && (
          <>
            <p className="m-0 text-sm">
              <Trans>
                <strong>{title}</strong> · {channel} copy
              </Trans>
            </p>
            {copy && (
              <div className="flex flex-col gap-1 rounded-lg border border-border p-3 text-sm">
                {copy.publicTitle && <span className="font-medium">{copy.publicTitle}</span>}
                <span className="whitespace-pre-wrap">{copy.body}</span>
                {copy.linkUrl && <span className="[overflow-wrap:anywhere]">{copy.linkUrl}</span>}
              </div>
            )}
            {readiness.blockers.map((blocker) => (
              <Notice key={`${blocker.code}:${blocker.message}`} tone="bad">
                {blocker.message}
              </Notice>
            ))}
            {readiness.ready && <Notice tone="ok">{t`The copy and media are ready. Each channel still checks its own rules when you publish.`}</Notice>}
            {reviewed && <p className="m-0 text-sm">{t`Checked ${checkedAt}.`}</p>}
            <Checkbox
              checked={acknowledged}
              disabled={!canAcknowledge}
              onCheckedChange={(value) => setAcknowledged(value === true)}
              label={t`I checked the ${channel} copy and its media.`}
            />
          </>
        )}
        {error && <Notice tone="bad">{error}</Notice>}
        <Notice tone="info" title={t`This doesn’t post anything`}>
          {t`To post, choose Publish… on the post. You confirm each channel there.`}
        </Notice>
        <section aria-label={t`Details`} className="flex flex-col gap-1">
          <h3 className="m-0 text-sm font-semibold">{t`Details`}</h3>
          <dl className="m-0 grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm">
            <dt className="text-muted">{t`Version`}</dt>
            <dd className="m-0">{readiness ? `v${readiness.revisionNumber}` : ""}</dd>
            <dt className="text-muted">{t`Post ID`}</dt>
            <dd className="m-0 font-mono text-xs [overflow-wrap:anywhere]">{contentId}</dd>
            <dt className="text-muted">{t`Version ID`}</dt>
            <dd className="m-0 font-mono text-xs [overflow-wrap:anywhere]">{revisionId}</dd>
            <dt className="text-muted">{t`Copy`}</dt>
            <dd className="m-0">{channel}</dd>
          </dl>
        </section>
      </div>
      <SheetFooter>
        <Button type="outlined" onClick={() => panels.close(panelId)}>
          <Trans>Back to post</Trans>
        </Button>
        <Button type="outlined" onClick={() => setAgain((n) => n + 1)} disabled={loading || paused}>
          <Trans>Check again</Trans>
        </Button>
        {current && record && (
          <Button
            type="outlined"
            disabled={!readiness || Boolean(record.archivedAt) || projectArchived}
            onClick={() => openPublish(panels.openPanel, session.user.id, record, panelId, false)}
          >
            <Trans>Publish…</Trans>
          </Button>
        )}
        <Button loading={sending} disabled={!canMark} onClick={() => void mark()}>
          {reviewed ? <Trans>Checked</Trans> : <Trans>Mark as checked</Trans>}
        </Button>
      </SheetFooter>
    </div>
  );
}
