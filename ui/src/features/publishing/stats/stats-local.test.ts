import { describe, expect, it } from "vitest";
import type { LocalAnswer } from "../../channels/channel-states";
import type { DestinationItem } from "../../channels/section/channel-list";
import { statsLocalState } from "./stats-local";

const account = (provider: string, connection: Partial<DestinationItem["connection"]> = {}): DestinationItem => ({
  connection: { id: "c1", provider, state: "connected", ...connection },
  destination: { id: "d1", connectionId: "c1", provider },
});
const answer = (connection?: "ok" | "missing" | "refused", page?: "ok" | "missing"): LocalAnswer => ({
  connections: connection ? { c1: connection } : {},
  destinations: page ? { d1: page } : {},
  failed: false,
});

describe("whether this computer can refresh an account's counts", () => {
  it.each([
    ["tokens held here", account("youtube"), answer("ok"), false, "ready"],
    ["tokens missing here", account("youtube"), answer("missing"), false, "here"],
    ["refused by the keyring", account("tiktok"), answer("refused"), false, "again"],
    ["a Facebook Page missing here", account("facebook"), answer("ok", "missing"), false, "here"],
    ["a broker account holds no tokens here", account("youtube", { broker: true }), answer(), false, "ready"],
    ["held here but refused by the backend", account("youtube"), answer("ok"), true, "again"],
    ["not checked yet", account("youtube"), answer(), false, "unknown"],
    ["disconnected", account("youtube", { state: "disconnected" }), answer("ok"), false, "unknown"],
    ["an account the person no longer has", undefined, answer("ok"), false, "unknown"],
  ] as const)("%s", (_, row, local, refused, expected) => {
    expect(statsLocalState(row, local, refused)).toBe(expected);
  });
});
