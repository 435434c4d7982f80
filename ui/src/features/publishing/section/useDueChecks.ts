// The one due-check queue of the interface and the hook that offers it the
// publications a screen shows: every 10 seconds while the window is visible
// and whenever they change. It resets when the signed-in person changes and
// resumes once this computer holds the stopping account's tokens again.
import { useEffect, useSyncExternalStore } from "react";
import { channelNeeds, probeChannels } from "../../../api/channels";
import { useRequestContext } from "../../../app/RequestContext";
import { useChannelWorkspace } from "../../channels/ChannelWorkspace";
import type { Publication } from "../sheet/publication-records";
import { createDueCheckQueue, type DueCheck, type DueQueueState, type StoppedBy } from "./due-checks";
import { noteJobsChanged } from "./jobs-changed";
import { targetChannels } from "./target-channels";

const OFFER_EVERY_MS = 10_000;

type Send = (due: DueCheck) => Promise<void>;
let send: Send | null = null;
let owner: string | null = null;

// Whether this computer's store answers "ok" for every token the stopping
// target's account needs, asked for the person the queue belongs to.
async function authorizedHere(stopped: StoppedBy): Promise<boolean> {
  const asked = owner;
  if (!asked) return false;
  const { connections, destinations } = targetChannels([stopped]);
  const needs = channelNeeds(connections, destinations);
  const answer = await probeChannels({ userId: asked, ...needs });
  return needs.connections.every((id) => answer.connections[id] === "ok") && needs.destinations.every((id) => answer.destinations[id] === "ok");
}

const queue = createDueCheckQueue(
  (due) => (send ? send(due) : Promise.resolve()),
  () => noteJobsChanged(),
  authorizedHere,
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
