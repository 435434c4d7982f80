// How a sheet outside the Publishing section shows a publication there: the
// shell switches to the project's Publishing section, which closes every
// sheet, and the section opens the publication once they are gone.
export interface PublicationShowing {
  projectId: string;
  publicationId: string;
}

const EVENT = "open-publication";

export function openInPublishing(showing: PublicationShowing): void {
  dispatchEvent(new CustomEvent<PublicationShowing>(EVENT, { detail: showing }));
}

export function onOpenInPublishing(listener: (showing: PublicationShowing) => void): () => void {
  const heard = (event: Event) => listener((event as CustomEvent<PublicationShowing>).detail);
  addEventListener(EVENT, heard);
  return () => removeEventListener(EVENT, heard);
}
