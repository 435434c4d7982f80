// The agent skills and instructions card of a project's brand context: a
// line about the project's skills, proposals waiting for review, and the
// way into the skills sheet.
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { BookOpen } from "lucide-react";
import { Badge, Button, SurfaceCard } from "../../kit";
import { useRequestContext } from "../../app/RequestContext";
import { summaryLine } from "./rules";
import { useSkillSheets } from "./sheets";
import { useSkillsConfig } from "./useSkillsConfig";

export function SkillsCard({ projectId, projectName }: { projectId: string; projectName: string }) {
  const { t } = useLingui();
  const userId = useRequestContext().session.user.id;
  const { config, error } = useSkillsConfig(userId, projectId);
  const sheets = useSkillSheets({ userId, projectId, projectName });
  const proposed = config?.proposals.length ?? 0;
  return (
    <SurfaceCard className="flex flex-wrap items-center gap-4 px-5 py-4" data-skills-card="">
      <BookOpen size={20} aria-hidden className="shrink-0 text-muted" />
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <div className="flex flex-wrap items-center gap-2">
          <h2 className="m-0 text-[15px] font-semibold">
            <Trans>Agent skills and instructions</Trans>
          </h2>
          {proposed > 0 && <Badge tone="warn">{plural(proposed, { one: "# to review", other: "# to review" })}</Badge>}
        </div>
        <div className="text-sm" data-skills-summary="">
          {error ? <span className="text-bad">{t`Couldn’t read the agent folders`}</span> : config ? summaryLine(config) : " "}
        </div>
        <div className="text-sm text-muted">
          <Trans>Kept on this computer, not in your Pellora account. Agents read them when a session opens.</Trans>
        </div>
      </div>
      <Button type="outlined" aria-label={t`Open skills and instructions`} onClick={() => sheets.main()}>
        <Trans>Open</Trans>
      </Button>
    </SurfaceCard>
  );
}
