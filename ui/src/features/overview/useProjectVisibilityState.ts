// The project's visibility state as the desktop app keeps it, read again
// whenever it reports a change for this project. A plain browser has none.
// The Visibility page and the sidebar share the same store.
export { useVisibilityState as useProjectVisibilityState, type VisibilityStateRead } from "../visibility/stores";
