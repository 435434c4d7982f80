// The settings of one platform's post, as forms that keep no state: every
// change hands the new settings to `change`. TikTok's form needs TikTok's
// current creator options and never reuses earlier ones.
import { useLingui } from "@lingui/react/macro";
import { Checkbox, Input, Notice, Select, Textarea } from "../../../kit";
import { TikTokPostSettings } from "../rules/TikTokPostSettings";
import type { FacebookSettings, ThreadsSettings, YouTubeSettings } from "../rules/platform-settings";
import { threadsLimits, threadsTextUnits, youtubeLimits, type Issues } from "../rules/platform-validators";
import type { TikTokSettings } from "../rules/tiktok-settings";
import type { PublishPlatform } from "../rules/platforms";
import type { AnySettings } from "./lane-engines";
import type { PreflightAnswer } from "./preflight";

export interface SettingsFormProps {
  id: string;
  platform: PublishPlatform;
  settings: AnySettings;
  answer: PreflightAnswer | undefined;
  issues: Issues;
  change: (settings: AnySettings) => void;
}

export function PlatformSettingsForm(props: SettingsFormProps) {
  switch (props.platform) {
    case "facebook":
      return <FacebookForm {...props} settings={props.settings as FacebookSettings} />;
    case "threads":
      return <ThreadsForm {...props} settings={props.settings as ThreadsSettings} />;
    case "youtube":
      return <YouTubeForm {...props} settings={props.settings as YouTubeSettings} />;
    case "tiktok":
      return <TikTokForm {...props} settings={props.settings as TikTokSettings} />;
  }
}

type Props<S> = Omit<SettingsFormProps, "settings"> & { settings: S };

function FacebookForm({ id, settings, issues, change }: Props<FacebookSettings>) {
  const { t } = useLingui();
  return (
    <div className="flex flex-col gap-4" data-settings-form="facebook">
      <p className="m-0 text-sm text-muted">{t`Page posts are public. Facebook has no audience setting for them here.`}</p>
      <Textarea id={`${id}-message`} label={t`Message`} rows={5} value={settings.message} error={issues.message} onChange={(e) => change({ ...settings, message: e.target.value })} />
      {settings.format === "text" && (
        <Input id={`${id}-link`} label={t`Link`} value={settings.link ?? ""} error={issues.link} description={t`A link goes only with text posts.`} onChange={(e) => change({ ...settings, link: e.target.value })} />
      )}
      {settings.format === "video" && <Input id={`${id}-title`} label={t`Video title`} value={settings.title ?? ""} error={issues.title} onChange={(e) => change({ ...settings, title: e.target.value })} />}
    </div>
  );
}

function ThreadsForm({ id, settings, issues, change }: Props<ThreadsSettings>) {
  const { t } = useLingui();
  const units = threadsTextUnits(settings.text);
  const max = threadsLimits.units;
  const maxLinks = threadsLimits.links;
  return (
    <div className="flex flex-col gap-4" data-settings-form="threads">
      <Textarea
        id={`${id}-text`}
        label={t`Text`}
        rows={5}
        value={settings.text}
        error={issues.text ?? issues.links}
        description={t`${units}/${max} characters · emoji count as their UTF-8 bytes · at most ${maxLinks} links`}
        onChange={(e) => change({ ...settings, text: e.target.value })}
      />
      <p className="m-0 text-sm text-muted">{t`Posts are open to replies from everyone. Limiting replies is not available yet.`}</p>
      {settings.altText.length > 0 && (
        <ul className="m-0 flex list-none flex-col gap-1 p-0 text-sm">
          {settings.altText.map((alt, index) => {
            const number = index + 1;
            return <li key={index}>{alt ? t`Media ${number}: “${alt}”` : t`Media ${number}: no alt text`}</li>;
          })}
          <li className="text-muted">{t`Alt texts are edited in the content.`}</li>
        </ul>
      )}
      {issues.media && <Notice tone="bad">{issues.media}</Notice>}
    </div>
  );
}

