// Where this post already went out, for accounts a review would post to
// (a review's further accounts, the accounts of an agent's request): the
// same check the send makes for them, asked once per account and revision
// as soon as one is offered, so the person reads it before deciding. A check
// that fails leaves the account unread; a review's send checks every
// account again and stops on a post the person wasn't shown.
import { useEffect, useRef, useState } from "react";
import { useRequestContext } from "../../../app/RequestContext";
import type { PublishPlatform } from "../rules/platforms";
import { preflightBody, preflightRoute, type PreflightAnswer } from "./preflight";
import type { DestinationListItem } from "./PublishSheet";
import { readSentBefore, type SentBefore } from "./review-post";

export interface SentBeforeInput {
  platform: PublishPlatform;
  contentId: string;
  revisionId: string;
  variantKey: string;
  accounts: readonly DestinationListItem[];
}

// Destination id → this content's earlier posts there, once read; `learn`
// keeps what a check made elsewhere found.
export function useSentBefore({ platform, contentId, revisionId, variantKey, accounts }: SentBeforeInput) {
  const { request, paused } = useRequestContext();
  const [read, setRead] = useState<ReadonlyMap<string, SentBefore[]>>(new Map());
  const asked = useRef(new Map<string, AbortController>());
  const key = (id: string) => `${revisionId}\u001f${id}`;
  const learn = (id: string, answer: PreflightAnswer) => setRead((held) => new Map(held).set(key(id), readSentBefore(answer.sentBefore)));

  const wanted = accounts.map((item) => item.destination.id).join(" ");
  useEffect(() => {
    if (!revisionId || paused) return;
    for (const item of accounts) {
      const id = item.destination.id;
      if (asked.current.has(key(id))) continue;
      const controller = new AbortController();
      asked.current.set(key(id), controller);
      request<PreflightAnswer>(preflightRoute(platform), {
        method: "POST",
        body: preflightBody({ contentId, revisionId, variantKey, destinationId: id }),
        channels: { connections: [item.connection], destinations: [item.destination] },
        signal: controller.signal,
      }).then(
        (answer) => learn(id, answer),
        () => asked.current.delete(key(id)),
      );
    }
    // `accounts` is read through `wanted`, its ids.
  }, [wanted, revisionId, paused, platform, contentId, variantKey, request]);
  useEffect(() => {
    const running = asked.current;
    return () => running.forEach((controller) => controller.abort());
  }, []);

  return { sentBefore: (id: string) => read.get(key(id)), learn };
}
