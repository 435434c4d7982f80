// The project's "Skills and instructions" sheet: proposals waiting for
// review, the instructions of both scopes, the skills by origin, and the
// ways to a new skill, an export and an import.
import { Trans, useLingui } from "@lingui/react/macro";
import { Download, FolderOpen, Plus, Upload } from "lucide-react";
import { useState } from "react";
import { Badge, Button, Notice, Skeleton, SurfaceCard, Switch } from "../../kit";
import { commandErrorText } from "../../app/helpers";
import { formatLocale } from "../../i18n/i18n";
import { pickZip, SkillsCommands } from "./commands";
import { RefusalList } from "./Refusals";
import { hiddenLabel, originLabel, replacesLabel } from "./labels";
import { groupRows, instructionsDigest, type GroupRow } from "./rules";
import { useSkillDetailSheets, type SkillDetailSheets } from "./detail-sheets";
import type { Origin, ProposalEntry, Refusal, ScopeInstructions, SkillsConfig, SkillsPlace } from "./types";
import { useSkillsConfig } from "./useSkillsConfig";

export function SkillsSheet({ panelId, place }: { panelId: string; place: SkillsPlace }) {
  const { t } = useLingui();
  const { config, error, loading } = useSkillsConfig(place.userId, place.projectId, { onFocus: true });
  const configError = config?.configError ?? "";
  const sheets = useSkillDetailSheets(place);
  const [failure, setFailure] = useState<string | null>(null);
  const [refused, setRefused] = useState<{ fileName: string; refusals: Refusal[] } | null>(null);

  const run = (work: Promise<unknown>) => {
    setFailure(null);
    work.catch((reason: unknown) => setFailure(commandErrorText(reason)));
  };
  const pick = () => {
    setFailure(null);
    pickZip(
      (answer) => {
        setRefused(null);
        sheets.importReview(answer.token, answer.fileName, panelId);
      },
      setRefused,
      setFailure,
    );
  };

  if (!config) {
    return (
      <div className="flex flex-col gap-3 p-5" data-skills-sheet="">
        {error ? <Notice tone="bad" title={t`Couldn’t read the agent folders`}>{error}</Notice> : loading && <Skeleton className="h-40" />}
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-6 p-5" data-skills-sheet="">
      {error && <Notice tone="bad" title={t`Couldn’t read the agent folders`}>{error}</Notice>}
      {config.configError && <Notice tone="warn">{t`This project’s config.json can’t be read: ${configError}`}</Notice>}
      {failure && (
        <Notice tone="bad" role="alert">
          {failure}
        </Notice>
      )}
      {config.proposals.length > 0 && <Proposals proposals={config.proposals} open={(proposal) => sheets.review(proposal, panelId)} />}
      <section className="flex flex-col gap-2">
        <h3 className="m-0 text-sm font-semibold">
          <Trans>Instructions</Trans>
        </h3>
        <SurfaceCard className="divide-y divide-border">
          {(["personal", "project"] as const).map((scope) => {
            const item = config.instructions.find((entry) => entry.scope === scope);
            return item && <InstructionsRow key={scope} item={item} projectName={place.projectName} open={() => sheets.instructions(scope, panelId)} />;
          })}
        </SurfaceCard>
      </section>
      <section className="flex flex-col gap-3">
        <div className="flex flex-wrap items-center gap-2">
          <h3 className="m-0 flex-1 text-sm font-semibold">
            <Trans>Skills</Trans>
          </h3>
          <Button size="small" type="outlined" icon={<Plus size={14} aria-hidden />} onClick={() => sheets.newSkill(panelId)}>
            <Trans>New skill…</Trans>
          </Button>
        </div>
        <SkillGroups config={config} place={place} sheets={sheets} panelId={panelId} run={run} />
        <p className="m-0 text-xs text-muted">
          <Trans>A skill in this project hides one of the same name below it.</Trans>
        </p>
      </section>
      <section className="flex flex-col gap-2">
        <h3 className="m-0 text-sm font-semibold">
          <Trans>Move to another computer or project</Trans>
        </h3>
        <div className="flex flex-wrap gap-2">
          <Button type="outlined" icon={<Download size={16} aria-hidden />} onClick={() => sheets.export(panelId)}>
            <Trans>Export…</Trans>
          </Button>
          <Button type="outlined" icon={<Upload size={16} aria-hidden />} onClick={pick}>
            <Trans>Import…</Trans>
          </Button>
        </div>
        {refused && (
          <Notice
            tone="bad"
            title={t`Can’t import this zip`}
            action={
              <Button size="small" type="outlined" onClick={pick}>
                <Trans>Pick a zip…</Trans>
              </Button>
            }
          >
            <div className="flex flex-col gap-1" data-import-refusals="">
              <span className="font-mono text-xs">{refused.fileName}</span>
              <RefusalList refusals={refused.refusals} />
            </div>
          </Notice>
        )}
      </section>
    </div>
  );
}

function Proposals({ proposals, open }: { proposals: ProposalEntry[]; open: (proposal: ProposalEntry) => void }) {
  const { t } = useLingui();
  return (
    <section className="flex flex-col gap-2">
      <h3 className="m-0 text-sm font-semibold">
        <Trans>Proposed by agents</Trans>
      </h3>
      <SurfaceCard className="divide-y divide-border">
        {proposals.map((proposal) => {
          const agent = proposal.agentName || t`An agent`;
          const name = proposal.name;
          const session = proposal.sessionName;
          return (
            <div key={`${proposal.sessionId}:${proposal.viewId}`} className="flex items-center gap-3 px-4 py-3" data-proposal={name}>
              <div className="flex min-w-0 flex-1 flex-col">
                <span className="text-sm font-medium">{t`${agent} proposes “${name}”`}</span>
                <span className="truncate text-xs text-muted">{t`In ${session}`}</span>
              </div>
              <Button size="small" onClick={() => open(proposal)}>
                <Trans>Review…</Trans>
              </Button>
            </div>
          );
        })}
      </SurfaceCard>
    </section>
  );
}

function InstructionsRow({ item, projectName, open }: { item: ScopeInstructions; projectName: string; open: () => void }) {
  const { t } = useLingui();
  const empty = item.text.trim() === "";
  const capText = new Intl.NumberFormat(formatLocale()).format(item.cap);
  const count = `${new Intl.NumberFormat(formatLocale()).format(item.chars)} / ${capText}`;
  const digest = instructionsDigest(item.text);
  return (
    <button type="button" className="flex w-full flex-col gap-0.5 px-4 py-3 text-left hover:bg-sunk" onClick={open} data-instructions={item.scope}>
      <span className="text-sm font-medium">{item.scope === "personal" ? t`For all your projects` : t`For this project`}</span>
      <span className="text-xs text-muted">
        {empty
          ? item.scope === "personal"
            ? t`Nothing yet · what every agent should know, in every project`
            : t`Nothing yet · rules, names and things to avoid in ${projectName}`
          : `${count} · ${item.chars > item.cap ? t`Cut at ${capText} characters` + " · " : ""}${digest}`}
      </span>
    </button>
  );
}

function SkillGroups({
  config,
  place,
  sheets,
  panelId,
  run,
}: {
  config: SkillsConfig;
  place: SkillsPlace;
  sheets: SkillDetailSheets;
  panelId: string;
  run: (work: Promise<unknown>) => void;
}) {
  const { t } = useLingui();
  const empty: Record<Origin, string> = {
    project: t`No skills for this project yet`,
    personal: t`No skills for all your projects yet`,
    builtin: t`No built-in skills`,
  };
  return (
    <>
      {groupRows(config).map(({ origin, rows }) => (
        <div key={origin} className="flex flex-col gap-1.5" data-skill-group={origin}>
          <div className="flex items-center gap-2">
            <span className="flex-1 text-xs font-semibold tracking-wide text-muted uppercase">{originLabel(origin)}</span>
            {origin !== "builtin" && (
              <Button
                size="small"
                type="text"
                icon={<FolderOpen size={14} aria-hidden />}
                onClick={() => run(SkillsCommands.openFolder(place.projectId, origin, null))}
              >
                <Trans>Open folder</Trans>
              </Button>
            )}
          </div>
          {rows.length === 0 ? (
            <div className="rounded-md border border-dashed border-border px-4 py-3 text-sm text-muted">
              {empty[origin]}
              {origin === "builtin" && <div className="text-xs">{t`This build of Pellora brings none.`}</div>}
            </div>
          ) : (
            <SurfaceCard className="divide-y divide-border">
              {rows.map((row) => (
                <SkillRow key={`${row.kind}:${rowName(row)}`} row={row} config={config} onOpen={() => sheets.skill(origin, rowName(row), panelId)} onSwitch={(on) => run(SkillsCommands.setOff(place.projectId, rowName(row), !on))} />
              ))}
            </SurfaceCard>
          )}
        </div>
      ))}
    </>
  );
}

const rowName = (row: GroupRow) => (row.kind === "skill" ? row.skill.name : row.skipped.name);

function SkillRow({ row, config, onOpen, onSwitch }: { row: GroupRow; config: SkillsConfig; onOpen: () => void; onSwitch: (on: boolean) => void }) {
  const { t } = useLingui();
  if (row.kind === "skipped") {
    const why = row.skipped.why;
    return (
      <button type="button" className="flex w-full flex-col gap-0.5 px-4 py-2.5 text-left hover:bg-sunk" onClick={onOpen} data-skill-row={row.skipped.name} data-skipped="">
        <span className="font-mono text-sm text-muted">{row.skipped.name}</span>
        <span className="text-xs text-warn">{t`Not loaded · ${why}`}</span>
      </button>
    );
  }
  const skill = row.skill;
  const marks = [replacesLabel(skill.replaces), skill.manual ? t`Only when you type its name` : null].filter((mark): mark is string => mark !== null);
  return (
    <div className="flex items-start gap-3 px-4 py-2.5" data-skill-row={skill.name} data-hidden={skill.hidden ? "" : undefined}>
      <button type="button" className="flex min-w-0 flex-1 flex-col gap-0.5 text-left" onClick={onOpen}>
        <span className={skill.hidden ? "font-mono text-sm text-muted line-through" : "font-mono text-sm"}>{skill.name}</span>
        {skill.hidden ? (
          <span className="text-xs text-muted">{hiddenLabel(skill, config.skills)}</span>
        ) : (
          <>
            <span className="line-clamp-2 text-xs text-muted">{skill.off ? `${t`Off for this project`} · ${skill.description}` : skill.description}</span>
            {marks.length > 0 && (
              <span className="flex flex-wrap gap-1">
                {marks.map((mark) => (
                  <Badge key={mark}>{mark}</Badge>
                ))}
              </span>
            )}
          </>
        )}
      </button>
      {!skill.hidden && <Switch on={!skill.off} onChange={onSwitch} label={t`On for this project`} />}
    </div>
  );
}
