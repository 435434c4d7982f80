// The question the desktop shell puts before the window closes. The shell
// asks the page through `__pelloraCloseQuestion`: "" when closing loses
// nothing, else the texts of its dialog in the person's language. Whatever
// guards leaving the page (a `beforeunload` listener that cancels the event)
// guards closing the window too, so a workspace holding a draft needs
// nothing more.
import { t } from "@lingui/core/macro";

export function closeQuestion(): string {
  const leaving = new Event("beforeunload", { cancelable: true });
  dispatchEvent(leaving);
  if (!leaving.defaultPrevented) return "";
  return JSON.stringify({
    title: t`Close Pellora?`,
    text: t`Something you started here isn’t finished or saved yet. Closing the window loses it.`,
    stay: t`Keep editing`,
    leave: t`Close anyway`,
  });
}

export function installCloseQuestion() {
  (window as unknown as { __pelloraCloseQuestion?: () => string }).__pelloraCloseQuestion = closeQuestion;
}
