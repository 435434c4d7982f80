// The Studio section: a project's sessions, or one open session covering the
// shell. Sessions live only in the desktop app.
import { useCallback, useEffect, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { SquareTerminal } from "lucide-react";
import { isDesktopApp } from "../../api/ipc";
import { commandErrorText } from "../../app/helpers";
import { formatLocale } from "../../i18n/i18n";
import { EmptyState } from "../../kit";
import type { ProjectRecord } from "../projects/records";
import { PageHeader } from "../workspace/page";
import { SessionCommands } from "./commands";
import { placeholderName } from "./list-rules";
import { SessionsList } from "./list/SessionsList";
import type { SessionSnapshot } from "./types";
import { SessionWorkspace } from "./workspace/SessionWorkspace";

interface Props {
  project: ProjectRecord;
  userId: string;
  onCover: (covered: boolean) => void;
  onShowSidebar: () => void;
  openSection: (key: "assets" | "account" | "visibility") => void;
  onNotice: (text: string) => void;
  // A session the shell was asked to open, such as an automation run's.
  openRequest?: { sessionId: string; seq: number } | null;
}

export function StudioSection(props: Props) {
  const { t } = useLingui();
  if (!isDesktopApp()) {
    return (
      <div className="flex flex-col gap-6" data-studio-browser="">
        <PageHeader crumbs={[props.project.name, t({ message: "Studio", context: "the project section where sessions run" })]} title={t`Sessions`} />
        <EmptyState icon={<SquareTerminal size={28} aria-hidden />} title={<Trans>Sessions run in the desktop app</Trans>} text={<Trans>Open the Pellora desktop app to use sessions.</Trans>} />
      </div>
    );
  }
  return <DesktopStudio {...props} />;
}

function DesktopStudio({ project, userId, onCover, onShowSidebar, openSection, onNotice, openRequest }: Props) {
  const [open, setOpen] = useState<SessionSnapshot | null>(null);
  const [creating, setCreating] = useState(false);

  useEffect(() => onCover(open !== null), [open, onCover]);
  useEffect(() => () => onCover(false), [onCover]);

  const choose = useCallback(
    (sessionId: string) =>
      SessionCommands.open(sessionId, userId, project).then(setOpen, (failure) => {
        setOpen(null);
        onNotice(commandErrorText(failure));
      }),
    [userId, project, onNotice],
  );

  useEffect(() => {
    if (openRequest) void choose(openRequest.sessionId);
    // Each request opens once; a changed project gives a new section anyway.
  }, [openRequest]);

  const newSession = () => {
    setCreating(true);
    SessionCommands.create(userId, project, placeholderName(new Date(), formatLocale()))
      .then((created) => choose(created.id), (failure) => onNotice(commandErrorText(failure)))
      .finally(() => setCreating(false));
  };

  if (open) {
    return (
      <SessionWorkspace
        key={open.id}
        snapshot={open}
        userId={userId}
        projectId={project.id}
        projectName={project.name}
        onBack={() => setOpen(null)}
        onClosed={() => setOpen(null)}
        onShowSidebar={onShowSidebar}
        openSection={openSection}
      />
    );
  }
  return <SessionsList userId={userId} projectId={project.id} projectName={project.name} creating={creating} onChoose={(id) => void choose(id)} onNew={newSession} />;
}
