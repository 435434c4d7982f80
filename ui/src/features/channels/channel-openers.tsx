// The channel sheets a sheet opens in turn: connecting, resuming a draft,
// authorising here and an account's sheet. The registry that opens channel
// sheets hands these to every sheet it draws, so no sheet imports it back.
import { createContext, useContext } from "react";
import type { ConnectStart } from "./channel-draft";
import type { Connection, Destination } from "./channel-states";

export interface ConnectOptions {
  inline?: boolean;
}

export interface ChannelOpeners {
  begin: (
    project: ConnectStart["project"],
    reconnect: ConnectStart["reconnect"],
    parent: string | undefined,
    attemptId: string | null,
    start: unknown,
    options?: ConnectOptions & { authorize?: boolean },
  ) => void;
  resume: (parent?: string) => void;
  openAuthorize: (connection: Pick<Connection, "id" | "name">, destination: Pick<Destination, "id" | "name"> | null | undefined, parent?: string) => void;
  openAccount: (destinationId: string, parent?: string) => void;
}

export const ChannelOpenersContext = createContext<ChannelOpeners | null>(null);

export function useChannelOpeners(): ChannelOpeners {
  const value = useContext(ChannelOpenersContext);
  if (!value) throw new Error("Channel openers are missing");
  return value;
}
