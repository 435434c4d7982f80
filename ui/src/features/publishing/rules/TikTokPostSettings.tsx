// The TikTok settings of one post for one destination. The form keeps no
// state: every change hands only the changed fields to `change`.
import { Trans, useLingui } from "@lingui/react/macro";
import { Checkbox, Input, Select, Textarea } from "../../../kit";
import { interactionLocked, isBrandedContent, privacyOptionDisabled, tiktokPrivacyLabels, tiktokTextLimits, type CreatorInfo, type TikTokSettings } from "./tiktok-settings";

export interface TikTokPostSettingsProps {
  id: string;
  settings: TikTokSettings;
  creator: CreatorInfo;
  media: readonly { name: string }[];
  unaudited: boolean;
  issues: Readonly<Record<string, string>>;
  change: (update: Partial<TikTokSettings>) => void;
  rows?: number;
  inline?: boolean;
  scope?: string;
}

type Interaction = "allowComment" | "allowDuet" | "allowStitch";

export function TikTokPostSettings({ id, settings, creator, media, unaudited, issues, change, rows = 5, inline = false, scope }: TikTokPostSettingsProps) {
  const { t } = useLingui();
  const photos = settings.format === "photos";
  const labels = tiktokPrivacyLabels();
  const branded = isBrandedContent(settings);
  const commercial = settings.commercial ?? null;

  const count = (text: string | undefined, max: number) => {
    const length = [...(text ?? "")].length;
    return scope ? t`${length}/${max} characters · ${scope}` : t`${length}/${max} characters`;
  };

  const interactions: { field: Interaction; label: string; off?: boolean }[] = [
    { field: "allowComment", label: t`Comments`, off: creator.commentDisabled },
    ...(photos
      ? []
      : [
          { field: "allowDuet" as const, label: t`Duet`, off: creator.duetDisabled },
          { field: "allowStitch" as const, label: t`Stitch`, off: creator.stitchDisabled },
        ]),
  ];

  const brandedLocked = settings.privacyLevel === "SELF_ONLY" && !branded;
  const label = settings.commercial ? (branded ? "partnership" : settings.commercial.yourBrand ? "promotional" : null) : null;

  return (
    <div className="flex flex-col gap-5" data-tiktok-settings={id}>
      {photos ? (
        <>
          <Input id={`${id}-title`} label={t`Photo title`} value={settings.title ?? ""} onChange={(e) => change({ title: e.target.value })} description={count(settings.title, tiktokTextLimits.title)} error={issues.title} />
          <Textarea
            id={`${id}-description`}
            label={t`Photo description`}
            rows={rows}
            value={settings.description ?? ""}
            onChange={(e) => change({ description: e.target.value })}
            description={count(settings.description, tiktokTextLimits.description)}
            error={issues.description}
          />
        </>
      ) : (
        <Input id={`${id}-caption`} label={t`Video caption`} value={settings.caption ?? ""} onChange={(e) => change({ caption: e.target.value })} description={count(settings.caption, tiktokTextLimits.caption)} error={issues.caption} />
      )}

      <div className="flex flex-col gap-1.5">
        <label id={`${id}-privacy-label`} htmlFor={`${id}-privacy`} className="text-[13px] font-semibold">
          <Trans>Who can view this post</Trans>
        </label>
        <Select
          id={`${id}-privacy`}
          aria-labelledby={`${id}-privacy-label`}
          allowClear
          placeholder={t`Choose privacy`}
          value={settings.privacyLevel ?? undefined}
          status={issues.privacyLevel ? "error" : undefined}
          options={creator.privacyOptions.map((option) => ({ value: option, label: labels[option] ?? option, disabled: privacyOptionDisabled(option, unaudited, settings) }))}
          onChange={(value) => change({ privacyLevel: value === undefined ? null : String(value) })}
        />
        {inline && issues.privacyLevel && (
          <p role="alert" className="m-0 text-[13px] text-bad">
            {issues.privacyLevel}
          </p>
        )}
        <p className="m-0 text-[13px] text-faint">
          {unaudited ? t`Only “Only me” (private) is available until TikTok approves Pellora for public posts.` : t`Only options TikTok currently offers this creator are listed.`}
        </p>
      </div>

      <fieldset className="m-0 flex flex-col gap-2 border-0 p-0">
        <legend className="mb-1.5 p-0 text-[13px] font-semibold">
          <Trans>Allow interactions</Trans>
        </legend>
        {interactions.map(({ field, label: name, off }) => {
          const ticked = settings[field] === true;
          return (
            <Checkbox
              key={field}
              id={`${id}-${field}`}
              checked={ticked}
              disabled={interactionLocked(off, ticked)}
              label={off ? t`${name} · turned off by this creator` : name}
              helperText={off ? (ticked ? t`TikTok no longer allows ${name} for this account. Turn it off to continue.` : t`TikTok does not allow ${name} for this account right now.`) : undefined}
              onCheckedChange={(value) => change({ [field]: value === true })}
            />
          );
        })}
      </fieldset>

      {photos && (
        <div className="flex flex-col gap-3">
          <div className="flex flex-col gap-1.5">
            <label id={`${id}-cover-label`} htmlFor={`${id}-cover`} className="text-[13px] font-semibold">
              <Trans>Cover photo</Trans>
            </label>
            <Select
              id={`${id}-cover`}
              aria-labelledby={`${id}-cover-label`}
              value={settings.coverIndex ?? 0}
              options={media.map((photo, index) => {
                const number = index + 1;
                const name = photo.name;
                return { value: index, label: t`Photo ${number} · ${name}` };
              })}
              onChange={(value) => value !== undefined && change({ coverIndex: Number(value) })}
            />
          </div>
          <Checkbox id={`${id}-music`} checked={settings.autoAddMusic === true} label={t`Let TikTok add music`} onCheckedChange={(value) => change({ autoAddMusic: value === true })} />
        </div>
      )}

      <fieldset className="m-0 flex flex-col gap-2 border-0 p-0">
        <legend className="mb-1.5 p-0 text-[13px] font-semibold">
          <Trans>Content disclosure</Trans>
        </legend>
        <Checkbox
          id={`${id}-commercial`}
          checked={commercial !== null}
          label={t`This post promotes a brand, product or service`}
          onCheckedChange={(value) => change({ commercial: value === true ? { yourBrand: false, brandedContent: false } : null })}
        />
        {commercial && (
          <div className="flex flex-col gap-2 pl-7">
            <Checkbox
              id={`${id}-your-brand`}
              checked={commercial.yourBrand}
              label={t`Your brand`}
              helperText={t`Labeled “Promotional content”.`}
              onCheckedChange={(value) => change({ commercial: { ...commercial, yourBrand: value === true } })}
            />
            <Checkbox
              id={`${id}-branded`}
              checked={commercial.brandedContent}
              disabled={brandedLocked}
              label={t`Branded content · a third-party brand`}
              helperText={brandedLocked ? t`Labeled “Paid partnership”. Not available with “Only me”: clear Who can view this post first.` : t`Labeled “Paid partnership”.`}
              onCheckedChange={(value) => change({ commercial: { ...commercial, brandedContent: value === true } })}
            />
          </div>
        )}
        {inline && issues.commercial && (
          <p role="alert" className="m-0 text-[13px] text-bad">
            {issues.commercial}
          </p>
        )}
        {label && (
          <p role="status" className="m-0 text-[13px] text-info">
            {label === "partnership"
              ? photos
                ? t`Your photo will be labeled “Paid partnership”.`
                : t`Your video will be labeled “Paid partnership”.`
              : photos
                ? t`Your photo will be labeled “Promotional content”.`
                : t`Your video will be labeled “Promotional content”.`}
          </p>
        )}
        <p className="m-0 text-[13px] text-faint">
          <Trans>Choose one or both. Branded content cannot be “Only me”; privacy is never changed for you.</Trans>
        </p>
      </fieldset>

      <Checkbox id={`${id}-ai`} checked={settings.aiGenerated === true} label={t`Label as AI-generated content`} onCheckedChange={(value) => change({ aiGenerated: value === true })} />
    </div>
  );
}
