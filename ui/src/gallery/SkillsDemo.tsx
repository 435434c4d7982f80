// The skills card of a brand context and a session panel holding a skill
// proposal, inside the frame's sheets, for screen tests that answer the
// native commands with a bridge of their own (gallery.html#skills).
import { StackSheet } from "../kit/sheets/StackSheet";
import { RequestProvider } from "../app/RequestContext";
import { ProjectPanels } from "../features/projects/ProjectPanels";
import { SkillsCard } from "../features/skills/SkillsCard";
import { SessionPanel } from "../features/sessions/panel";
import type { SessionSnapshot } from "../features/sessions/types";

const SIGN_IN = { accessToken: "a", refreshToken: "r", expiresAt: Date.now() + 3_600_000, user: { id: "u1", email: "person@example.test" } };

// The session snapshot a test put in the page before it loaded.
const snapshot = () => (window as unknown as { __skillsSession?: SessionSnapshot }).__skillsSession ?? null;

export function SkillsDemo() {
  const session = snapshot();
  return (
    <RequestProvider session={SIGN_IN} paused={false} onSessionExpired={() => {}}>
      <StackSheet isMobile={false} labels={{ close: "Close panel", back: "Back to parent", expand: "Change panel width", fullWidth: "Fill available width" }}>
        <ProjectPanels>
          <div className="flex flex-col gap-6 p-6">
            <SkillsCard projectId="p1" projectName="Acme Tea" />
            {session && (
              <div className="h-[520px] rounded-md border border-border" data-demo-panel="">
                <SessionPanel session={session} projectName="Acme Tea" userId="u1" />
              </div>
            )}
          </div>
        </ProjectPanels>
      </StackSheet>
    </RequestProvider>
  );
}
