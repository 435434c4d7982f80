// The media of a post under review, each with the facts the backend read of
// its publishing copy; a medium the backend doesn't have yet is uploaded
// from this computer (or a file the person chooses again in a browser).
import { useLingui } from "@lingui/react/macro";
import { Button, Notice } from "../../../kit";
import { useRequestContext } from "../../../app/RequestContext";
import { usePublicationUploads } from "../../media/publication-uploads";
import { mediaFactsText } from "../rules/media-facts-text";
import type { PreflightAnswer } from "./preflight";
import { useOriginalUpload } from "./useOriginalUpload";

export function ReviewMedia({ answer, showAltText, onUploaded }: { answer: PreflightAnswer; showAltText: boolean; onUploaded: () => void }) {
  const { t } = useLingui();
  const { session } = useRequestContext();
  const uploads = usePublicationUploads(session.user.id);
  const { upload, chooser } = useOriginalUpload(onUploaded);
  const alt = new Map((answer.copy?.media ?? []).map((m) => [m.mediaId, m.altText]));

  if (answer.media.length === 0) return null;
  return (
    <ol className="m-0 flex list-none flex-col gap-2 p-0 text-sm" data-review-media="">
      {answer.media.map((medium, index) => {
        const number = index + 1;
        const name = medium.name;
        const status = uploads.get(medium.mediaId);
        const busy = status?.state === "checking" || status?.state === "uploading";
        const altText = alt.get(medium.mediaId);
        return (
          <li key={medium.mediaId} className="flex flex-col gap-1 rounded-lg border border-border p-3">
            <span className="font-medium">
              {t`Media ${number}`} · {name}
            </span>
            <span className="text-muted">{mediaFactsText({ accessible: medium.accessible, facts: medium.facts && "kind" in medium.facts ? medium.facts : null })}</span>
            {showAltText && <span className="text-muted">{altText ? t`Alt text: “${altText}”` : t`No alt text`}</span>}
            {!medium.accessible && (
              <Notice
                tone="warn"
                action={
                  <Button size="small" type="outlined" loading={busy} disabled={busy} onClick={() => void upload(medium.mediaId)}>
                    {t`Upload ${name} to publish it`}
                  </Button>
                }
              >
                {t`The backend posts from a private copy that is not added to Assets. It is deleted soon after the post is published, or after 7 days if it fails or is cancelled.`}
                {status?.message && <span className="mt-1 block">{status.message}</span>}
              </Notice>
            )}
          </li>
        );
      })}
      {chooser}
    </ol>
  );
}
