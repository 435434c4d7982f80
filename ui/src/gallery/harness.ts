// Hooks for browser tests of the non-visual pieces (development builds only).
import { getState, keysWithPrefix, setState, type Json } from "../data/ui-state";
import { openExecutor } from "../data/db/database";
import { activateLanguage, readLanguage, saveLanguage, type LanguageSetting } from "../i18n/language";
import { applyAppearance, readAppearance, saveAppearance, type Appearance } from "../i18n/appearance";
import { i18n } from "../i18n/i18n";
import { apiRequest } from "../api/client";

const harness = {
  setState: (key: string, value: Json | undefined) => setState(key, value),
  getState: (key: string) => getState(key, (_value): _value is unknown => true),
  keysWithPrefix,
  activateLanguage: (value: LanguageSetting) => activateLanguage(value),
  readLanguage,
  saveLanguage,
  applyAppearance: (value: Appearance) => applyAppearance(value),
  readAppearance,
  saveAppearance,
  apiRequest: (path: string) => apiRequest(path),
  translate: (id: string) => i18n._(id),
  locale: () => i18n.locale,
  async sql(query: string, params: unknown[] = []) {
    return (await openExecutor()).all(query, params);
  },
};

declare global {
  interface Window {
    pellora?: typeof harness;
  }
}

export function installHarness() {
  window.pellora = harness;
}
