// What a screen says when an answer can't be read: after a save the change
// may not have been made, so the entries stay where they are; after a read
// nothing was shown.
import { t } from "@lingui/core/macro";

export const unreadableLoadText = () => t`This couldn’t load: Pellora sent an answer this app can’t read. Nothing was changed; try again.`;

export const unreadableSaveText = () => t`The save didn’t go through: Pellora sent an answer this app can’t read. Your entries are retained; try again.`;
