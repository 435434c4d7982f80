import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../../i18n/i18n";
import { consentLine, holdLine } from "./publication-consent-hold";
import type { Publication, PublicationTarget } from "./publication-records";

beforeAll(() => i18n.activate("en"));

const target = (patch: Partial<PublicationTarget>): PublicationTarget => ({ id: "t", version: 1, provider: "facebook", destinationId: "d", state: "published", ...patch });
const publication = (targets: PublicationTarget[], media: Publication["media"] = [{ name: "clip.mp4", held: true }]): Publication => ({
  id: "p",
  version: 1,
  title: "Post",
  summary: "published",
  timeZone: "UTC",
  targets,
  media,
});

describe("who consented", () => {
  it.each([
    ["an agent with the preset, in a named session", { consentBy: "agent", consentSource: "preset", session: "Launch week" }, "Sent by an agent in session “Launch week” with your preset"],
    ["an agent with the preset", { consentBy: "agent", consentSource: "preset" }, "Sent by an agent with your preset"],
    ["an agent with agent publishing on, in a named session", { consentBy: "agent", consentSource: "agent_publishing", session: "Daily posts" }, "Sent by an agent in session “Daily posts” with agent publishing on"],
    ["an agent whose session is blank", { consentBy: "agent", consentSource: "agent_publishing", session: "  " }, "Sent by an agent with agent publishing on"],
    ["the person", { consentBy: "user", consentAt: "2026-06-01T10:00:00.000Z" }, "consent Mon, 1 June 2026 at 10:00 UTC"],
    ["nobody known", {}, ""],
  ] as const)("%s", (_, patch, expected) => {
    expect(consentLine(target(patch))).toBe(expected);
  });
});

describe("the cloud copy's hold", () => {
  it.each([
    ["a target still waiting holds it", publication([target({}), target({ state: "scheduled_on_platform" })]), "Cloud copy held for this post. It cannot be removed while the post is waiting or unresolved."],
    ["every medium released", publication([target({ state: "failed" })], [{ name: "a", held: false }]), "Cloud copy released. Content history and file identity are kept."],
    ["every account published", publication([target({}), target({})]), "Hold released. Every account published, so the cloud copy is removed at the next cleanup unless something else uses it."],
    [
      "a failure keeps it 7 days after the last settle",
      publication([target({ settledAt: "2026-06-01T10:00:00.000Z" }), target({ state: "failed", settledAt: "2026-06-02T08:30:00.000Z" })]),
      "Hold released. Cloud copy kept until Tue, 9 June 2026 at 08:30 UTC so you can retry, unless something else uses it.",
    ],
    ["a text post has no copy", publication([target({ state: "queued" })], []), ""],
  ])("%s", (_, record, expected) => {
    expect(holdLine(record)).toBe(expected);
  });
});
