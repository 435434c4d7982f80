// The signed-in workspace for now: who is signed in (as the backend sees
// the account) and a way out. The main shell with its sections takes this
// place.
import { useEffect, useState } from "react";
import { Trans } from "@lingui/react/macro";
import { LogOut } from "lucide-react";
import { Button } from "../../kit";
import { useRequestContext } from "../../app/RequestContext";

export function Workspace({ onSignOut }: { onSignOut: () => void }) {
  const { session, paused, request } = useRequestContext();
  const [account, setAccount] = useState<string | null>(null);

  useEffect(() => {
    if (paused) return;
    request<{ user?: { email?: unknown } }>("/auth/me").then(
      (answer) => setAccount(typeof answer.user?.email === "string" ? answer.user.email : null),
      () => undefined,
    );
  }, [paused, request]);

  const email = account ?? session.user.email;
  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-4" data-testid="workspace">
      <p className="text-sm text-muted">
        <Trans>Signed in as {email}</Trans>
      </p>
      <Button type="outlined" icon={<LogOut size={16} aria-hidden />} onClick={onSignOut}>
        <Trans>Sign out</Trans>
      </Button>
    </main>
  );
}
