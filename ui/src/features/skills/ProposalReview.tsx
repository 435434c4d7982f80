// The review of a skill an agent proposed: what it would change in the
// chosen scope, where the conversation read from, and install or decline.
// An install carries the review's digest, so what is installed is what was
// shown here.
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { useCallback, useEffect, useMemo, useState } from "react";
import { Badge, Button, Notice, Segmented, Skeleton } from "../../kit";
import { commandErrorText } from "../../app/helpers";
import { fullTime } from "../../i18n/formats";
import { formatLocale } from "../../i18n/i18n";
import { PanelFooter, useProjectPanels } from "../projects/panel-context";
import { errorCode, SkillsCommands } from "./commands";
import { countChanges, diffLines } from "../../lib/line-diff";
import { isTainted, sizeText, taintHosts } from "./rules";
import { RefusalList } from "./Refusals";
import { LineDiff, TextViewer } from "./TextPieces";
import type { SkillsPlace } from "./types";
import type { FileChangeKind, ProposalReview, Scope } from "./types";

export interface ProposalRef {
  sessionId: string;
  viewId: string;
  name: string;
}

const SHOWN_HOSTS = 3;

export function ProposalReviewSheet({ panelId, place, proposal }: { panelId: string; place: SkillsPlace; proposal: ProposalRef }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const [scope, setScope] = useState<Scope>("project");
  const [review, setReview] = useState<ProposalReview | null>(null);
  const [stale, setStale] = useState(false);
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const [comparing, setComparing] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const load = useCallback(
    (chosen: Scope) =>
      SkillsCommands.review(place.userId, proposal.sessionId, proposal.viewId, chosen).then(
        (answer) => {
          setReview(answer);
          setFailure(null);
        },
        (reason: unknown) => setFailure(commandErrorText(reason)),
      ),
    [place.userId, proposal.sessionId, proposal.viewId],
  );

  useEffect(() => {
    setReview(null);
    void load(scope);
  }, [load, scope]);

  const install = async () => {
    if (!review?.digest) return;
    setBusy(true);
    setFailure(null);
    try {
      await SkillsCommands.install(place.userId, proposal.sessionId, proposal.viewId, scope, review.digest);
      await load(scope);
    } catch (reason) {
      const code = errorCode(reason);
      if (code === "changed") setStale(true);
      else if (code === "refused") await load(scope);
      else setFailure(commandErrorText(reason));
    } finally {
      setBusy(false);
    }
  };

  const decline = async () => {
    setBusy(true);
    setFailure(null);
    try {
      await SkillsCommands.decline(place.userId, proposal.sessionId, proposal.viewId);
      setAsking(false);
      await load(scope);
    } catch (reason) {
      if (errorCode(reason) === "changed") setStale(true);
      else setFailure(commandErrorText(reason));
    } finally {
      setBusy(false);
    }
  };

  const lines = useMemo(
    () => (review?.skillMd !== undefined && review.oldSkillMd != null ? countChanges(diffLines(review.oldSkillMd, review.skillMd)) : null),
    [review?.skillMd, review?.oldSkillMd],
  );

  const name = proposal.name;
  const refused = review?.refusals !== undefined;
  const installable = review !== null && !refused && !stale && (review.state === "proposed" || review.state === "declined") && review.change !== "same";
  return (
    <>
      <div className="flex flex-col gap-4 p-5" data-proposal-review={name} data-state={stale ? "stale" : (review?.state ?? "")}>
        <Segmented<Scope>
          aria-label={t`Install for`}
          value={scope}
          onChange={(next) => {
            setStale(false);
            setScope(next);
          }}
          options={[
            { value: "project", label: t`This project` },
            { value: "personal", label: t`All your projects` },
          ]}
        />
        {stale && (
          <Notice tone="warn" role="alert" title={t`Review again`} action={<Button size="small" type="outlined" onClick={() => { setStale(false); void load(scope); }}><Trans>Review the new version</Trans></Button>}>
            <Trans>The agent changed the draft after this review opened. Nothing was installed. Review the new version before you install it.</Trans>
          </Notice>
        )}
        {failure && (
          <Notice tone="bad" role="alert">
            {failure}
          </Notice>
        )}
        {!review && !failure && <Skeleton className="h-40" />}
        {review && <ReviewBody review={review} lines={lines} comparing={comparing} setComparing={setComparing} />}
        {asking && (
          <Notice
            tone="warn"
            action={
              <Button size="small" danger loading={busy} onClick={() => void decline()}>
                <Trans>Decline</Trans>
              </Button>
            }
          >
            {t`Decline ${name}? The agent is told; nothing is installed.`}
          </Notice>
        )}
      </div>
      <PanelFooter
        panelId={panelId}
        onCancel={() => close(panelId)}
        primary={
          <>
            <Button loading={busy && !asking} disabled={!installable} onClick={() => void install()}>
              <Trans>Install</Trans>
            </Button>
            {review?.state === "proposed" && !stale && (
              <Button type="outlined" danger disabled={busy} onClick={() => setAsking(true)}>
                <Trans>Decline…</Trans>
              </Button>
            )}
          </>
        }
      />
    </>
  );
}

