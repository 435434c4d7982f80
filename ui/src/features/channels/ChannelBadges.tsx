// The badges that show a connection's state (first what this computer holds
// for it, then what the backend says) and the post formats a platform takes.
import { useLingui } from "@lingui/react/macro";
import { Badge, Skeleton, Spinner } from "../../kit";
import type { Tone } from "../../kit";
import { connectionDisplayState, localChannelState, type Connection, type Destination, type LocalAnswer } from "./channel-states";
import { accessText, channelFailureText, formatCondition, formatSuffix, platformShortName, signedOutText, type FormatEntry, type ShownText } from "./channel-texts";
import { CONTENT_TYPES } from "../content/composer/composer-rules";
import { typeName } from "../content/section/type-names";

function Titled({ tone, title, icon, children }: { tone: Tone; title?: string; icon?: React.ReactNode; children: React.ReactNode }) {
  return (
    <span title={title} className="inline-flex max-w-full" data-connection-badge="">
      <Badge tone={tone} icon={icon}>
        {children}
      </Badge>
    </span>
  );
}

// A text with a title of its own shows that title's code in brackets, so the
// code is not lost in the tooltip.
const failureTitle = (shown: ShownText) => (shown.title ? `${shown.text} (${shown.title})` : shown.text);

export function ConnectionBadge({ connection, destination }: { connection: Connection; destination?: Destination }) {
  const { t } = useLingui();
  const state = connectionDisplayState(connection, destination);
  const failure = connection.failure ?? undefined;
  if (state === "ok") {
    if (failure && failure !== "recheck_required")
      return (
        <Titled tone="warn" title={failureTitle(channelFailureText(connection.provider, failure, connection.broker))}>
          {t`Connected`}
        </Titled>
      );
    return (
      <Titled tone="ok" title={failure === "recheck_required" ? t`Checking access…` : undefined}>
        {t`Connected`}
      </Titled>
    );
  }
  if (state === "reconnect") {
    const title = failure ? channelFailureText(connection.provider, failure, connection.broker).text : signedOutText(platformShortName(connection.provider));
    return (
      <Titled tone="warn" title={title}>
        {t`Needs reconnecting`}
      </Titled>
    );
  }
  if (state === "role" && destination)
    return (
      <Titled tone="warn" title={accessText(destination.permission).text}>
        {t`Can’t post`}
      </Titled>
    );
  if (state === "off") return <Titled tone="neutral">{t`Disconnected`}</Titled>;
  return null;
}

export function LocalConnectionBadge({ connection, destination, local, waiting = false }: { connection: Connection; destination?: Destination; local: LocalAnswer; waiting?: boolean }) {
  const { t } = useLingui();
  switch (localChannelState(connection, destination, local, waiting)) {
    case "checking":
      return <Skeleton className="h-5 w-[150px] rounded-full" />;
    case "wait":
      return (
        <Titled tone="info" icon={<Spinner className="size-3" />}>
          {t`Waiting for browser…`}
        </Titled>
      );
    case "here":
      return (
        <Titled tone="warn" title={t`Connected on another computer. Authorize it here to post from this computer.`}>
          {t`Authorize on this computer`}
        </Titled>
      );
    case "again":
      return (
        <Titled tone="warn" title={t`This computer’s sign-in was refused. Other computers are not affected.`}>
          {t`Authorize again on this computer`}
        </Titled>
      );
    case "unknown":
      return (
        <Titled tone="neutral" title={t`The credential store didn’t answer, so Pellora can’t tell whether this computer can post.`}>
          {t`Connected · can’t check this computer`}
        </Titled>
      );
    default:
      return <ConnectionBadge connection={connection} destination={destination} />;
  }
}

// The post formats a platform takes: one badge per content type its summary
// lists, struck through when not taken, with the platform's condition as its
// title and spoken text.
export function PlatformTakes({ provider, types }: { provider: string; types: Partial<Record<string, FormatEntry>> | undefined }) {
  const { t } = useLingui();
  const platform = platformShortName(provider);
  const listed = CONTENT_TYPES.flatMap((type) => {
    const entry = types?.[type];
    return entry ? [{ type, entry }] : [];
  });
  if (listed.length === 0) return null;
  return (
    <ul aria-label={t`What ${platform} takes`} className="m-0 flex list-none flex-wrap gap-1.5 p-0" data-platform-takes={provider}>
      {listed.map(({ type, entry }) => {
        const name = typeName(type);
        const condition = formatCondition(provider, entry);
        const suffix = formatSuffix(entry);
        const taken = entry.support !== "no";
        return (
          <li key={type} title={condition} aria-label={taken ? t`${name}: ${condition}` : t`${name}: not taken. ${condition}`} data-format={type} data-taken={taken}>
            <Badge className={taken ? undefined : "line-through opacity-70"}>
              {name}
              {suffix && <span className="font-normal"> {suffix}</span>}
            </Badge>
          </li>
        );
      })}
    </ul>
  );
}
