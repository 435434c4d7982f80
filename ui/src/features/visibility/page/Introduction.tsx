// What Visibility does, before anything is set up.
import { t } from "@lingui/core/macro";
import { CalendarCheck, MessageCircleQuestion, ShieldCheck } from "lucide-react";
import { Button, SurfaceCard, addressHost } from "../../../kit";

export function Introduction({ name, website, onSetUp }: { name: string; website: string; onSetUp: () => void }) {
  const site = addressHost(website) || t`your site`;
  const steps = [
    { icon: CalendarCheck, title: t`Audited every week`, text: t`Two scores and what to fix, in plain words.` },
    { icon: MessageCircleQuestion, title: t`Asked like a buyer`, text: t`Your questions, put to the assistants you have keys for.` },
    { icon: ShieldCheck, title: t`Nothing happens without you`, text: t`Fixes and next steps wait for you to act.` },
  ];
  return (
    <SurfaceCard className="@container flex flex-col gap-5 p-8" data-visibility-intro="">
      <div className="flex flex-col gap-2">
        <h2 className="m-0 text-xl font-semibold">{t`See how easily people find ${name}`}</h2>
        <p className="m-0 max-w-[640px] text-muted">
          {t`Each week an agent on this computer audits ${site} the way search engines and AI assistants read it, and asks AI assistants such as ChatGPT, Claude and Gemini the questions your buyers ask, to see whether they name ${name}.`}
        </p>
      </div>
      <ol className="m-0 grid list-none grid-cols-1 gap-4 p-0 @min-[640px]:grid-cols-3">
        {steps.map(({ icon: Icon, title, text }) => (
          <li key={title} className="flex flex-col gap-1 rounded-lg border border-border p-3">
            <Icon aria-hidden size={18} className="text-accent" />
            <span className="text-[13px] font-semibold">{title}</span>
            <span className="text-[13px] text-muted">{text}</span>
          </li>
        ))}
      </ol>
      <div className="flex flex-wrap items-center gap-3">
        <Button onClick={onSetUp}>{t`Set up Visibility`}</Button>
        <span className="text-[13px] text-faint">{t`About three minutes. You can change everything later.`}</span>
      </div>
    </SurfaceCard>
  );
}
