// Opening the channel panels: the one unfinished channel action (connect,
// reconnect or link), the authorise panel of one connection or Page, and the
// sheet of an account or of a sign-in. Every panel opened here gets the
// openers its sheets need, so they never import this module.
import { useCallback, useEffect, useMemo, useRef, type ReactNode } from "react";
import { t } from "@lingui/core/macro";
import { useRequestContext } from "../../app/RequestContext";
import { useProjectPanels, type ProjectPanelsValue } from "../projects/panel-context";
import { useChannelWorkspace } from "./ChannelWorkspace";
import { authorizePanelKey, beginOutcome, draftPanelTitle, newConnectDraft, unfinishedDraftNotice, type ConnectStart } from "./channel-draft";
import type { Connection, Destination } from "./channel-states";
import { ConnectBody } from "./connect/ConnectBody";
import { AuthorizeBody } from "./connect/AuthorizeBody";
import { LinkBody } from "./accounts/LinkBody";
import { AccountBody, SHEET_WIDTH, SignInBody } from "./accounts/AccountSheet";
import { ChannelOpenersContext, type ChannelOpeners, type ConnectOptions } from "./channel-openers";

const PANEL_WIDTH = 460;
const DRAFT_PANEL = "data-channel-draft-panel";

// A draft that never reached the platform ends with its panel; one whose
// sign-in has started outlives it, so that Resume can bring it back. A pause
// clears the panels but keeps the draft.
function ChannelDraftPanel({ draftKey, panelId }: { draftKey: string; panelId: string }) {
  const { draftRef, setDraft } = useChannelWorkspace();
  const { paused } = useRequestContext();
  const pausedRef = useRef(paused);
  pausedRef.current = paused;
  // Looked at a moment later: a body that is only drawn again (not removed)
  // is back in the page by then.
  useEffect(
    () => () => {
      setTimeout(() => {
        const draft = draftRef.current;
        if (document.querySelector(`[${DRAFT_PANEL}="${CSS.escape(draftKey)}"]`)) return;
        if (!pausedRef.current && draft?.key === draftKey && !draft.busy && !(draft.kind === "connect" && draft.attemptId)) setDraft(null);
      });
    },
    [draftKey, draftRef, setDraft],
  );
  return (
    <WithOpeners>
      <div className="p-5" {...{ [DRAFT_PANEL]: draftKey }}>{draftRef.current?.kind === "link" ? <LinkBody panelId={panelId} /> : <ConnectBody panelId={panelId} />}</div>
    </WithOpeners>
  );
}

export function useBeginChannelConnect() {
  const { draftRef, setDraft } = useChannelWorkspace();
  const { setNotice } = useRequestContext();
  const { openPanel } = useProjectPanels();

  const resume = useCallback(
    (parent?: string) => {
      const draft = draftRef.current;
      if (!draft || document.querySelector(`[${DRAFT_PANEL}]`)) return;
      openPanel(() => draftPanelTitle(draft), (id) => <ChannelDraftPanel draftKey={draft.key} panelId={id} />, parent, PANEL_WIDTH);
    },
    [draftRef, openPanel],
  );

  const begin = useCallback(
    (project: ConnectStart["project"], reconnect: ConnectStart["reconnect"], parent: string | undefined, attemptId: string | null, start: unknown, options: ConnectOptions & { authorize?: boolean } = {}) => {
      const outcome = beginOutcome(draftRef.current, attemptId);
      if (outcome === "notice") setNotice(unfinishedDraftNotice());
      if (outcome !== "start") {
        resume(parent);
        return;
      }
      setDraft(newConnectDraft({ project, reconnect, authorize: options.authorize, attemptId, start }));
      if (!options.inline) resume(parent);
    },
    [draftRef, setDraft, setNotice, resume],
  );

  return { begin, resume };
}

// A second request for the same connection and Page raises the open panel.
export function useOpenAuthorizePanel() {
  const { openPanel } = useProjectPanels();
  return useCallback(
    (connection: Pick<Connection, "id" | "name">, destination: Pick<Destination, "id" | "name"> | null | undefined, parent?: string) => {
      const title = destination?.name || connection.name || "";
      openPanel(() => title, (id) => (
          <WithOpeners>
            <div className="p-5">
              <AuthorizeBody panelId={id} connectionId={connection.id} destinationId={destination?.id ?? null} />
            </div>
          </WithOpeners>
        ), parent, PANEL_WIDTH, authorizePanelKey(connection.id, destination?.id));
    },
    [openPanel],
  );
}

export function openAccountSheet(openPanel: ProjectPanelsValue["openPanel"], destinationId: string, parent?: string) {
  openPanel(() => t`Account`, (id) => <WithOpeners><AccountBody panelId={id} destinationId={destinationId} /></WithOpeners>, parent, SHEET_WIDTH, `account:${destinationId}`);
}

export function openSignInSheet(openPanel: ProjectPanelsValue["openPanel"], connectionId: string, parent?: string) {
  openPanel(() => t`Sign-in`, (id) => <WithOpeners><SignInBody panelId={id} connectionId={connectionId} /></WithOpeners>, parent, SHEET_WIDTH, `sign-in:${connectionId}`);
}

// Drawn inside a panel, so the openers are the panels' live ones.
function WithOpeners({ children }: { children: ReactNode }) {
  const { begin, resume } = useBeginChannelConnect();
  const openAuthorize = useOpenAuthorizePanel();
  const { openPanel } = useProjectPanels();
  const openers = useMemo<ChannelOpeners>(
    () => ({ begin, resume, openAuthorize, openAccount: (destinationId, parent) => openAccountSheet(openPanel, destinationId, parent) }),
    [begin, resume, openAuthorize, openPanel],
  );
  return <ChannelOpenersContext.Provider value={openers}>{children}</ChannelOpenersContext.Provider>;
}
