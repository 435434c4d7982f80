// The Visibility section, loaded with its charts only when it is opened, so
// the first paint of the app doesn't pay for it.
import { lazy } from "react";

export const VisibilityPage = lazy(() => import("./page/VisibilityPage"));
export type { PageHost } from "./page/actions";
