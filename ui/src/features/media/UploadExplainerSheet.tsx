// "What Pellora uploads": what leaves this computer when a post is
// published, when, where it is kept and for how long.
import { useEffect, useRef } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button } from "../../kit";
import { SheetFooter } from "../../kit/sheets/StackSheet";
import { useProjectPanels } from "../projects/panel-context";

const RETAIN_DAYS = 7;

export function UploadExplainerSheet({ panelId }: { panelId: string }) {
  const { t } = useLingui();
  const panels = useProjectPanels();
  const lead = useRef<HTMLParagraphElement>(null);
  useEffect(() => lead.current?.focus(), []);
  const terms: [string, string][] = [
    [
      t`What`,
      t`The media files of a post you publish: the exact file you attached, checked against its fingerprint. Captions and settings are saved with the post. A file is added to Assets only when you add it there.`,
    ],
    [t`When`, t`When you save a post that has media, so it’s ready when you publish. If that copy is gone by then, it’s uploaded again from this computer when you publish.`],
    [
      t`Where`,
      t`In Pellora’s private Google Cloud Storage bucket. It isn’t public: only your signed-in account can open it through Pellora. A channel you publish to gets a link to that one file that stops working once that post has been sent.`,
    ],
    [
      t`For how long`,
      t`Deleted soon after every channel has posted it. After a failed or cancelled post it’s kept ${RETAIN_DAYS} days, so you can try again. Otherwise it’s kept at most ${RETAIN_DAYS} days from the upload, and never deleted while a post is sending. Files in Assets stay until you delete them.`,
    ],
    [
      t`What stays on this computer`,
      t`Your original file. The desktop app remembers where it is, on this computer only. Your AI-provider keys stay in this computer’s credential store and are never sent to Pellora.`,
    ],
  ];
  return (
    <div className="flex flex-col">
      <div className="flex flex-col gap-4 px-5 pb-5">
        <p ref={lead} tabIndex={-1} className="m-0 text-sm">
          {t`Pellora posts from its servers, so it keeps a private copy of each file it publishes.`}
        </p>
        <dl className="m-0 flex flex-col gap-3">
          {terms.map(([term, text]) => (
            <div key={term} className="flex flex-col gap-0.5">
              <dt className="text-sm font-semibold">{term}</dt>
              <dd className="m-0 text-sm text-muted">{text}</dd>
            </div>
          ))}
        </dl>
      </div>
      <SheetFooter>
        <Button onClick={() => panels.close(panelId)}>
          <Trans>Done</Trans>
        </Button>
      </SheetFooter>
    </div>
  );
}
