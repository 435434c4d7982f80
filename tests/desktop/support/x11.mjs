// What a person does outside the page, through the X server: find a window
// by its title, give it the keyboard.
import { execFileSync } from "node:child_process";
import { waitFor } from "./world.mjs";

export const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8", timeout: 10_000 }).trim();

// The windows whose title matches `title` (a regular expression); with
// `shown`, only those mapped and viewable: a window is made and titled
// before it shows, and until then it takes no focus.
function windowsTitled(title, { shown = false } = {}) {
  try {
    return xdotool("search", ...(shown ? ["--onlyvisible"] : []), "--name", title).split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

// Waits for the dialog titled `title` to show, then gives it the keyboard
// and waits until the X server says it has it. A GTK dialog sets its own
// first focus before it asks to be shown, so keys sent now reach it.
export async function focusDialog(title, what, tries) {
  const [dialog] = await waitFor(() => {
    const shown = windowsTitled(title, { shown: true });
    return shown.length ? shown : null;
  }, what, tries);
  xdotool("windowfocus", "--sync", dialog);
  return dialog;
}

// Waits until no window of that title is left.
export const dialogGone = (title, what, tries) => waitFor(() => windowsTitled(title).length === 0, what, tries);
