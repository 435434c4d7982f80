// What one animation frame brings to a chat tab: the status and policy
// changes that came since the last frame, in order, then the event lists
// folded into the conversation, in order.
import { foldEvents, type Conversation } from "./conversation";

export type Change<T> = (held: T) => T;

export function applyFrame<T extends { conversation: Conversation }>(held: T, changes: readonly Change<T>[], lists: readonly unknown[][]): T {
  const next = changes.reduce((link, change) => change(link), held);
  return lists.length ? { ...next, conversation: foldEvents(next.conversation, lists) } : next;
}
