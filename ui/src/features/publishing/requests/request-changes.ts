// One counter for the whole interface that moves whenever publication
// requests change, so every screen showing them reloads.
import { createChangeCounter } from "../change-counter";

const requests = createChangeCounter();

export const notePublicationRequestsChanged = requests.note;
export const subscribePublicationRequestsChanges = requests.subscribe;
export const publicationRequestsChanges = requests.current;
export const usePublicationRequestsChanges = requests.useChanges;
