// The brand section of a project: its brand context read-only, the way into
// the editor, and the project's life-cycle actions.
import { Trans, useLingui } from "@lingui/react/macro";
import { Archive, Pencil, Trash2 } from "lucide-react";
import { Button, Notice, SurfaceCard } from "../../kit";
import { useRequestContext } from "../../app/RequestContext";
import { isDesktopApp } from "../../app/helpers";
import { SkillsCard } from "../skills/SkillsCard";
import { PageHeader } from "../workspace/page";
import { useProjectPanels } from "./panel-context";
import { projectFields, type ProjectDraft, type ProjectRecord } from "./records";

export function BrandContext({ project }: { project: ProjectRecord }) {
  const { t } = useLingui();
  const { draft } = useRequestContext();
  const { openEditor, openLifecycle } = useProjectPanels();
  const held = draft as unknown as ProjectDraft | null;
  const hasDraft = held !== null;
  const mine = held?.projectId === project.id;

  return (
    <div className="flex flex-col gap-6">
      <PageHeader
        crumbs={[project.name, t`Brand context`]}
        title={t`Brand context`}
        description={t`Write it once. It’s reused when you draft captions and when an agent works on this project.`}
        actions={
          !project.archived && (
            <Button id={mine ? "project-resume-draft" : undefined} icon={<Pencil size={16} aria-hidden />} onClick={() => openEditor(project)}>
              {mine ? <Trans>Resume editing</Trans> : <Trans>Edit</Trans>}
            </Button>
          )
        }
      />
      {project.archived && (
        <Notice
          tone="warn"
          title={t`This project is archived`}
          action={
            <Button size="small" type="outlined" disabled={hasDraft} onClick={() => openLifecycle(project, "restore")}>
              <Trans>Restore project</Trans>
            </Button>
          }
        >
          <Trans>It is read-only. Restore it to edit the brand profile.</Trans>
        </Notice>
      )}
      <SurfaceCard className="divide-y divide-border">
        {projectFields().map((field) => (
          <div key={field.name} className="flex gap-4 px-5 py-3.5 text-sm max-[600px]:flex-col max-[600px]:gap-1" data-field={field.name}>
            <div className="w-[200px] shrink-0 text-muted">{field.title}</div>
            <div className="min-w-0 flex-1 whitespace-pre-wrap [overflow-wrap:anywhere]">
              {project[field.name] === "" ? (
                <span className="text-faint">
                  <Trans>Not set</Trans>
                </span>
              ) : (
                project[field.name]
              )}
            </div>
          </div>
        ))}
      </SurfaceCard>
      {isDesktopApp() && <SkillsCard projectId={project.id} projectName={project.name} />}
      <section className="flex flex-col gap-3">
        <h2 className="m-0 text-[15px] font-semibold">
          <Trans>Project lifecycle</Trans>
        </h2>
        {/* Beside a sheet the buttons move under the text instead of squeezing it. */}
        <SurfaceCard className="flex flex-wrap items-center gap-4 px-5 py-4">
          <div className="flex min-w-0 grow basis-64 flex-col gap-1">
            <div className="font-medium">{project.archived ? <Trans>Delete project</Trans> : <Trans>Archive project</Trans>}</div>
            <div className="text-sm text-muted">
              {project.archived ? (
                <Trans>Remove the project and its content for good. Posts already published are not affected.</Trans>
              ) : (
                <Trans>Make the project read-only and hide it from active lists. History is kept.</Trans>
              )}
            </div>
          </div>
          {!project.archived && (
            <Button type="outlined" icon={<Archive size={16} aria-hidden />} disabled={hasDraft} onClick={() => openLifecycle(project, "archive")}>
              <Trans>Archive project</Trans>
            </Button>
          )}
          <Button type="outlined" danger icon={<Trash2 size={16} aria-hidden />} disabled={hasDraft} onClick={() => openLifecycle(project, "delete")}>
            <Trans>Delete project</Trans>
          </Button>
        </SurfaceCard>
        {hasDraft && (
          <p className="m-0 text-sm text-muted">
            <Trans>Save or explicitly discard your pending draft before lifecycle actions.</Trans>
          </p>
        )}
      </section>
    </div>
  );
}
