// A session's panel inside the frame's sheets, signed in to a backend, for
// screen tests that answer the native commands with a bridge of their own
// (gallery.html#session-panel): the test puts the sign-in and the session
// snapshot in the page before it loads; the panel's events keep it current.
import { useEffect, useState } from "react";
import { RequestProvider } from "../app/RequestContext";
import type { SavedSignIn } from "../api/auth/storage";
import { StackSheet } from "../kit/sheets/StackSheet";
import { ProjectPanels } from "../features/projects/ProjectPanels";
import { SessionPanel } from "../features/sessions/panel";
import { listenTo } from "../features/sessions/event-hub";
import { applySessionEvent } from "../features/sessions/snapshot";
import type { SessionSnapshot } from "../features/sessions/types";

const given = () => (window as unknown as { __panelDemo?: { signIn: SavedSignIn; session: SessionSnapshot } }).__panelDemo;

export function SessionPanelDemo() {
  const demo = given();
  const [session, setSession] = useState(demo?.session ?? null);
  const [notice, setNotice] = useState("");
  useEffect(() => {
    const stop = listenTo("session://panel", (payload) => setSession((held) => held && applySessionEvent(held, "session://panel", payload)));
    return () => stop();
  }, []);
  if (!demo || !session) return null;
  return (
    <RequestProvider session={demo.signIn} paused={false} onSessionExpired={() => {}}>
      <StackSheet isMobile={false} labels={{ close: "Close panel", back: "Back to parent", expand: "Change panel width", fullWidth: "Fill available width" }}>
        <ProjectPanels>
          <div className="flex flex-col gap-3 p-6">
            <p data-demo-notice="">{notice}</p>
            <div className="h-[640px] rounded-md border border-border" data-demo-panel="">
              <SessionPanel session={session} projectName={session.projectName} userId={demo.signIn.user.id} onNotice={setNotice} />
            </div>
          </div>
        </ProjectPanels>
      </StackSheet>
    </RequestProvider>
  );
}
