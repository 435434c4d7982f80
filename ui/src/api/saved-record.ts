// Readers for what a save answers, passed to a request as `read`: an answer
// that isn't the record saved fails the call instead of passing for a save.

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

// Every record the backend stores carries a text `id` and a number `version`.
export function readSavedRecord<T>(value: unknown): T | undefined {
  return isObject(value) && typeof value.id === "string" && typeof value.version === "number" ? (value as T) : undefined;
}
