// What runs before the first render: appearance (not awaited; the page is
// light until it lands), scroll cues, the hooks of a WebDriver run, the
// question before the window closes, then the state store, the language and
// what the shell says about this build together.
import { loadAppConfig } from "../api/app-config";
import { loadState } from "../data/ui-state";
import { startAppearance } from "../i18n/appearance";
import { startLanguage } from "../i18n/language";
import { installAutomationHooks } from "./automation";
import { installCloseQuestion } from "./close-question";
import { installScrollCues } from "./scroll-cues";

export async function startInterface(): Promise<void> {
  void startAppearance();
  installScrollCues();
  installAutomationHooks();
  installCloseQuestion();
  await Promise.allSettled([loadState(), startLanguage(), loadAppConfig()]);
}
