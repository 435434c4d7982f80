// What a screen says when a save's answer can't be read as what was saved:
// the change may not have been made, so the entries stay where they are.
import { t } from "@lingui/core/macro";

export const unreadableSaveText = () => t`The save didn’t go through: Pellora sent an answer this app can’t read. Your entries are retained; try again.`;
