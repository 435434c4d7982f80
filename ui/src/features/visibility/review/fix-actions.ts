// What the person does with a fix after deciding it: copy the branch an
// accepted change was committed to, take back a change written into the
// folder, or put away an off-site suggestion. Each says its outcome on the
// page's notice line; a failure comes back as its text for the sheet to show.
import { t } from "@lingui/core/macro";
import { commandErrorText } from "../../../app/helpers";
import { visibilityCommands } from "../../../api/visibility";

export interface NoticeAction {
  label: string;
  run: () => void;
}

export type Say = (text: string, action?: NoticeAction) => void;

// The clipboard can refuse (no permission, a page that isn't focused, a
// browser without the API); then the branch is said instead, so the person
// can still read it and type it.
export async function copyBranchName(branch: string, say: Say): Promise<boolean> {
  try {
    if (!navigator.clipboard) throw new Error("no clipboard");
    await navigator.clipboard.writeText(branch);
    say(t`Branch name copied`);
    return true;
  } catch {
    say(t`Couldn’t copy the branch name. It is ${branch}`);
    return false;
  }
}

export const copyBranchAction = (branch: string, say: Say): NoticeAction => ({
  label: t`Copy branch name`,
  run: () => void copyBranchName(branch, say),
});

export interface FixContext {
  projectId: string;
  refresh: () => Promise<void>;
  say: Say;
}

// Undo of a change written into a plain folder: the file gets its original
// back (or a created file goes away).
export async function undoWrittenFix(context: FixContext, snapshotId: string, change: { id: string; file: string }): Promise<string | null> {
  try {
    const answer = (await visibilityCommands.undo(context.projectId, snapshotId, change.id)) as { file?: unknown } | null;
    const file = typeof answer?.file === "string" && answer.file !== "" ? answer.file : change.file;
    await context.refresh();
    context.say(t`Change undone · ${file} is as it was`);
    return null;
  } catch (failure) {
    return commandErrorText(failure);
  }
}

export async function dismissSuggestion(context: FixContext, key: string, close: () => void): Promise<string | null> {
  try {
    await visibilityCommands.dismiss(context.projectId, key);
    await context.refresh();
    close();
    context.say(t`Suggestion dismissed`);
    return null;
  } catch (failure) {
    return commandErrorText(failure);
  }
}
