import { Trans } from "@lingui/react/macro";

// Stand-in root until the real start-up and sign-in screens take its place.
export function App() {
  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-3">
      <h1 className="text-3xl font-semibold tracking-tight">pellora</h1>
      <p className="text-muted">
        <Trans>Loading…</Trans>
      </p>
      {import.meta.env.MODE !== "production" && (
        <a className="text-accent underline" href="/gallery.html">
          <Trans>Kit gallery</Trans>
        </a>
      )}
    </main>
  );
}
