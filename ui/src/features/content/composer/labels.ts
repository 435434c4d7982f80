// Label rules: normalisation, the checks of a new label, and suggestions
// from the project's labels.
export const LABEL_MOST = 20;
export const LABEL_MAX_LENGTH = 64;

export type LabelProblem = "empty" | "spaces" | "too_long" | "form" | "present" | "limit";
export type LabelCheck = { ok: true; label: string } | { ok: false; problem: LabelProblem };

const PART = "[\\p{L}\\p{M}\\p{N}_.\\-]+";
const FORM = new RegExp(`^${PART}(?::${PART})?$`, "u");

export const normalizeLabel = (text: string) => text.trim().normalize("NFC").toLowerCase().normalize("NFC");
const codePoints = (text: string) => [...text].length;

export function checkLabel(text: string, current: readonly string[]): LabelCheck {
  const label = normalizeLabel(text);
  if (label === "") return { ok: false, problem: "empty" };
  if (/\s/u.test(label)) return { ok: false, problem: "spaces" };
  if (codePoints(label) > LABEL_MAX_LENGTH) return { ok: false, problem: "too_long" };
  if (!FORM.test(label)) return { ok: false, problem: "form" };
  if (current.includes(label)) return { ok: false, problem: "present" };
  if (current.length >= LABEL_MOST) return { ok: false, problem: "limit" };
  return { ok: true, label };
}

// Sorted, each once: the form every `labels` list is sent in.
export const labelList = (labels: Iterable<string>) => [...new Set(labels)].sort();

export function suggestLabels(project: readonly { label: string }[], typed: string, current: readonly string[], most = 8): string[] {
  const text = normalizeLabel(typed);
  const names = project.map((p) => p.label).filter((name) => !current.includes(name));
  if (text === "") return names.slice(0, most);
  const leading = names.filter((name) => name.startsWith(text) || name.split(":").some((part) => part.startsWith(text)));
  const inside = names.filter((name) => !leading.includes(name) && name.includes(text));
  return [...leading, ...inside].slice(0, most);
}
