// The signed-in person's workspace: the side-sheet stack and project panels
// around the main shell, which holds the sidebar with the projects and their
// sections, the chosen section's screen, the notice area and the toast. The
// chosen project and section are remembered per person.
import { Suspense, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { AlarmClock, BookOpen, ChevronRight, FileText, House, Images, Link, LogOut, Menu, Plus, Radar, Send, Settings, SquareTerminal, X } from "lucide-react";
import { ApiError, apiRequest } from "../../api/client";
import { answerAccountRequests } from "../../api/visibility";
import { bridge, invoke } from "../../api/ipc";
import { readPlace, rememberPlace } from "../../data/ui-state-keys";
import { Button, FaultBoundary, Notice, Toast, cn } from "../../kit";
import { StackSheet, useNarrowWindow } from "../../kit/sheets/StackSheet";
import { Wordmark } from "../../kit/brand/Wordmark";
import { useRequestContext, type WorkspaceRecord } from "../../app/RequestContext";
import { takeAccountTabRequest } from "../../app/account-tab";
import { ProjectPanels } from "../projects/ProjectPanels";
import { useProjectPanels } from "../projects/panel-context";
import { ProjectsList, readProjectPage } from "../projects/ProjectsList";
import { BrandContext } from "../projects/BrandContext";
import { projectDraftUnchanged, projectErrorMessage, readProjectRecord, type ProjectDraft, type ProjectRecord } from "../projects/records";
import { AccountScreen } from "../account/AccountScreen";
import { StudioSection } from "../sessions/StudioSection";
import { sessionPageSaving } from "../sessions/panel/save-to-project";
import { AssetsSection } from "../assets/AssetsSection";
import { AssetImportNotice } from "../assets/AssetImport";
import { AssetWorkspaceProvider, useAssetWorkspace } from "../assets/AssetWorkspace";
import { ContentSection } from "../content/section/ContentSection";
import { openPostPicker } from "../content/sheets/PostPicker";
import { ContentWorkspaceProvider, useContentWorkspace } from "../content/section/ContentWorkspace";
import { ChannelWorkspaceProvider, useChannelWorkspace } from "../channels/ChannelWorkspace";
import { ChannelsSection } from "../channels/section/ChannelsSection";
import { PublishingSection } from "../publishing/section/PublishingSection";
import { onOpenInPublishing } from "../publishing/section/open-in-publishing";
import { useStatsRefresher } from "../publishing/stats/useStatsRefresher";
import { useAwaitingReviewCount } from "../publishing/requests/useAwaitingReviewCount";
import { notePublicationRequestsChanged } from "../publishing/requests/request-changes";
import { OverviewSection } from "../overview/OverviewSection";
import { usePreloadedVisibilityPage, VisibilityPage, type PageHost } from "../visibility";
import { useVisibilityPending } from "../visibility/stores";
import { openUpdateSheet, UpdateSidebarItem } from "../updates/UpdateSheet";
import { AutomationsSection, type AutomationsRequest } from "../automations/AutomationsSection";
import { SkippedRunsNotice } from "../automations/SkippedRunsNotice";
import { useAutomationScheduler } from "../automations/useAutomationScheduler";
import { PageHeader, ProjectMark } from "./page";
import { DRAWN_WHILE_LOADING, PROJECT_SECTIONS, startPlace, type Section } from "./shell-rules";
import "./workspace.css";

const NOTICE_MS = 8000;
const isAbort = (failure: unknown) => failure instanceof DOMException && failure.name === "AbortError";

// One breakpoint for the whole workspace: at 700 px and less the sidebar is a
// drawer and the side sheets are one bottom sheet, so neither covers the other.
const NARROW_BELOW = 701;
// The sidebar's width; older side sheets leave it uncovered (StackSheet's reserve).
const SIDEBAR_WIDTH = 252;

export function Workspace({ onSignOut }: { onSignOut: () => void }) {
  const { t } = useLingui();
  const narrow = useNarrowWindow(NARROW_BELOW);
  return (
    <AssetWorkspaceProvider>
      <ContentWorkspaceProvider>
      <ChannelWorkspaceProvider>
      <StackSheet isMobile={narrow} reserve={SIDEBAR_WIDTH} labels={{ close: t`Close panel`, back: t`Back to parent`, expand: t`Change panel width`, fullWidth: t`Fill available width` }}>
        <ProjectPanels>
          <MainShell onSignOut={onSignOut} narrow={narrow} />
        </ProjectPanels>
      </StackSheet>
      </ChannelWorkspaceProvider>
      </ContentWorkspaceProvider>
    </AssetWorkspaceProvider>
  );
}

function useSectionLabels() {
  const { t } = useLingui();
  return useMemo(
    () =>
      ({
        overview: [t`Overview`, House],
        sessions: [t({ message: "Studio", context: "the project section where sessions run" }), SquareTerminal],
        automations: [t`Automations`, AlarmClock],
        content: [t`Content`, FileText],
        assets: [t`Assets`, Images],
        channels: [t`Channels`, Link],
        publishing: [t`Publishing`, Send],
        visibility: [t`Visibility`, Radar],
        brand: [t`Brand context`, BookOpen],
      }) as const,
    [t],
  );
}

// The number of the project's sessions, listed again on every change of a
// session; only the desktop app has sessions.
function useStudioCount(userId: string, projectId: string | null): number {
  const [count, setCount] = useState(0);
  useEffect(() => {
    setCount(0);
    const ipc = bridge();
    if (!ipc || !projectId) return;
    let live = true;
    let sequence = 0;
    const list = () => {
      const mine = ++sequence;
      invoke<{ items?: unknown[] }>("sessions_list", { userId, projectId }).then(
        (answer) => live && mine === sequence && setCount(Array.isArray(answer?.items) ? answer.items.length : 0),
        () => undefined,
      );
    };
    list();
    const stop = ipc.listen("session://session", list);
    return () => {
      live = false;
      stop();
    };
  }, [userId, projectId]);
  return count;
}

function MainShell({ onSignOut, narrow }: { onSignOut: () => void; narrow: boolean }) {
  const { t } = useLingui();
  const context = useRequestContext();
  const { session, paused, records, remember, remove, refresh, notice, setNotice, request, draftRef } = context;
  const panels = useProjectPanels();
  const labels = useSectionLabels();
  const awaitingReview = useAwaitingReviewCount();
  // The sidebar's count is the one read on a clock: when it moves, the
  // requests changed, and every screen showing them (the overview's row
  // among them) reads them again.
  const countedReview = useRef(awaitingReview);
  useEffect(() => {
    if (countedReview.current === awaitingReview) return;
    countedReview.current = awaitingReview;
    notePublicationRequestsChanged();
  }, [awaitingReview]);
  const userId = session.user.id;
  const [start] = useState(() => startPlace(readPlace(userId)));
  const [section, setSection] = useState<Section>(start.section);
  const [projectId, setProjectId] = useState<string | null>(start.projectId);
  const [loadingProject, setLoadingProject] = useState(start.loadingProject);
  const [navOpen, setNavOpen] = useState(false);
  const [confirmSignOut, setConfirmSignOut] = useState(false);
  // An open session covers the shell; the sidebar then shows only on request, over it.
  const [sessionCover, setSessionCover] = useState(false);
  const [sessionSidebar, setSessionSidebar] = useState(false);
  const skippedRuns = useAutomationScheduler(userId, request, paused);
  // The native side's account calls (AI answers settings, saving a check),
  // made as the user each request names; answered only while signed in.
  useEffect(() => answerAccountRequests((path, options) => apiRequest(path, options)), []);
  useStatsRefresher();
  const [automationsRequest, setAutomationsRequest] = useState<AutomationsRequest | null>(null);
  const [sessionRequest, setSessionRequest] = useState<{ sessionId: string; seq: number } | null>(null);
  const [publicationRequest, setPublicationRequest] = useState<{ publicationId: string; seq: number } | null>(null);

  const record = projectId ? (records.get(projectId) as unknown as ProjectRecord | undefined) : undefined;
  const state = useRef({ section, projectId, locked: panels.locked });
  state.current = { section, projectId, locked: panels.locked };
  const assetImport = useAssetWorkspace().draftRef;
  const contentDraft = useContentWorkspace().draftRef;
  const channelDraft = useChannelWorkspace().draftRef;
  const unsaved = useCallback(
    () => draftRef.current !== null || assetImport.current !== null || contentDraft.current !== null || channelDraft.current !== null,
    [draftRef, assetImport, contentDraft, channelDraft],
  );

  const switchSection = useCallback(
    (key: Section): boolean => {
      if (key === state.current.section) return true;
      if (unsaved()) {
        setNotice(t`Save, finish or explicitly discard your unsaved work before switching section.`);
        return false;
      }
      if (state.current.locked) return false;
      panels.closeAll();
      setSection(key);
      setNotice("");
      return true;
    },
    [unsaved, setNotice, panels, t],
  );

  const openProject = useCallback(
    (project: ProjectRecord) => {
      if (unsaved()) {
        setNotice(t`Save, finish or explicitly discard your unsaved work before switching project.`);
        return;
      }
      if (state.current.locked) return;
      panels.closeAll();
      remember(project as unknown as WorkspaceRecord);
      setProjectId(project.id);
      setSection((s) => (s === "projects" || s === "account" ? "overview" : s));
    },
    [unsaved, setNotice, panels, remember, t],
  );

  // Opens a section of a project, possibly another one, as a notice or a sheet asks.
  const goTo = useCallback(
    (key: Section, toProject: string): boolean => {
      if (unsaved() || [...panels.guards.dirty.values()].some((dirty) => dirty())) {
        setNotice(t`Save, finish or explicitly discard your unsaved work before switching section.`);
        return false;
      }
      if (state.current.locked) return false;
      panels.closeAll();
      if (toProject !== state.current.projectId) {
        setLoadingProject(!records.has(toProject));
        setProjectId(toProject);
      }
      setSection(key);
      return true;
    },
    [unsaved, panels, records, setNotice, t],
  );
  const openSession = useCallback(
    (toProject: string, sessionId: string) => {
      if (goTo("sessions", toProject)) setSessionRequest((held) => ({ sessionId, seq: (held?.seq ?? 0) + 1 }));
    },
    [goTo],
  );
  const visibilityHost = useMemo<PageHost>(
    () => ({
      openSession,
      showRuns: (automationId) => {
        const target = state.current.projectId;
        if (target && goTo("automations", target)) setAutomationsRequest((held) => ({ view: "runs", automationId, seq: (held?.seq ?? 0) + 1 }));
      },
    }),
    [openSession, goTo],
  );
  // A publication shown from a sheet elsewhere ("Open in Publishing").
  useEffect(
    () =>
      onOpenInPublishing(({ projectId: toProject, publicationId }) => {
        if (goTo("publishing", toProject)) setPublicationRequest((held) => ({ publicationId, seq: (held?.seq ?? 0) + 1 }));
      }),
    [goTo],
  );
  // A request is for the visit it was made with, not for a later return.
  useEffect(() => {
    if (section !== "sessions") setSessionRequest(null);
    if (section !== "automations") setAutomationsRequest(null);
    if (section !== "publishing") setPublicationRequest(null);
  }, [section]);

  // The chosen project's record, again after every refresh.
  useEffect(() => {
    if (!projectId || paused) return;
    const controller = new AbortController();
    request(`/projects/${encodeURIComponent(projectId)}`, { signal: controller.signal }).then(
      (value) => {
        const read = readProjectRecord(value);
        if (read) remember(read as unknown as WorkspaceRecord);
        setLoadingProject(false);
      },
      (failure) => {
        if (controller.signal.aborted || isAbort(failure)) return;
        setLoadingProject(false);
        if (failure instanceof ApiError && failure.status === 404 && !unsaved()) {
          setProjectId(null);
          remove(projectId);
        } else setNotice(projectErrorMessage(failure));
      },
    );
    return () => controller.abort();
  }, [projectId, paused, refresh, request, remember, remove, setNotice, unsaved]);

  // The sidebar shown over a session goes on a switch and on Escape.
  useEffect(() => setSessionSidebar(false), [section, projectId, sessionCover]);
  useEffect(() => {
    if (!sessionSidebar) return;
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && setSessionSidebar(false);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [sessionSidebar]);

  // Without a record, sections that need one fall back to the projects list.
  useEffect(() => {
    if (!record && !loadingProject && section !== "projects" && section !== "account") setSection("projects");
  }, [record, loadingProject, section]);

  useEffect(() => {
    if (loadingProject) return;
    rememberPlace(userId, section === "content" ? { projectId, section } : { projectId, section, postId: undefined });
  }, [userId, projectId, section, loadingProject]);

  // The notice shows as a toast for 8 seconds after each change.
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(""), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice, setNotice]);

  useEffect(() => {
    const created = (event: Event) => {
      const project = readProjectRecord((event as CustomEvent).detail);
      if (!project) return;
      remember(project as unknown as WorkspaceRecord);
      setProjectId(project.id);
      setSection("overview");
    };
    const account = () => {
      if (!switchSection("account")) takeAccountTabRequest();
    };
    addEventListener("project-created", created);
    addEventListener("open-account", account);
    return () => {
      removeEventListener("project-created", created);
      removeEventListener("open-account", account);
    };
  }, [remember, switchSection]);

  // Focus lands on the resumed draft or on the section heading.
  useEffect(() => {
    if (paused) return;
    const frame = requestAnimationFrame(() => {
      const target = draftRef.current ? document.getElementById("project-resume-draft") : null;
      (target ?? document.getElementById("projects-heading"))?.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [paused, draftRef]);

  useEffect(() => {
    if (!navOpen) return;
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && setNavOpen(false);
    addEventListener("keydown", onKey);
    return () => removeEventListener("keydown", onKey);
  }, [navOpen]);

  // "Publish a post" picks the post over the Publishing screen; the section stays.
  const compose = () => {
    if (record && !panels.locked) openPostPicker(panels.openPanel, record);
  };
  const openUpdates = () => openUpdateSheet(panels.openPanel, { unsaved, uploading: sessionPageSaving }, () => t`Update Pellora`);

  // A save that began while the confirmation showed is waited for too.
  const signOut = (confirmed: boolean) => {
    if (sessionPageSaving()) setNotice(t`A session page is still saving to the project. Sign out once it finishes.`);
    else if (!confirmed && unsaved()) setConfirmSignOut(true);
    else onSignOut();
  };

  const showProjectScreen = record || (loadingProject && DRAWN_WHILE_LOADING.includes(section));
  let screen: ReactNode = null;
  if (section === "brand" && record) screen = <BrandContext project={record} />;
  else if (section === "overview" && record) screen = <OverviewSection key={projectId} project={record} switchSection={switchSection} />;
  else if (section === "assets" && showProjectScreen) screen = <AssetsSection key={projectId} project={record} />;
  else if (section === "content" && showProjectScreen) screen = <ContentSection key={projectId} project={record} />;
  else if (section === "account") screen = <AccountScreen openUpdates={openUpdates} />;
  else if (section === "sessions" && record)
    screen = (
      <StudioSection
        key={projectId}
        project={record}
        userId={userId}
        onCover={setSessionCover}
        onShowSidebar={() => setSessionSidebar(true)}
        openSection={switchSection}
        onNotice={setNotice}
        openRequest={sessionRequest}
      />
    );
  else if (section === "automations" && record)
    screen = <AutomationsSection key={projectId} project={record} userId={userId} request={automationsRequest} openSession={openSession} />;
  else if (section === "channels" && showProjectScreen) screen = <ChannelsSection key={projectId} project={record} />;
  else if (section === "visibility" && record)
    screen = (
      <Suspense fallback={<PageHeader crumbs={[record.name, labels.visibility[0]]} title={labels.visibility[0]} />}>
        <VisibilityPage key={projectId} project={record} userId={userId} host={visibilityHost} />
      </Suspense>
    );
  else if (section === "publishing" && showProjectScreen)
    screen = <PublishingSection key={projectId} project={record} openContent={() => switchSection("content")} compose={compose} show={publicationRequest} />;

  const inert = paused || panels.locked;
  const covered = sessionCover && section === "sessions";
  return (
    <div className={cn("projects-workspace flex min-h-screen", narrow && "flex-col")} data-testid="workspace" inert={inert}>
      <a href="#projects-records" className="sr-only focus:not-sr-only focus:fixed focus:left-2 focus:top-2 focus:z-[60] focus:rounded focus:bg-surface focus:p-2">
        <Trans>Skip to workspace records</Trans>
      </a>
      {narrow && !covered && (
        <div className="sticky top-0 z-30 flex h-12 items-center gap-2 border-b border-border bg-side px-3">
          <Button
            type="text"
            aria-label={navOpen ? t`Close navigation` : t`Open navigation`}
            aria-expanded={navOpen}
            aria-controls="project-nav"
            icon={navOpen ? <X size={18} aria-hidden /> : <Menu size={18} aria-hidden />}
            onClick={() => setNavOpen((o) => !o)}
          />
          <Wordmark size={18} />
        </div>
      )}
      {(covered ? sessionSidebar : narrow && navOpen) && (
        <div className="fixed inset-0 z-30 bg-black/30" onClick={() => (covered ? setSessionSidebar(false) : setNavOpen(false))} aria-hidden />
      )}
      {(!covered || sessionSidebar) && (
      <Sidebar
        narrow={narrow || covered}
        open={covered ? sessionSidebar : navOpen}
        onClose={() => (covered ? setSessionSidebar(false) : setNavOpen(false))}
        section={section}
        projectId={projectId}
        record={record}
        switchSection={switchSection}
        openProject={openProject}
        onSignOut={() => signOut(false)}
        openUpdates={openUpdates}
        awaitingReview={awaitingReview}
      />
      )}
      <main id="projects-records" className={cn("flex min-w-0 flex-1 flex-col gap-4 px-8 py-7 max-[700px]:px-4", covered && "gap-0 p-0 max-[700px]:px-0")}>
        {confirmSignOut && (
          <Notice
            tone="warn"
            role="alert"
            action={
              <>
                <Button size="small" type="outlined" onClick={() => setConfirmSignOut(false)}>
                  <Trans>Keep editing</Trans>
                </Button>
                <Button size="small" danger onClick={() => signOut(true)}>
                  <Trans>Sign out and erase draft</Trans>
                </Button>
              </>
            }
          >
            <Trans>Sign out and erase this account’s complete unsaved draft? Saved server records will remain.</Trans>
          </Notice>
        )}
        <AssetImportNotice />
        {/* The list stays mounted so that search, status and page outlive a visit elsewhere. */}
        <div hidden={screen !== null}>
          <FaultBoundary>
            <ProjectsList active={section === "projects"} openProject={openProject} />
          </FaultBoundary>
        </div>
        {/* A fault in one section stays in it; another section or project draws afresh. */}
        {screen && (
          <FaultBoundary key={section} resetKey={projectId ?? ""}>
            {screen}
          </FaultBoundary>
        )}
      </main>
      {!notice && skippedRuns.count > 0 && (
        <SkippedRunsNotice
          userId={userId}
          count={skippedRuns.count}
          sidebar={!narrow}
          onDismiss={skippedRuns.clear}
          onView={(toProject) => {
            const target = toProject ?? state.current.projectId;
            if (!target || !goTo("automations", target)) return;
            skippedRuns.clear();
            setAutomationsRequest((held) => ({ view: "runs", automationId: null, seq: (held?.seq ?? 0) + 1 }));
          }}
        />
      )}
      {notice && (
        <Toast sidebar={!narrow}>
          <span className="min-w-0 flex-1" data-testid="workspace-notice">
            {notice}
          </span>
          <Button size="small" type="text" className="text-bg hover:bg-transparent hover:text-bg" onClick={() => setNotice("")}>
            <Trans>Dismiss</Trans>
          </Button>
        </Toast>
      )}
    </div>
  );
}

function Sidebar({
  narrow,
  open,
  onClose,
  section,
  projectId,
  record,
  switchSection,
  openProject,
  onSignOut,
  openUpdates,
  awaitingReview,
}: {
  narrow: boolean;
  open: boolean;
  onClose: () => void;
  section: Section;
  projectId: string | null;
  record?: ProjectRecord;
  switchSection: (key: Section) => boolean;
  openProject: (project: ProjectRecord) => void;
  onSignOut: () => void;
  openUpdates: () => void;
  awaitingReview: number;
}) {
  const { t } = useLingui();
  const { session, paused, refresh, request, draft, records } = useRequestContext();
  const { openEditor } = useProjectPanels();
  const labels = useSectionLabels();
  const studio = useStudioCount(session.user.id, projectId);
  const visibilityPending = useVisibilityPending(projectId);
  usePreloadedVisibilityPage(projectId !== null);
  const [list, setList] = useState<ProjectRecord[]>([]);
  const [next, setNext] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [retry, setRetry] = useState(0);
  const generation = useRef(0);

  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    const mine = ++generation.current;
    setLoading(true);
    setError("");
    request("/projects?status=active&search=&limit=25", { signal: controller.signal }).then(
      (value) => {
        if (mine !== generation.current) return;
        const page = readProjectPage(value);
        setList(page.items);
        setNext(page.nextCursor);
        setLoading(false);
      },
      (failure) => {
        if (controller.signal.aborted || isAbort(failure) || mine !== generation.current) return;
        setError(projectErrorMessage(failure));
        setLoading(false);
      },
    );
    return () => controller.abort();
  }, [paused, refresh, retry, request]);

  const loadMore = () => {
    if (loading || next === null) return;
    const mine = generation.current;
    setLoading(true);
    request(`/projects?status=active&search=&limit=25&cursor=${encodeURIComponent(next)}`).then(
      (value) => {
        if (mine !== generation.current) return;
        const page = readProjectPage(value);
        setList((held) => [...held, ...page.items.filter((p) => !held.some((h) => h.id === p.id))]);
        setNext(page.nextCursor);
        setLoading(false);
      },
      (failure) => {
        if (isAbort(failure) || mine !== generation.current) return;
        setError(projectErrorMessage(failure));
        setLoading(false);
      },
    );
  };

  const shown = useMemo(() => {
    const rows = list.map((p) => (p.id === record?.id ? record : ((records.get(p.id) as unknown as ProjectRecord | undefined) ?? p)));
    if (record && !rows.some((p) => p.id === record.id)) rows.unshift(record);
    return rows;
  }, [list, record, records]);

  const held = draft as unknown as ProjectDraft | null;
  const lockOthers = held !== null && !projectDraftUnchanged(held, held.projectId ? (records.get(held.projectId) as unknown as ProjectRecord) : null);

  // Any enabled button in the drawer closes it, unless marked to keep it.
  const onDrawerClick = (event: React.MouseEvent) => {
    if (!narrow) return;
    const button = (event.target as Element).closest("button:not(:disabled)");
    if (button && !button.closest("[data-keep-nav]")) onClose();
  };

  return (
    <nav
      id="project-nav"
      aria-label={t`Application navigation`}
      onClick={onDrawerClick}
      className={cn(
        "flex shrink-0 flex-col gap-1 overflow-y-auto border-r border-border bg-side px-3 py-4",
        narrow ? "fixed inset-y-0 left-0 z-40 transition-transform duration-200" : "sticky top-0 h-screen",
        narrow && !open && "-translate-x-full",
      )}
      style={{ width: SIDEBAR_WIDTH }}
    >
      <div className="px-2 pb-3">
        <Wordmark size={20} />
      </div>
      <div className="flex items-center justify-between px-1">
        <button
          type="button"
          title={t`All projects`}
          aria-current={section === "projects" ? "page" : undefined}
          className={cn("rounded px-1 py-0.5 text-xs font-semibold uppercase tracking-wide text-faint hover:text-text", section === "projects" && "text-text")}
          onClick={() => switchSection("projects")}
        >
          <Trans>Projects</Trans>
        </button>
        <Button size="small" type="text" aria-label={t`New project`} title={t`New project`} icon={<Plus size={16} aria-hidden />} onClick={() => openEditor()} />
      </div>
      <ul className="flex flex-col gap-0.5">
        {shown.map((project) => {
          const current = project.id === projectId;
          return (
            <li key={project.id}>
              <button
                type="button"
                aria-current={current ? "true" : undefined}
                aria-expanded={current}
                disabled={!current && lockOthers}
                className={cn("flex h-9 w-full items-center gap-2 rounded-md px-2 text-left text-sm hover:bg-hover disabled:opacity-50", current && "font-medium")}
                onClick={() => openProject(project)}
              >
                <ProjectMark name={project.name} id={project.id} />
                <span className="min-w-0 flex-1 truncate">{project.name}</span>
                <ChevronRight size={14} aria-hidden className={cn("text-faint transition", current ? "rotate-90 opacity-40" : "")} />
              </button>
              {current && (
                <ul className="mb-1 ml-3 flex flex-col gap-0.5 border-l border-border pl-2">
                  {PROJECT_SECTIONS.map((key) => {
                    const [label, Icon] = labels[key];
                    return (
                      <li key={key}>
                        <button
                          type="button"
                          aria-current={section === key ? "page" : undefined}
                          className={cn("flex h-8 w-full items-center gap-2 rounded-md px-2 text-left text-sm text-muted hover:bg-hover hover:text-text", section === key && "bg-hover text-text")}
                          onClick={() => switchSection(key)}
                        >
                          <Icon size={16} aria-hidden />
                          <span className="min-w-0 flex-1 truncate">{label}</span>
                          {key === "sessions" && studio > 0 && <span className="font-mono text-xs text-faint">{studio}</span>}
                          {key === "visibility" && visibilityPending > 0 && (
                            <span className="font-mono text-xs text-faint" data-visibility-pending="">
                              {visibilityPending}
                            </span>
                          )}
                          {key === "publishing" && awaitingReview > 0 && (
                            <span className="font-mono text-xs text-faint" data-awaiting-review="">
                              {awaitingReview}
                            </span>
                          )}
                        </button>
                      </li>
                    );
                  })}
                </ul>
              )}
            </li>
          );
        })}
      </ul>
      {loading && (
        <p role="status" className="px-2 text-xs text-faint">
          <Trans>Loading projects…</Trans>
        </p>
      )}
      {error && (
        <div className="flex flex-col gap-1 px-2 text-xs text-bad">
          <span>{error}</span>
          <Button size="small" type="outlined" onClick={() => setRetry((n) => n + 1)} className="self-start">
            <Trans>Retry projects</Trans>
          </Button>
        </div>
      )}
      {!loading && !error && shown.length === 0 && (
        <p className="px-2 text-xs text-faint">
          <Trans>No active projects yet.</Trans>
        </p>
      )}
      {next !== null && (
        <Button size="small" type="text" disabled={loading} onClick={loadMore} className="self-start" data-keep-nav="">
          <Trans>Load more projects</Trans>
        </Button>
      )}
      <div className="flex-1" />
      <div className="flex flex-col gap-0.5 border-t border-border pt-3">
        <UpdateSidebarItem onOpen={openUpdates} />
        <span className="truncate px-2 pb-1 text-xs text-faint" title={session.user.email}>
          {session.user.email}
        </span>
        <button
          type="button"
          aria-current={section === "account" ? "page" : undefined}
          className={cn("flex h-8 items-center gap-2 rounded-md px-2 text-left text-sm text-muted hover:bg-hover hover:text-text", section === "account" && "bg-hover text-text")}
          onClick={() => switchSection("account")}
        >
          <Settings size={16} aria-hidden />
          <Trans>Account & settings</Trans>
        </button>
        <button type="button" className="flex h-8 items-center gap-2 rounded-md px-2 text-left text-sm text-muted hover:bg-hover hover:text-text" onClick={onSignOut}>
          <LogOut size={16} aria-hidden />
          <Trans>Sign out</Trans>
        </button>
      </div>
    </nav>
  );
}
