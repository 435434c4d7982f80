// The one due-check queue of the interface and the hook that offers it the
// publications a screen shows: every 10 seconds while the window is visible
// and whenever they change. It resets when the signed-in person changes and
// resumes when this computer's channel authorizations change.
import { useEffect, useSyncExternalStore } from "react";
import { useRequestContext } from "../../../app/RequestContext";
import { useChannelWorkspace } from "../../channels/ChannelWorkspace";
import type { Publication } from "../sheet/publication-records";
import { createDueCheckQueue, type DueCheck, type DueQueueState } from "./due-checks";
import { noteJobsChanged } from "./jobs-changed";
import { targetChannels } from "./target-channels";

const OFFER_EVERY_MS = 10_000;

type Send = (due: DueCheck) => Promise<void>;
let send: Send | null = null;
let owner: string | null = null;

const queue = createDueCheckQueue(
  (due) => (send ? send(due) : Promise.resolve()),
  () => noteJobsChanged(),
);

export function useDueChecks(publications: readonly Publication[] | null): DueQueueState {
  const { request, paused, session } = useRequestContext();
  const { localRevision } = useChannelWorkspace();
  const userId = session.user.id;

  if (owner !== userId) {
    owner = userId;
    queue.reset();
  }
  send = ({ publication, target }) =>
    request(`/publications/${encodeURIComponent(publication.id)}/targets/${encodeURIComponent(target.id)}/actions`, {
      method: "POST",
      body: JSON.stringify({ action: "check_status", version: target.version }),
      channels: targetChannels([target]),
    }).then(() => undefined);

  useEffect(() => queue.authorizationsAt(localRevision), [localRevision]);

  useEffect(() => {
    if (paused || !publications) return;
    const offer = () => document.visibilityState === "visible" && queue.offer(publications);
    offer();
    const timer = setInterval(offer, OFFER_EVERY_MS);
    return () => clearInterval(timer);
  }, [publications, paused]);

  return useSyncExternalStore(queue.subscribe, queue.state);
}
