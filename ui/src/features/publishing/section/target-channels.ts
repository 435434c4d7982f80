// The channel tokens a call about some targets needs: each target's
// connection, and for a Facebook Page the Page itself.
import type { PublicationTarget } from "../sheet/publication-records";

export function targetChannels(targets: readonly Pick<PublicationTarget, "connectionId" | "destinationId" | "provider">[]) {
  const connections = new Map<string, { id: string; provider: string }>();
  const destinations = new Map<string, { id: string; connectionId?: string; provider: string }>();
  for (const target of targets) {
    if (target.connectionId) connections.set(target.connectionId, { id: target.connectionId, provider: target.provider });
    destinations.set(target.destinationId, { id: target.destinationId, connectionId: target.connectionId ?? undefined, provider: target.provider });
  }
  return { connections: [...connections.values()], destinations: [...destinations.values()] };
}