function ReviewBody({
  review,
  lines,
  comparing,
  setComparing,
}: {
  review: ProposalReview;
  lines: { added: number; removed: number } | null;
  comparing: boolean;
  setComparing: (on: boolean) => void;
}) {
  const { t } = useLingui();
  const locale = formatLocale();
  const agent = review.agentName || t`An agent`;
  const name = review.name;
  const hosts = taintHosts(review.taint);
  const more = hosts.length - SHOWN_HOSTS;
  const installedAt = review.installedAt !== null ? fullTime(review.installedAt) : "";
  const target = review.target ?? "";
  const changeTexts: Record<FileChangeKind, string> = { added: t`added`, changed: t`changed`, same: t`same`, removed: t`removed` };

  return (
    <>
      <div className="flex flex-col gap-1">
        <div className="flex flex-wrap items-center gap-2">
          <span className="font-medium">{t`${agent} proposes “${name}”`}</span>
          <StateChip state={review.state} />
        </div>
        <span className="text-xs text-muted">{review.sessionName}</span>
        {review.description && <p className="m-0 text-sm whitespace-pre-wrap">{review.description}</p>}
      </div>
      {review.state === "installed" && (
        <Notice tone="ok">
          {review.installedScope === "personal" ? t`Installed for all your projects on ${installedAt}.` : t`Installed for this project on ${installedAt}.`}
        </Notice>
      )}
      {review.state === "declined" && <Notice tone="neutral">{t`You declined this skill. You can still install it.`}</Notice>}
      {review.refusals !== undefined ? (
        <Notice tone="bad" title={t`Can’t install this skill`}>
          <RefusalList refusals={review.refusals} />
        </Notice>
      ) : (
        <>
          <ChangeBlock review={review} lines={lines} />
          {review.shadowedBy === "project" && (
            <Notice tone="warn" title={t`Hidden in this project`}>
              {t`This project has its own skill of this name, which agents use here instead.`}
            </Notice>
          )}
          {isTainted(review.taint) && (
            <Notice tone="warn" title={t`This conversation read the web`}>
              {hosts.length > 0 && (
                <span data-taint-hosts="">
                  {hosts.slice(0, SHOWN_HOSTS).join(", ")}
                  {more > 0 && " " + t`and ${more} more`}
                </span>
              )}
            </Notice>
          )}
          {review.cli && <Notice tone="info">{t`Pellora can’t tell what a CLI agent read before drafting. Read the SKILL.md before you install.`}</Notice>}
          <section className="flex flex-col gap-2">
            <div className="flex items-center gap-2">
              <h3 className="m-0 flex-1 text-sm font-semibold">SKILL.md</h3>
              {review.oldSkillMd != null && review.oldSkillMd !== review.skillMd && (
                <Button size="small" type="text" onClick={() => setComparing(!comparing)}>
                  {comparing ? <Trans>Show the new text</Trans> : <Trans>Compare with yours</Trans>}
                </Button>
              )}
            </div>
            {comparing && review.oldSkillMd != null ? <LineDiff before={review.oldSkillMd} after={review.skillMd ?? ""} /> : <TextViewer text={review.skillMd ?? ""} frontMatter />}
          </section>
          <section className="flex flex-col gap-2">
            <h3 className="m-0 text-sm font-semibold">
              <Trans>Files</Trans>
            </h3>
            <ul className="m-0 flex list-none flex-col gap-1 p-0" data-review-files="">
              {(review.files ?? []).map((file) => (
                <li key={file.path} className="flex items-center gap-3 text-sm">
                  <span className="min-w-0 flex-1 font-mono text-xs [overflow-wrap:anywhere]">{file.path}</span>
                  {file.change !== "same" && <Badge tone={file.change === "removed" ? "bad" : "info"}>{changeTexts[file.change]}</Badge>}
                  <span className="text-xs text-muted">{sizeText(file.bytes, locale)}</span>
                </li>
              ))}
            </ul>
            {review.target && <p className="m-0 font-mono text-xs text-muted [overflow-wrap:anywhere]">{t`Installs into ${target}`}</p>}
          </section>
        </>
      )}
    </>
  );
}

export function StateChip({ state }: { state: string | null | undefined }) {
  const { t } = useLingui();
  if (state === "installed") return <Badge tone="ok">{t`Installed`}</Badge>;
  if (state === "declined") return <Badge>{t`Declined`}</Badge>;
  if (state === "refused") return <Badge tone="bad">{t`Refused`}</Badge>;
  return <Badge tone="warn">{t`To review`}</Badge>;
}

function ChangeBlock({ review, lines }: { review: ProposalReview; lines: { added: number; removed: number } | null }) {
  const { t } = useLingui();
  const differ = (review.files ?? []).filter((file) => file.change !== "same").length;
  const add = lines?.added ?? 0;
  const del = lines?.removed ?? 0;
  const skillMdChanged = (review.files ?? []).some((file) => file.path === "SKILL.md" && file.change === "changed");
  let title: string;
  let detail: string | null = null;
  if (review.change === "same") {
    title = t`Same as yours`;
    detail = t`Installing changes nothing.`;
  } else if (review.change === "changed" && review.replaces === review.scope) {
    title = review.scope === "project" ? t`Replaces your project skill` : t`Replaces your skill for all projects`;
    detail = [plural(differ, { one: "# file differs", other: "# files differ" }), skillMdChanged ? t`SKILL.md +${add} −${del} lines` : null].filter(Boolean).join(" · ");
  } else if (review.replaces === "builtin") {
    title = t`Replaces the built-in skill`;
  } else if (review.replaces === "personal") {
    title = t`Replaces your skill for all projects`;
  } else {
    title = t`New skill`;
  }
  return (
    <div className="rounded-md border border-border px-4 py-3" data-change={review.change}>
      <div className="text-sm font-medium">{title}</div>
      {detail && <div className="text-xs text-muted">{detail}</div>}
    </div>
  );
}
