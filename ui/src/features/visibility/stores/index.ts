// The visibility stores and the page models derived from them.
export * from "./snapshots";
export * from "./audit-model";
export { loadVisibilityState, visibilityStateOf, type VisibilityStateRead } from "./visibility-state";
export { loadAuditSnapshots, auditSnapshotsOf, type AuditSnapshotsRead } from "./audit-snapshots";
export { loadAnswers, answersOf, setCachedAnswersSettings, type AnswersRead } from "./answers";
export { askingOf } from "./asking";
export { loadAssistants, type AssistantsRead } from "./assistants";
export { loadAskBounds, askBoundsOf, boundsReloadDelay } from "./ask-bounds";
export * from "./hooks";
export { savedNothingText, useSavedNothing, useVisibilityRunResults, type SavedNothing } from "./run-results";
