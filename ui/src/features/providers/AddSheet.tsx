// Adding a provider: a plan to sign in with, what runs on this computer, or
// an API key of a known service or a custom endpoint.
import { useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { ChevronDown, ChevronRight } from "lucide-react";
import { Badge, Button, Select } from "../../kit";
import { apiKeyOptions, catalogRow, CUSTOM_OPTION, foundRows } from "./rules";
import { useDetection, useProvidersList, useSignInOffers } from "./store";
import { isSignIn, type ProviderSheets } from "./types";

const LOCAL_SERVERS = new Set(["ollama", "lmstudio"]);

export function AddSheet({ panelId, sheets }: { panelId: string; sheets: ProviderSheets }) {
  const { t } = useLingui();
  const list = useProvidersList();
  const asked = useSignInOffers();
  const offers = asked ?? [];
  const { found } = useDetection();
  const [keyOpen, setKeyOpen] = useState<boolean | null>(null);
  const [picked, setPicked] = useState<string | undefined>();
  if (!list) return null;

  const options = apiKeyOptions(list, found);
  // Open by default when no plan can be signed in (once that is known).
  const open = keyOpen ?? (asked !== null && offers.length === 0);
  const here = foundRows(list, found);
  const chosen = options.find((option) => option.value === picked && !option.disabled);

  const proceed = () => {
    if (!chosen) return;
    if (chosen.value === CUSTOM_OPTION) sheets.custom(panelId);
    else if (chosen.value === "codex") sheets.codex(false, panelId);
    else {
      const row = catalogRow(list, chosen.value);
      if (row) sheets.catalog(row, panelId);
    }
  };

  return (
    <div className="flex flex-col gap-5 px-5 pb-5" data-add-sheet="">
      {offers.length > 0 && (
        <section className="flex flex-col gap-2">
          <h3 className="text-sm font-semibold">
            <Trans>Sign in with a plan</Trans>
          </h3>
          <p className="text-xs text-muted">
            <Trans>The fastest start: the Pellora agent runs on a plan you already pay for. Images need an API key or Codex.</Trans>
          </p>
          {offers.map((offer) => (
            <button
              key={offer.id}
              type="button"
              data-signin-offer={offer.id}
              onClick={() => sheets.signIn(offer, panelId)}
              className="flex items-center gap-3 rounded-lg border border-border px-3 py-2 text-left hover:bg-hover"
            >
              <span className="flex size-7 items-center justify-center rounded-md bg-sunk font-mono text-xs">{offer.mono}</span>
              <span className="flex-1 font-medium">{offer.name}</span>
              {offer.unofficial && (
                <Badge tone="warn">
                  <Trans>Unofficial</Trans>
                </Badge>
              )}
            </button>
          ))}
        </section>
      )}
      {here.length > 0 && (
        <section className="flex flex-col gap-2">
          <h3 className="text-sm font-semibold">
            <Trans>Found on this computer</Trans>
          </h3>
          {here.map((row) => {
            const added = list.providers.some((p) => p.kind === row.id && !isSignIn(p));
            return (
              <button
                key={row.id}
                type="button"
                disabled={added}
                data-found-row={row.id}
                onClick={() => (row.id === "codex" ? sheets.codex(false, panelId) : sheets.catalog(row, panelId))}
                className="flex items-center gap-3 rounded-lg border border-border px-3 py-2 text-left hover:bg-hover disabled:cursor-not-allowed disabled:opacity-60"
              >
                <span className="flex size-7 items-center justify-center rounded-md bg-sunk font-mono text-xs">{row.mono}</span>
                <span className="flex flex-1 flex-col">
                  <span className="font-medium">{row.name}</span>
                  <span className="text-xs text-muted">{row.how}</span>
                </span>
                <Badge tone="ok">{added ? t`Added` : LOCAL_SERVERS.has(row.id) ? t`Running` : t`Found`}</Badge>
              </button>
            );
          })}
        </section>
      )}
      <section className="flex flex-col gap-2">
        <button type="button" aria-expanded={open} className="flex items-center gap-1 text-left text-sm font-semibold" onClick={() => setKeyOpen(!open)}>
          {open ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
          <Trans>Use an API key</Trans>
        </button>
        {open && (
          <div className="flex flex-col gap-2">
            <Select id="provider-kind" placeholder={t`Choose a service…`} value={picked} options={options} onChange={(value) => setPicked(value === undefined ? undefined : String(value))} />
            <div>
              <Button disabled={!chosen} onClick={proceed}>
                <Trans>Continue…</Trans>
              </Button>
            </div>
          </div>
        )}
      </section>
    </div>
  );
}
