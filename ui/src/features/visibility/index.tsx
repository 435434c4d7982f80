// The Visibility section, loaded with its charts only when it is opened or
// the app is idle with a project open, so the first paint of the app doesn't
// pay for it and the first switch to it doesn't wait for it.
import { lazy, useEffect, useState, type ComponentProps } from "react";

type PageModule = typeof import("./page/VisibilityPage");
let loaded: PageModule | undefined;
const loadPage = () => import("./page/VisibilityPage").then((module) => (loaded = module));
const LazyPage = lazy(loadPage);

type PageProps = ComponentProps<PageModule["default"]>;

// Code already loaded is drawn at once: a lazy component suspends at its
// first drawing even then, and React holds a suspended section back for a
// few hundred milliseconds. Chosen once per mount, so the page is never
// drawn again as another component.
export function VisibilityPage(props: PageProps) {
  const [Page] = useState(() => loaded?.default ?? LazyPage);
  return <Page {...props} />;
}

export type { PageHost } from "./page/actions";

// Idle means no input or frame work pending; engines without idle callbacks
// wait a couple of seconds after the project showed instead.
const IDLE_FALLBACK_MS = 2_000;

export function usePreloadedVisibilityPage(projectOpen: boolean): void {
  useEffect(() => {
    if (!projectOpen) return;
    const load = () => void loadPage().catch(() => undefined);
    if (typeof window.requestIdleCallback === "function") {
      const idle = window.requestIdleCallback(load, { timeout: 10_000 });
      return () => window.cancelIdleCallback(idle);
    }
    const timer = setTimeout(load, IDLE_FALLBACK_MS);
    return () => clearTimeout(timer);
  }, [projectOpen]);
}
