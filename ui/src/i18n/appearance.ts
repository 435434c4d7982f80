import { readSetting, writeSetting } from "../data/settings";

export type Appearance = "light" | "dark" | "system";

const VALUES: readonly string[] = ["light", "dark", "system"];
const DARK_QUERY = "(prefers-color-scheme: dark)";

export const isAppearance = (value: unknown): value is Appearance => typeof value === "string" && VALUES.includes(value);

let current: Appearance = "light";
let watching: MediaQueryList | undefined;

export async function readAppearance(): Promise<Appearance> {
  try {
    const value = await readSetting("appearance");
    return isAppearance(value) ? value : "light";
  } catch {
    return "light";
  }
}

export async function saveAppearance(value: Appearance): Promise<void> {
  try {
    await writeSetting("appearance", value);
  } catch {
    // The change holds until the interface restarts.
  }
}

export function applyAppearance(value: Appearance): void {
  current = value;
  const dark = value === "dark" || (value === "system" && matchMedia(DARK_QUERY).matches);
  document.documentElement.classList.toggle("dark", dark);
}

export function currentAppearance(): Appearance {
  return current;
}

export async function startAppearance(): Promise<void> {
  if (!watching) {
    watching = matchMedia(DARK_QUERY);
    watching.addEventListener("change", () => applyAppearance(current));
  }
  applyAppearance(await readAppearance());
}
