// The views panel of a session: one tab per view its agents made, the tab
// that needs the person opened first, marks for what is new, updated or
// waiting, and the chosen view. Drafts, viewports and what was seen live as
// long as the panel does.
import { useLingui } from "@lingui/react/macro";
import { FileText, Image, MessageCircleQuestion } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { Badge, EmptyState, type Tone } from "../../../kit";
import { useProjectPanels } from "../../projects/panel-context";
import type { PanelView, SessionSnapshot } from "../types";
import { FileView, type Viewport } from "./FileView";
import type { ImageJob } from "./image-job";
import { ImagesView } from "./ImagesView";
import { QuestionView } from "./QuestionView";
import { SaveSheet } from "./SaveSheet";
import { isSaved } from "./save-rules";
import { SkillProposalView, type SkillProposalRecord } from "./SkillProposalView";
import { StudioTab } from "./StudioTab";
import { SessionChangesCard, type SessionVisibility } from "../../visibility/audit/SessionChangesCard";
import { firstTab, tabMark, updatedAt, type Answers, type QuestionForm, type TabMark } from "./rules";

export interface SessionPanelProps {
  session: SessionSnapshot;
  projectName: string;
  userId?: string;
  showAgent?: (agentId: string) => void;
  onNotice?: (text: string) => void;
  onExpandedChange?: (expanded: boolean) => void;
  // Told whether the panel shows only its empty state, so its room can go to the agents.
  onEmptyChange?: (empty: boolean) => void;
  // Opens the project's Visibility page, where proposed site changes are reviewed.
  openVisibility?: () => void;
}

// The kinds this panel shows; other kinds stay out of its tabs.
const SHOWN = new Set(["page", "image", "video", "question", "images", "skill", "visibility"]);
// The studio's tab, after the views' own.
const STUDIO = "studio:";

