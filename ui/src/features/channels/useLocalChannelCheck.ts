// Asks this computer's credential store about the given connections and
// their Pages, again whenever the set of ids, the workspace's local revision
// or the person changes.
import { useEffect, useMemo, useRef } from "react";
import { probeChannels } from "../../api/channels";
import { useRequestContext } from "../../app/RequestContext";
import type { Connection, Destination, LocalAnswer } from "./channel-states";
import { useChannelWorkspace } from "./ChannelWorkspace";
import { localCheckProgress, localCheckRequest, mergeLocalAnswer, runLocalCheck } from "./local-check";

// connections: null while they are still loading.
export function useLocalChannelCheck(connections: readonly Connection[] | null, destinations: readonly Destination[]) {
  const { session } = useRequestContext();
  const { local, setLocal, localRevision } = useChannelWorkspace();
  const userId = session.user.id;
  const userRef = useRef(userId);
  userRef.current = userId;

  const request = useMemo(() => localCheckRequest(connections ?? [], destinations), [connections, destinations]);
  const ids = `${request.connections.join(",")}|${request.destinations.join(",")}`;
  const requestRef = useRef(request);
  requestRef.current = request;

  useEffect(() => {
    const asked = requestRef.current;
    if (connections === null || (asked.connections.length === 0 && asked.destinations.length === 0)) return;
    let current = true;
    runLocalCheck(asked, userId, (user, batch) => probeChannels({ userId: user, ...batch }), () => userRef.current).then(
      (answer) => current && answer !== null && setLocal((held) => mergeLocalAnswer(held, answer)),
      () => current && userRef.current === userId && setLocal((held): LocalAnswer => ({ ...held, failed: true })),
    );
    return () => {
      current = false;
    };
    // The ids stand for the request: a new list with the same ids asks nothing new.
  }, [ids, connections === null, localRevision, userId, setLocal]);

  const progress = localCheckProgress(request, local, connections !== null);
  return { request, answers: local, answered: progress.answered, unavailable: progress.unavailable };
}
