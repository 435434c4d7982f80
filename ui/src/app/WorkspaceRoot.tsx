// The signed-in person's workspace inside its request context. The root loads
// this module only once someone is signed in, so the workspace's code is a
// chunk of its own and the sign-in screens start without it.
import type { SavedSignIn } from "../api/auth/signin";
import { Workspace } from "../features/workspace/Workspace";
import { RequestProvider } from "./RequestContext";

export default function WorkspaceRoot({
  session,
  paused,
  onSessionExpired,
  onSignOut,
}: {
  session: SavedSignIn;
  paused: boolean;
  onSessionExpired: () => void;
  onSignOut: () => void;
}) {
  return (
    <RequestProvider session={session} paused={paused} onSessionExpired={onSessionExpired}>
      <Workspace onSignOut={onSignOut} />
    </RequestProvider>
  );
}
