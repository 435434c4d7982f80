// Uploading the publishing copy of one medium from this computer: the
// desktop app finds the original at its recorded place; a browser asks the
// person for the same file (JPEG, PNG, WebP, MP4 or WebM) and checks it.
import { createElement, useRef } from "react";
import { useRequestContext } from "../../../app/RequestContext";
import { isDesktopApp } from "../../../api/ipc";
import { uploadChosenOriginal, uploadPublicationCopy } from "../../media/publication-uploads";

const ACCEPTED = "image/jpeg,image/png,image/webp,video/mp4,video/webm";

export function useOriginalUpload(onUploaded: () => void) {
  const { request, session } = useRequestContext();
  const input = useRef<HTMLInputElement>(null);
  const choosing = useRef("");
  const context = { accountId: session.user.id, request };

  const upload = async (mediaId: string) => {
    if (!isDesktopApp()) {
      choosing.current = mediaId;
      input.current?.click();
      return;
    }
    await uploadPublicationCopy(context, mediaId);
    onUploaded();
  };

  const chooser = createElement("input", {
    ref: input,
    type: "file",
    accept: ACCEPTED,
    className: "hidden",
    onChange: (event: { target: HTMLInputElement }) => {
      const file = event.target.files?.[0];
      event.target.value = "";
      if (file && choosing.current) void uploadChosenOriginal(context, choosing.current, file).then(onUploaded);
    },
  });
  return { upload, chooser };
}
