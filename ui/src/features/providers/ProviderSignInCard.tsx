// The card that offers signing in to an AI provider with a plan the person
// already pays for. The offers come from the providers' own screens.
import { Trans, useLingui } from "@lingui/react/macro";
import { Badge, Button, SurfaceCard } from "../../kit";
import { openAccount } from "../../app/account-tab";

export interface ProviderSignInOffer {
  id: string;
  name: string;
  unofficial?: boolean;
}

export interface ProviderSignInCardProps {
  offers: ProviderSignInOffer[];
  onSignIn: (offer: ProviderSignInOffer) => void;
  hint: string;
  onMore?: () => void;
}

export function ProviderSignInCard({ offers, onSignIn, hint, onMore }: ProviderSignInCardProps) {
  const { t } = useLingui();
  if (offers.length === 0) return null;
  return (
    <SurfaceCard className="flex flex-col gap-3 p-4">
      <div className="flex flex-col gap-0.5">
        <h3 className="text-sm font-semibold text-text">
          <Trans>Sign in with a plan you have</Trans>
        </h3>
        <p className="text-xs text-muted">{hint}</p>
      </div>
      <div className="flex flex-wrap items-center gap-2">
        {offers.slice(0, 2).map((offer, index) => {
          const name = offer.name;
          return (
          <Button key={offer.id} type={index === 0 ? undefined : "outlined"} onClick={() => onSignIn(offer)}>
            {t`Sign in with ${name}`}
            {offer.unofficial && (
              <Badge>
                <Trans>Unofficial</Trans>
              </Badge>
            )}
          </Button>
          );
        })}
        {onMore && offers.length > 2 && (
          <Button type="text" onClick={onMore}>
            <Trans>More…</Trans>
          </Button>
        )}
      </div>
    </SurfaceCard>
  );
}

// The card with the browser hint; "More…" leads to every provider on the
// account screen's AI providers tab.
export function ProviderSignInHint({ offers, onSignIn }: Pick<ProviderSignInCardProps, "offers" | "onSignIn">) {
  const { t } = useLingui();
  return (
    <ProviderSignInCard
      offers={offers}
      onSignIn={onSignIn}
      hint={t`Opens the provider’s page in your browser · no API key needed`}
      onMore={() => openAccount("providers")}
    />
  );
}
