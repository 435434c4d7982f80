// What a person does outside the page, through the X server: find a window
// by its title, give it the keyboard, press its close button.
import { execFileSync } from "node:child_process";
import path from "node:path";
import { waitFor } from "./world.mjs";

export const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8", timeout: 10_000 }).trim();

// The tests' own X11 client (testing/x11), built beside the app `binary`.
export const x11Helper = (binary) => path.join(path.dirname(binary), "..", "testing", "x11", "pellora-test-x11");

// The close button of a window as a window manager passes it on (the test
// display has none).
export const closeWindow = (binary, window) => execFileSync(x11Helper(binary), ["close", window], { timeout: 10_000 });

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
// and waits until the X server says it has it. Shown and focused is not
// enough for a GTK file dialog: keys sent at once are now and then lost
// (under load, the dialog stayed open after Ctrl+L, a path and Enter), and
// what it still settles inside (its first folder listing, as far as can be
// told) shows nothing outside its process; hence the pause, the one guessed
// wait left here.
export async function focusDialog(title, what, tries) {
  const [dialog] = await waitFor(() => {
    const shown = windowsTitled(title, { shown: true });
    return shown.length ? shown : null;
  }, what, tries);
  await new Promise((r) => setTimeout(r, 500));
  xdotool("windowfocus", "--sync", dialog);
  return dialog;
}

// Waits until no window of that title is left.
export const dialogGone = (title, what, tries) => waitFor(() => windowsTitled(title).length === 0, what, tries);
