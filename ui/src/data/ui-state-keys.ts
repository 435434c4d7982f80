// The key families of the interface state and the checks their readers apply:
// a stored value of the wrong shape reads as absent.
import { getState, keysWithPrefix, setState, type Json } from "./ui-state";

export interface Place {
  projectId: string | null;
  section: string;
  postId?: string;
  publish?: boolean;
}
export interface Ticks {
  ticked: string[];
  known: string[];
}
export type Lane = { [key: string]: Json };
export type ModelPins = { [choiceId: string]: string[] };

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === "string");

export const isPlace = (v: unknown): v is Place =>
  isObject(v) &&
  (v.projectId === null || typeof v.projectId === "string") &&
  typeof v.section === "string" &&
  (v.postId === undefined || typeof v.postId === "string") &&
  (v.publish === undefined || typeof v.publish === "boolean");
export const isTicks = (v: unknown): v is Ticks => isObject(v) && isTextList(v.ticked) && isTextList(v.known);
export const isLane = (v: unknown): v is Lane => isObject(v);
export const isModelPins = (v: unknown): v is ModelPins => isObject(v) && Object.values(v).every(isTextList);
export const isTrue = (v: unknown): v is true => v === true;

const placeKey = (userId: string) => `place:${userId}`;
const laneKey = (userId: string, contentId: string, revisionId: string, provider: string) =>
  `lane:${userId}:${contentId}:${revisionId}:${provider}`;

export function readPlace(userId: string): Place | undefined {
  return getState(placeKey(userId), isPlace);
}

export function rememberPlace(userId: string, patch: Partial<Place>): void {
  const place: Place = { ...(readPlace(userId) ?? { projectId: null, section: "projects" }), ...patch };
  if (place.postId === undefined) {
    delete place.postId;
    delete place.publish;
  }
  setState(placeKey(userId), place as unknown as Json);
}

export function readTicks(userId: string, projectId: string, contentType: string): { current?: Ticks; legacy?: Ticks } {
  return {
    current: getState(`ticks:${userId}:${projectId}:${contentType}`, isTicks),
    legacy: getState(`ticks:${userId}:${projectId}`, isTicks),
  };
}

export function writeTicks(userId: string, projectId: string, contentType: string, ticks: Ticks): void {
  setState(`ticks:${userId}:${projectId}:${contentType}`, { ticked: ticks.ticked, known: ticks.known });
}

export function readLane(userId: string, contentId: string, revisionId: string, provider: string): Lane | undefined {
  return getState(laneKey(userId, contentId, revisionId, provider), isLane);
}

// Only the lanes of one revision of a content item are kept.
export function writeLane(userId: string, contentId: string, revisionId: string, provider: string, value: Lane): void {
  const item = `lane:${userId}:${contentId}:`;
  const revision = `${item}${revisionId}:`;
  for (const key of keysWithPrefix(item)) if (!key.startsWith(revision)) setState(key, undefined);
  setState(laneKey(userId, contentId, revisionId, provider), value);
}

export function deleteLane(userId: string, contentId: string, revisionId: string, provider: string): void {
  setState(laneKey(userId, contentId, revisionId, provider), undefined);
}

export function forgetContent(userId: string, contentId: string): void {
  for (const key of keysWithPrefix(`lane:${userId}:${contentId}:`)) setState(key, undefined);
  // The send queue's entries of the content (send:{user}:{content}:{revision}:{platform}).
  for (const key of keysWithPrefix(`send:${userId}:${contentId}:`)) setState(key, undefined);
  const place = readPlace(userId);
  if (place?.postId === contentId) rememberPlace(userId, { postId: undefined });
}
