import { describe, expect, it } from "vitest";
import { EMPTY_CONVERSATION, type Conversation } from "./conversation";
import { applyFrame, type Change } from "./frame";

interface Link {
  conversation: Conversation;
  status: string;
}

const delta = (text: string) => ({ type: "message_update", changes: [{ type: "text_delta", contentIndex: 0, delta: text }] });
const status =
  (value: string): Change<Link> =>
  (held) => ({ ...held, status: value });

describe("one frame of a chat tab", () => {
  const start: Link = { conversation: { ...EMPTY_CONVERSATION, run: true }, status: "idle" };

  it("takes its status changes in order and folds its event lists in order, one delta after another", () => {
    // Payloads as they come: many lists of a few deltas each, split anywhere.
    const words = Array.from({ length: 600 }, (_, i) => `w${i} `);
    const lists: unknown[][] = [];
    for (let i = 0; i < words.length; i += 7) lists.push(words.slice(i, i + 7).map(delta));
    const next = applyFrame(start, [status("idle"), status("working"), status("interrupted")], lists);
    expect(next.status).toBe("interrupted");
    expect(next.conversation.partial?.content).toEqual([{ type: "text", text: words.join("") }]);
    // Split into frames anywhere, the text is the same.
    const halves = [lists.slice(0, 40), lists.slice(40)].reduce((link, part) => applyFrame(link, [], part), start);
    expect(halves.conversation.partial).toEqual(next.conversation.partial);
  });

  it("leaves the conversation as it was when only a status came", () => {
    const next = applyFrame(start, [status("working")], []);
    expect(next.conversation).toBe(start.conversation);
    expect(start.status).toBe("idle");
  });
});
