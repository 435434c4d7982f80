// Every providers side sheet, opened through the workspace's panels. A sheet
// opened from another one closes with it when its work is done.
import { t } from "@lingui/core/macro";
import type { ProjectPanelsValue } from "../projects/panel-context";
import { AddSheet } from "./AddSheet";
import { CatalogSheet } from "./CatalogSheet";
import { CodexSheet } from "./CodexSheet";
import { CustomSheet } from "./CustomSheet";
import { DetailsSheet, SignInDetailsSheet } from "./DetailsSheet";
import { RemoveSheet } from "./RemoveSheet";
import { RoleSheet } from "./RoleSheet";
import { SignInSheet } from "./SignInSheet";
import { roleTitle } from "./rules";
import { providersList } from "./store";
import { isCodex, isSignIn, type ProviderRow, type ProviderSheets, type SignInRow } from "./types";


export function providerSheets(panels: ProjectPanelsValue): ProviderSheets {
  const { openPanel, close } = panels;
  // Done: the whole chain from the first sheet goes.
  const finish = (id: string, parent?: string) => () => close(parent ?? id);
  const sheets: ProviderSheets = {
    add: (parent) => openPanel(() => t`Add an AI provider`, (id) => <AddSheet panelId={id} sheets={sheets} />, parent, 520, "providers-add"),
    catalog: (row, parent) => {
      const name = row.name;
      openPanel(() => t`Add ${name}`, (id) => <CatalogSheet row={row} onDone={finish(id, parent)} />, parent, 480);
    },
    custom: (parent) => openPanel(() => t`Custom endpoint`, (id) => <CustomSheet onDone={finish(id, parent)} />, parent, 480),
    codex: (manage, parent) =>
      openPanel(
        () => t`Codex`,
        (id) => <CodexSheet manage={manage} onDone={finish(id, parent)} onRemove={() => {
              const row = codexRow();
              if (row) sheets.remove(row, id);
            }} />,
        parent,
        480,
        "providers-codex",
      ),
    signIn: (row, parent) => {
      const name = row.name;
      openPanel(() => t`Sign in with ${name}`, (id) => <SignInSheet row={row} onDone={finish(id, parent)} />, parent, 480, `providers-signin-${row.id}`);
    },
    open: (row, parent) => {
      const name = row.name;
      if (isCodex(row)) sheets.codex(true, parent);
      else if (row.id.startsWith("signin-"))
        openPanel(
          () => name,
          (id) => (
            <SignInDetailsSheet
              id={row.id}
              onSignInAgain={() => {
                const offer = signInRowOf(row);
                if (offer) sheets.signIn(offer, id);
              }}
              onSignOut={() => sheets.signOut(row, id)}
            />
          ),
          parent,
          460,
          `providers-details-${row.id}`,
        );
      else openPanel(() => name, (id) => <DetailsSheet id={row.id} onRemove={() => sheets.remove(row, id)} />, parent, 460, `providers-details-${row.id}`);
    },
    remove: (row, parent) => {
      const name = row.name;
      openPanel(() => t`Remove ${name}?`, (id) => <RemoveSheet row={row} signOut={false} onClose={finish(id, parent)} />, parent, 460);
    },
    signOut: (row, parent) => {
      const name = row.name;
      openPanel(() => t`Sign out ${name}?`, (id) => <RemoveSheet row={row} signOut onClose={finish(id, parent)} />, parent, 460);
    },
    role: (role) => openPanel(() => roleTitle(role), (id) => <RoleSheet role={role} onDone={() => close(id)} />, undefined, 460, `providers-role-${role}`),
  };
  return sheets;
}

// The rows a sheet needs at the moment it acts, from the one shared list.
const codexRow = () => providersList()?.providers.find(isCodex);
function signInRowOf(row: ProviderRow): SignInRow | undefined {
  if (!isSignIn(row)) return undefined;
  return providersList()?.signIns.find((entry) => entry.id === row.kind);
}
