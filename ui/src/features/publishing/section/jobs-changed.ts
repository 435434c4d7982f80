// The jobs-changed signal: bumped whenever a publication is created,
// changed, cancelled or rescheduled, so that every list, month and
// publication sheet reloads.
import { createChangeCounter } from "../change-counter";

const jobs = createChangeCounter();

export const noteJobsChanged = jobs.note;
export const subscribeJobsChanges = jobs.subscribe;
export const jobsChanges = jobs.current;
export const useJobsChanges = jobs.useChanges;
