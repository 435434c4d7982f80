import { useLayoutEffect, useState } from "react";

// Whether `element` is laid out narrower than `width`, followed as it
// resizes: a page that gives way to a side sheet narrows without the window.
export function useNarrowerThan(element: HTMLElement | null, width: number): boolean {
  const [narrow, setNarrow] = useState(false);
  useLayoutEffect(() => {
    if (!element) return;
    const follow = () => setNarrow(element.getBoundingClientRect().width < width);
    follow();
    const observer = new ResizeObserver(follow);
    observer.observe(element);
    return () => observer.disconnect();
  }, [element, width]);
  return narrow;
}
