// A skill an agent proposed, as the session's panel shows it: who proposed
// what, its state, what it would replace, and the way to its review or, once
// installed, to the skill.
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { Badge, Button, Notice, SurfaceCard } from "../../../kit";
import { fullTime } from "../../../i18n/formats";
import { formatLocale } from "../../../i18n/i18n";
import { replacesLabel } from "../../skills/labels";
import { RefusalList } from "../../skills/Refusals";
import { StateChip } from "../../skills/ProposalReview";
import { sizeText } from "../../skills/rules";
import { useSkillSheets } from "../../skills/sheets";
import type { Origin, Refusal, Scope } from "../../skills/types";

export interface SkillProposalRecord {
  name?: string;
  folder?: string;
  agentName?: string;
  state?: string;
  description?: string;
  files?: number;
  bytes?: number;
  replaces?: Origin | null;
  refusals?: Refusal[];
  installedAt?: number;
  installedScope?: Scope;
  declinedAt?: number;
}

export function SkillProposalView({
  sessionId,
  viewId,
  skill,
  agentName,
  userId,
  projectId,
  projectName,
}: {
  sessionId: string;
  viewId: string;
  skill: SkillProposalRecord;
  agentName: string;
  userId: string;
  projectId: string;
  projectName: string;
}) {
  const { t } = useLingui();
  const sheets = useSkillSheets({ userId, projectId, projectName });
  const name = skill.name ?? "";
  const agent = skill.agentName || agentName;
  const folder = skill.folder ?? `work/skills/${name}`;
  const files = skill.files ?? 0;
  const size = sizeText(skill.bytes ?? 0, formatLocale());
  const installedAt = skill.installedAt !== undefined ? fullTime(skill.installedAt) : "";
  const declinedAt = skill.declinedAt !== undefined ? fullTime(skill.declinedAt) : "";
  const change = replacesLabel(skill.replaces) ?? (skill.replaces === "project" ? t`Replaces your project skill` : t`New skill`);
  return (
    <div className="p-4">
      <SurfaceCard className="flex flex-col gap-3 px-5 py-4" data-skill-proposal={name} data-state={skill.state ?? ""}>
        <div className="flex flex-wrap items-center gap-2">
          <span className="flex-1 font-medium">{t`${agent} proposes “${name}”`}</span>
          <StateChip state={skill.state} />
        </div>
        {skill.description && <p className="m-0 text-sm">{skill.description}</p>}
        {skill.state !== "refused" && (
          <div className="flex flex-wrap items-center gap-2 text-xs text-muted">
            <Badge tone="info">{change}</Badge>
            <span>{plural(files, { one: `# file · ${size}`, other: `# files · ${size}` })}</span>
          </div>
        )}
        <span className="font-mono text-xs text-muted">{folder}</span>
        {skill.state === "proposed" && (
          <p className="m-0 text-sm text-muted">
            <Trans>Review it, then install it for this project or for all your projects. Agents can’t install skills themselves.</Trans>
          </p>
        )}
        {skill.state === "refused" && (
          <Notice tone="bad" title={t`Can’t install this skill`}>
            <RefusalList refusals={skill.refusals ?? []} />
            <div className="mt-1 text-xs">
              <Trans>The agent was told what to fix; it can propose the skill again.</Trans>
            </div>
          </Notice>
        )}
        {skill.state === "installed" && (
          <Notice tone="ok">{skill.installedScope === "personal" ? t`Installed for all your projects on ${installedAt}.` : t`Installed for this project on ${installedAt}.`}</Notice>
        )}
        {skill.state === "declined" && <Notice tone="neutral">{t`Declined on ${declinedAt}. The agent was told; the draft stays in ${folder}.`}</Notice>}
        <div className="flex flex-wrap gap-2">
          {skill.state !== "refused" && (
            <Button onClick={() => sheets.review({ sessionId, viewId, name })}>
              <Trans>Review…</Trans>
            </Button>
          )}
          {skill.state === "installed" && skill.installedScope && (
            <Button type="outlined" onClick={() => sheets.skill(skill.installedScope!, name)}>
              <Trans>View skill</Trans>
            </Button>
          )}
        </div>
      </SurfaceCard>
    </div>
  );
}
