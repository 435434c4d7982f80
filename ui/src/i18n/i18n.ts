// The translation runtime: English is built in, Vietnamese is its own file,
// fetched the first time it is needed.
import { i18n, type Messages } from "@lingui/core";
import en from "./compiled/en/messages.json";

export type Language = "en" | "vi";

i18n.load("en", en as unknown as Messages);

const loaders: Record<Language, () => Promise<Messages>> = {
  en: async () => en as unknown as Messages,
  vi: async () => (await import("./compiled/vi/messages.json")).default as unknown as Messages,
};

export async function loadCatalog(language: Language): Promise<void> {
  if (language !== "en") i18n.load(language, await loaders[language]());
}

export function activeLanguage(): Language {
  return i18n.locale === "vi" ? "vi" : "en";
}

// The locale of every date, number and list the interface formats.
export function formatLocale(): string {
  return activeLanguage() === "vi" ? "vi-VN" : "en-GB";
}

export { i18n };
