// The first step of a connection: which platform, what it asks permission
// to do and which post formats it takes, and for a platform reached through
// our connection partner what the person is about to approve.
import { useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Badge, Button, Notice, Skeleton } from "../../../kit";
import { useSingleFetch } from "../../../app/useSingleFetch";
import { channelErrorText, providerAvailabilityLabel } from "../../content/error-texts";
import { channelPlatformOrder, platformFullName, scopeLabels } from "../channel-texts";
import type { ProviderSummary } from "../section/channel-list";
import { PlatformTakes } from "../ChannelBadges";

export function PlatformChoice({ only, busy, onStart }: { only: string | null; busy: boolean; onStart: (summary: ProviderSummary) => void }) {
  const { t } = useLingui();
  const read = useSingleFetch<{ items?: ProviderSummary[] }>("/social/providers", channelErrorText, 0);
  const [broker, setBroker] = useState<ProviderSummary | null>(null);

  if (read.error) return <Notice tone="bad">{read.error}</Notice>;
  if (!read.data) return <Skeleton className="h-24 w-full" />;

  if (broker)
    return (
      <div className="flex flex-col gap-3" data-broker-notice="">
        <Notice tone="info" title={t`Facebook through our connection partner`}>
          <ul className="list-disc pl-4">
            <li>{t`You approve our connection partner’s app on Facebook, which passes your Page to Pellora.`}</li>
            <li>{t`Each connection carries one Page.`}</li>
            <li>{t`Connecting gives no permission to post: you still decide on every post.`}</li>
          </ul>
        </Notice>
        <div className="flex gap-2">
          <Button loading={busy} onClick={() => onStart(broker)}>
            <Trans>Continue to Facebook</Trans>
          </Button>
          <Button type="outlined" onClick={() => setBroker(null)}>
            <Trans>Back</Trans>
          </Button>
        </div>
      </div>
    );

  const items = (read.data.items ?? []).filter((s) => only === null || s.provider === only);
  const ordered = [...items].sort((a, b) => channelPlatformOrder.indexOf(a.provider as never) - channelPlatformOrder.indexOf(b.provider as never));
  return (
    <ul className="flex flex-col gap-2" aria-label={t`Platforms`}>
      {ordered.map((summary) => {
        const scopes = scopeLabels(summary.scopes ?? []);
        return (
          <li key={summary.provider} className="flex items-start gap-3 rounded-lg border border-border p-3" data-platform={summary.provider}>
            <div className="flex min-w-0 flex-1 flex-col gap-1">
              <span className="font-medium">{platformFullName(summary.provider)}</span>
              {scopes && <span className="text-[13px] text-muted">{t`Asks to: ${scopes}`}</span>}
              {summary.access === "test" && <span className="text-[13px] text-warn">{t`Limited access while the platform reviews Pellora.`}</span>}
              <PlatformTakes provider={summary.provider} types={summary.types} />
            </div>
            {summary.available ? (
              <Button size="small" type="outlined" disabled={busy} onClick={() => (summary.broker ? setBroker(summary) : onStart(summary))}>
                <Trans>Connect</Trans>
              </Button>
            ) : (
              <span title={providerAvailabilityLabel(summary.reason)}>
                <Badge tone="neutral">{t`Coming soon`}</Badge>
              </span>
            )}
          </li>
        );
      })}
    </ul>
  );
}
