// The views panel beside a session's terminals. Until its views are built it
// shows nothing; the workspace already hands it everything it will need.
import type { SessionSnapshot } from "../types";

export interface SessionPanelProps {
  session: SessionSnapshot;
  projectName: string;
  userId?: string;
  showAgent?: (agentId: string) => void;
  onNotice?: (text: string) => void;
  onExpandedChange?: (expanded: boolean) => void;
}

export function SessionPanel(_props: SessionPanelProps): null {
  return null;
}
