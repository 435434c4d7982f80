// The "AI providers" section of the account screen: what fills each role,
// the providers on this computer, and the way to add one. Outside the
// desktop app it only says where providers are set up.
import { useCallback, useEffect, useMemo, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Plus } from "lucide-react";
import { Button, EmptyState, Notice, Skeleton, SurfaceCard } from "../../kit";
import { isDesktopApp } from "../../api/ipc";
import { useProjectPanels } from "../projects/panel-context";
import { ProviderSignInCard } from "./ProviderSignInCard";
import { FULL_TABLE_WIDTH, ProvidersTable } from "./ProvidersTable";
import { RoleRows } from "./RoleRows";
import { commandErrorMessage, footerText, roleTitle } from "./rules";
import { providerSheets } from "./sheets";
import { detectProviders, loadProvidersList, useDetection, useProvidersList, useSignInOffers } from "./store";
import { isCodex, type ProviderRow, type ProvidersState, type RoleWord, type SignInRow } from "./types";

export function ProvidersPanel() {
  const { t } = useLingui();
  if (!isDesktopApp()) {
    return (
      <Notice tone="info" title={t`AI providers are set up in the desktop app`}>
        <p>
          <Trans>Keys stay on the computer that uses them. Open the Pellora desktop app to add one.</Trans>
        </p>
      </Notice>
    );
  }
  return <DesktopProviders />;
}

function DesktopProviders() {
  const list = useProvidersList();
  const panels = useProjectPanels();
  const sheets = useMemo(() => providerSheets(panels), [panels]);
  const [error, setError] = useState("");
  const [attempt, setAttempt] = useState(0);
  // The panel lays out by its own width: beside a sheet the page is narrower
  // than the window. Only the side of the line it is on is kept, so a sheet
  // sliding in redraws the panel once, not on every frame.
  const [compact, setCompact] = useState(false);
  const [panel, setPanel] = useState<HTMLElement | null>(null);
  useEffect(() => {
    if (!panel) return;
    const observer = new ResizeObserver(([entry]) => setCompact(entry!.contentRect.width < FULL_TABLE_WIDTH));
    observer.observe(panel);
    return () => observer.disconnect();
  }, [panel]);

  useEffect(() => {
    let live = true;
    setError("");
    loadProvidersList().catch((failure) => live && setError(commandErrorMessage(failure)));
    return () => {
      live = false;
    };
  }, [attempt]);
  useEffect(detectProviders, []);
  const retry = useCallback(() => setAttempt((n) => n + 1), []);

  const failed = error && (
    <Notice
      tone="bad"
      role="alert"
      action={
        <Button size="small" type="outlined" onClick={retry}>
          <Trans>Retry</Trans>
        </Button>
      }
    >
      {error}
    </Notice>
  );
  if (!list) {
    return (
      failed || (
        <SurfaceCard className="flex flex-col gap-3 p-4" data-providers-loading="">
          <Skeleton className="w-1/3" />
          <Skeleton className="w-2/3" />
          <Skeleton className="w-1/2" />
        </SurfaceCard>
      )
    );
  }

  return (
    <section ref={setPanel} className="@container flex flex-col gap-4" data-providers-panel="">
      {failed}
      <BrokenBanners list={list} onOpen={(row) => sheets.open(row)} />
      {list.providers.length === 0 ? (
        <EmptyProviders list={list} onAdd={() => sheets.add()} onSignIn={(offer) => sheets.signIn(offer)} onCodex={() => sheets.codex(false)} />
      ) : (
        <>
          <RoleRows list={list} onChoose={sheets.role} />
          <div className="flex items-center justify-between gap-3">
            <h2 className="text-base font-semibold">
              <Trans>On this computer</Trans>
            </h2>
            <Button size="small" icon={<Plus size={14} aria-hidden />} onClick={() => sheets.add()}>
              <Trans>Add a provider</Trans>
            </Button>
          </div>
          <ProvidersTable list={list} sheets={sheets} compact={compact} />
        </>
      )}
      <p className="text-xs text-faint">{footerText(list)}</p>
    </section>
  );
}

// A role whose provider can't run shows above everything else.
function BrokenBanners({ list, onOpen }: { list: ProvidersState; onOpen: (row: ProviderRow) => void }) {
  const { t } = useLingui();
  const broken = new Map<string, { row: ProviderRow; roles: RoleWord[] }>();
  for (const role of ["agent", "image"] as RoleWord[]) {
    const id = list.roles[role]?.provider;
    const row = list.providers.find((p) => p.id === id);
    if (!row || row.status !== "bad") continue;
    const seen = broken.get(row.id) ?? { row, roles: [] };
    seen.roles.push(role);
    broken.set(row.id, seen);
  }
  return [...broken.values()].map(({ row, roles }) => {
    const name = row.name;
    const what = roles.map(roleTitle).join(", ");
    return (
      <Notice
        key={row.id}
        tone="bad"
        role="alert"
        title={t`${what} can’t run`}
        action={
          <Button size="small" type="outlined" onClick={() => onOpen(row)}>
            {isCodex(row) ? <Trans>Open Codex</Trans> : <Trans>Open details</Trans>}
          </Button>
        }
      >
        <p>{row.lastError?.message || t`${name} stopped working.`}</p>
        {roles.includes("image") && <p className="mt-1 text-xs opacity-80">{t`Agents’ image requests fail until this is fixed.`}</p>}
      </Notice>
    );
  });
}

function EmptyProviders({
  list,
  onAdd,
  onSignIn,
  onCodex,
}: {
  list: ProvidersState;
  onAdd: () => void;
  onSignIn: (offer: SignInRow) => void;
  onCodex: () => void;
}) {
  const { t } = useLingui();
  const offers = useSignInOffers() ?? [];
  const detection = useDetection();
  const codexFound = detection.found.includes("codex");
  const count = Math.max(0, list.catalog.length - 6);
  return (
    <div className="flex flex-col gap-3" data-providers-empty="">
      <EmptyState
        title={t`Add the AI providers Pellora can use for you`}
        text={t`Two roles to fill: agent work for the Pellora agent, and image generation for any agent in a session. One account can cover both. You don’t need either to use agent CLIs in Sessions; they keep their own sign-in.`}
      />
      <ProviderSignInCard
        offers={offers}
        hint={t`Opens the provider’s page in your browser · no API key needed`}
        onSignIn={(offer) => {
          const row = offers.find((o) => o.id === offer.id);
          if (row) onSignIn(row);
        }}
        onMore={onAdd}
      />
      <SurfaceCard className="flex items-center gap-3 p-4" data-codex-card="">
        <div className="flex flex-1 flex-col gap-0.5">
          <h3 className="text-sm font-semibold">
            <Trans>Use your Codex account</Trans>
          </h3>
          <p className="text-xs text-muted">
            {detection.running ? t`Looking for the Codex CLI on this computer…` : codexFound ? t`The Codex CLI is on this computer.` : t`The Codex CLI isn’t on this computer.`}
          </p>
        </div>
        <Button type="outlined" disabled={!codexFound} onClick={onCodex}>
          <Trans>Use Codex</Trans>
        </Button>
      </SurfaceCard>
      <SurfaceCard className="flex items-center gap-3 p-4">
        <div className="flex flex-1 flex-col gap-0.5">
          <h3 className="text-sm font-semibold">
            <Trans>Use an API key</Trans>
          </h3>
          <p className="text-xs text-muted">{t`From ${count} services, or a custom endpoint`}</p>
        </div>
        <Button type="outlined" onClick={onAdd}>
          <Trans>Choose…</Trans>
        </Button>
      </SurfaceCard>
    </div>
  );
}