export function SessionPanel({ session, projectName, userId = "", onNotice, openVisibility, onEmptyChange }: SessionPanelProps) {
  const { t } = useLingui();
  const views = useMemo(() => session.views.filter((view) => SHOWN.has(view.kind)), [session.views]);
  const [chosen, setChosen] = useState<string | null>(null);
  const [seen, setSeen] = useState<ReadonlyMap<string, number>>(new Map());
  const [drafts, setDrafts] = useState<Record<string, Answers>>({});
  const [viewports, setViewports] = useState<Record<string, Viewport>>({});
  const { openPanel } = useProjectPanels();

  const studioChosen = chosen === STUDIO;
  const current = studioChosen ? null : (views.find((view) => view.id === chosen) ?? views.find((view) => view.id === firstTab(views)) ?? null);
  const empty = !current && !studioChosen;
  useEffect(() => onEmptyChange?.(empty), [empty, onEmptyChange]);

  // The shown view counts as seen, also as it changes under the person's
  // eyes; the first tab stays chosen when other views arrive.
  const currentId = current?.id;
  const currentUpdated = current ? updatedAt(current) : 0;
  useEffect(() => {
    if (currentId === undefined) return;
    setChosen(currentId);
    setSeen((held) => (held.get(currentId) === currentUpdated ? held : new Map(held).set(currentId, currentUpdated)));
  }, [currentId, currentUpdated]);

  const save = (view: PanelView, item: number | null) =>
    openPanel(
      () => t`Save to project`,
      (id) => (
        <SaveSheet
          panelId={id}
          target={{ sessionId: session.id, projectId: session.projectId, userId, view, item, viewport: viewports[view.id] ?? "desktop" }}
          projectName={projectName}
          onSaved={onNotice}
        />
      ),
      undefined,
      460,
      `save:${session.id}:${view.id}:${item ?? ""}`,
    );
  const studioTab = (
    <button
      type="button"
      role="tab"
      aria-selected={studioChosen}
      data-studio-tab-button=""
      onClick={() => setChosen(STUDIO)}
      className="-mb-px ml-auto inline-flex h-9 shrink-0 items-center gap-1.5 border-b-2 border-transparent px-3 text-sm whitespace-nowrap text-muted aria-selected:border-accent aria-selected:text-text"
    >
      {t`Studio`}
    </button>
  );

  if (empty) {
    return (
      <div className="flex h-full min-h-0 flex-col" data-session-panel="empty">
        <div role="tablist" aria-label={t`Views`} className="flex shrink-0 overflow-x-auto border-b border-border">
          {studioTab}
        </div>
        <div className="flex flex-1 items-center justify-center p-4">
        {/* On a layer of its own: painting on the CPU, its shadow takes the
            web view some 40 ms each time it is drawn again, and a change in
            the agents' tab row (a turn starting shows a turning icon) draws
            it again in the frame where a reply starts to stream. */}
        <EmptyState
          className="will-change-transform"
          title={t`Agents will show work here`}
          text={
            <ul className="flex flex-col gap-1.5 text-left text-sm">
              <li className="flex gap-2">
                <FileText size={16} aria-hidden /> {t`Pages they build, to look at as a person would`}
              </li>
              <li className="flex gap-2">
                <MessageCircleQuestion size={16} aria-hidden /> {t`Questions for you, answered in a form`}
              </li>
              <li className="flex gap-2">
                <Image size={16} aria-hidden /> {t`Images and videos they make`}
              </li>
            </ul>
          }
        />
        </div>
      </div>
    );
  }

  const agentName = (view: PanelView) => session.agents.find((agent) => agent.id === view.agentId)?.name ?? t`the agent`;
  const markText: Record<TabMark, [string, Tone]> = {
    needsYou: [t`Needs you`, "warn"],
    refused: [t`Refused`, "bad"],
    new: [t`New`, "info"],
    updated: [t`Updated`, "neutral"],
  };
  return (
    <div className="flex h-full min-h-0 flex-col" data-session-panel>
      <div role="tablist" aria-label={t`Views`} className="flex shrink-0 overflow-x-auto border-b border-border">
        {views.map((view) => {
          const mark = view.id === current?.id ? null : tabMark(view, seen);
          return (
            <button
              key={view.id}
              type="button"
              role="tab"
              aria-selected={view.id === current?.id}
              data-view-tab={view.id}
              data-mark={mark ?? undefined}
              onClick={() => setChosen(view.id)}
              className="-mb-px inline-flex h-9 shrink-0 items-center gap-1.5 border-b-2 border-transparent px-3 text-sm whitespace-nowrap text-muted aria-selected:border-accent aria-selected:text-text"
            >
              {typeof view.name === "string" ? view.name : view.id}
              {mark && <Badge tone={markText[mark][1]}>{markText[mark][0]}</Badge>}
            </button>
          );
        })}
        {studioTab}
      </div>
      <div className="flex min-h-0 flex-1 flex-col overflow-auto">
        {!current ? (
          <StudioTab sessionId={session.id} />
        ) : current.kind === "question" ? (
          <QuestionView
            key={current.id}
            sessionId={session.id}
            viewId={current.id}
            viewBase={session.viewBase}
            form={current.form as QuestionForm}
            recorded={(current.answer as Record<string, unknown> | null | undefined) ?? null}
            delivery={typeof current.delivery === "string" ? current.delivery : null}
            agentName={agentName(current)}
            draft={drafts[current.id] ?? {}}
            onDraft={(answers) => setDrafts((held) => ({ ...held, [current.id]: answers }))}
          />
        ) : current.kind === "skill" && current.skill ? (
          <SkillProposalView
            key={current.id}
            sessionId={session.id}
            viewId={current.id}
            skill={current.skill as SkillProposalRecord}
            agentName={agentName(current)}
            userId={userId}
            projectId={session.projectId}
            projectName={projectName}
          />
        ) : current.kind === "visibility" && current.visibility ? (
          <SessionChangesCard
            key={current.id}
            title={typeof current.title === "string" ? current.title : ""}
            visibility={current.visibility as SessionVisibility}
            onReview={openVisibility}
          />
        ) : current.kind === "images" && current.job ? (
          <ImagesView
            key={current.id}
            sessionId={session.id}
            viewId={current.id}
            job={current.job as ImageJob}
            agentName={agentName(current)}
            projectName={projectName}
            onSave={(item) => save(current, item)}
          />
        ) : (
          <FileView
            key={current.id}
            view={current}
            agentName={agentName(current)}
            viewport={viewports[current.id] ?? "desktop"}
            onViewport={(viewport) => setViewports((held) => ({ ...held, [current.id]: viewport }))}
            savedTo={isSaved(session.saved, current, null) ? projectName : null}
            onSave={() => save(current, null)}
          />
        )}
      </div>
    </div>
  );
}
