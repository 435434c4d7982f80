import { readSetting, writeSetting } from "../data/settings";
import { i18n, loadCatalog, type Language } from "./i18n";

export type LanguageSetting = Language | "system";

const SETTINGS: readonly string[] = ["en", "vi", "system"];

export const isLanguageSetting = (value: unknown): value is LanguageSetting => typeof value === "string" && SETTINGS.includes(value);

export async function readLanguage(): Promise<LanguageSetting> {
  try {
    const value = await readSetting("language");
    return isLanguageSetting(value) ? value : "system";
  } catch {
    return "system";
  }
}

export async function saveLanguage(value: LanguageSetting): Promise<void> {
  try {
    await writeSetting("language", value);
  } catch {
    // The choice still holds for this run.
  }
}

export function systemLanguage(tags?: readonly string[]): Language {
  const list = tags ?? (navigator.languages.length ? navigator.languages : [navigator.language]);
  const first = list.find((tag) => tag)?.toLowerCase() ?? "";
  return first === "vi" || first.startsWith("vi-") ? "vi" : "en";
}

let activations = 0;

// True when the language was applied; false when a newer activation overtook it.
export async function activateLanguage(value: LanguageSetting): Promise<boolean> {
  const language = value === "system" ? systemLanguage() : value;
  const mine = ++activations;
  const loading = i18n.locale !== language;
  if (loading) await loadCatalog(language);
  if (mine !== activations) return false;
  if (loading) i18n.activate(language);
  document.documentElement.lang = language;
  return true;
}

export async function startLanguage(): Promise<void> {
  try {
    await activateLanguage(await readLanguage());
  } catch {
    i18n.activate("en");
    document.documentElement.lang = "en";
  }
}

// Each language named in its own words, wherever it is offered.
export const LANGUAGE_NAMES: Record<Language, string> = { en: "English", vi: "Tiếng Việt" };