function YouTubeForm({ id, settings, issues, change }: Props<YouTubeSettings>) {
  const { t } = useLingui();
  const titleLength = [...settings.title.trim()].length;
  const bytes = new TextEncoder().encode(settings.description).length;
  const maxTitle = youtubeLimits.title;
  const maxBytes = youtubeLimits.descriptionBytes;
  const yesNo = (value: boolean | null) => (value === null ? undefined : value ? "yes" : "no");
  const fromYesNo = (value: unknown) => (value === "yes" ? true : value === "no" ? false : null);
  return (
    <div className="flex flex-col gap-4" data-settings-form="youtube">
      <Input id={`${id}-title`} label={t`Title`} value={settings.title} error={issues.title} description={t`${titleLength}/${maxTitle} characters`} onChange={(e) => change({ ...settings, title: e.target.value })} />
      <Textarea
        id={`${id}-description`}
        label={t`Description`}
        rows={4}
        value={settings.description}
        error={issues.description}
        description={t`${bytes}/${maxBytes} bytes · never truncated automatically`}
        onChange={(e) => change({ ...settings, description: e.target.value })}
      />
      <LabeledSelect
        id={`${id}-privacy`}
        label={t`Visibility`}
        error={issues.privacyStatus}
        value={settings.privacyStatus ?? undefined}
        options={[
          { value: "public", label: t`Public` },
          { value: "unlisted", label: t`Unlisted` },
          { value: "private", label: t`Private` },
        ]}
        onChange={(value) => change({ ...settings, privacyStatus: (value as YouTubeSettings["privacyStatus"]) ?? null })}
      />
      <LabeledSelect
        id={`${id}-kids`}
        label={t`Audience`}
        description={t`Required by YouTube and children’s privacy law (COPPA).`}
        error={issues.madeForKids}
        value={yesNo(settings.madeForKids)}
        options={[
          { value: "yes", label: t`Yes, it’s made for kids` },
          { value: "no", label: t`No, it’s not made for kids` },
        ]}
        onChange={(value) => change({ ...settings, madeForKids: fromYesNo(value) })}
      />
      <LabeledSelect
        id={`${id}-synthetic`}
        label={t`Altered or synthetic content`}
        error={issues.syntheticMedia}
        value={yesNo(settings.syntheticMedia)}
        options={[
          { value: "yes", label: t`Yes, it has realistic altered or synthetic content` },
          { value: "no", label: t`No` },
        ]}
        onChange={(value) => change({ ...settings, syntheticMedia: fromYesNo(value) })}
      />
      <Input id={`${id}-category`} label={t`Category (optional)`} value={settings.categoryId ?? ""} onChange={(e) => change({ ...settings, categoryId: e.target.value.trim() || undefined })} />
      <Checkbox id={`${id}-notify`} checked={settings.notifySubscribers} label={t`Notify subscribers`} onCheckedChange={(on) => change({ ...settings, notifySubscribers: on === true })} />
      <p className="m-0 text-sm text-muted">{t`YouTube may still restrict the visibility of videos uploaded by apps it hasn’t verified.`}</p>
    </div>
  );
}

function TikTokForm({ id, settings, answer, issues, change }: Props<TikTokSettings>) {
  const { t } = useLingui();
  if (!answer?.creator) return <Notice tone="warn">{t`Settings need TikTok’s current creator options, which are not available. No earlier options are reused.`}</Notice>;
  return (
    <TikTokPostSettings
      id={id}
      settings={settings}
      creator={answer.creator}
      media={answer.media}
      unaudited={answer.access?.audit !== "audited"}
      issues={issues}
      change={(update) => change({ ...settings, ...update })}
    />
  );
}

function LabeledSelect({ id, label, description, error, value, options, onChange }: {
  id: string;
  label: string;
  description?: string;
  error?: string;
  value: string | undefined;
  options: { value: string; label: string }[];
  onChange: (value: unknown) => void;
}) {
  const { t } = useLingui();
  return (
    <div className="flex flex-col gap-1">
      <label id={`${id}-label`} className="text-sm font-medium">
        {label}
      </label>
      <Select id={id} aria-labelledby={`${id}-label`} value={value} placeholder={t`Choose…`} status={error ? "error" : undefined} options={options} onChange={onChange} />
      {description && <span className="text-xs text-muted">{description}</span>}
      {error && <span className="text-xs text-bad">{error}</span>}
    </div>
  );
}
