// How many of the agents' publication requests wait for the person's review:
// asked at start, on every change of the requests, and each minute while the
// page is visible. A failed read keeps the last count.
import { useEffect, useState } from "react";
import { useRequestContext } from "../../../app/RequestContext";
import { usePublicationRequestsChanges } from "./request-changes";

const EVERY_MS = 60_000;

export function useAwaitingReviewCount(): number {
  const { request, paused } = useRequestContext();
  const changes = usePublicationRequestsChanges();
  const [count, setCount] = useState(0);
  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    const ask = () =>
      request<{ awaiting?: unknown }>("/publication-requests?state=awaiting_review&limit=1", { signal: controller.signal }).then(
        (answer) => typeof answer?.awaiting === "number" && Number.isFinite(answer.awaiting) && setCount(answer.awaiting),
        () => undefined,
      );
    let timer: ReturnType<typeof setInterval> | undefined;
    const follow = () => {
      clearInterval(timer);
      timer = undefined;
      if (document.visibilityState === "visible") timer = setInterval(ask, EVERY_MS);
    };
    void ask();
    follow();
    document.addEventListener("visibilitychange", follow);
    return () => {
      controller.abort();
      clearInterval(timer);
      document.removeEventListener("visibilitychange", follow);
    };
  }, [request, paused, changes]);
  return count;
}
