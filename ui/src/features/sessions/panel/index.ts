// The views panel beside a session's terminals.
export { SessionPanel, type SessionPanelProps } from "./SessionPanel";
