// The name of a post saved without one: leading words of its caption, else
// the name of its first file, else "Untitled post".
import { t } from "@lingui/core/macro";
import "../../../i18n/i18n";

const TITLE_WORDS_MOST = 60;
const NAME_MOST = 120;
const cut = (text: string, most: number) => [...text].slice(0, most).join("");
const length = (text: string) => [...text].length;

export function titleFromBody(body: string): string | null {
  const words = body.trim().split(/\s+/u).filter((w) => w !== "");
  if (words.length === 0) return null;
  if (length(words[0]!) > TITLE_WORDS_MOST) return cut(words[0]!, TITLE_WORDS_MOST);
  let text = words[0]!;
  for (const word of words.slice(1)) {
    const next = `${text} ${word}`;
    if (length(next) > TITLE_WORDS_MOST) break;
    text = next;
  }
  return text;
}

export function titleFromFileName(name: string | undefined): string | null {
  if (!name) return null;
  const bare = cut(name.replace(/\.[A-Za-z0-9]{2,5}$/, ""), NAME_MOST);
  return bare === "" ? null : bare;
}

export const untitledPost = () => t`Untitled post`;

// `fileName` reads the original name of the first medium; a failure counts as none.
export async function derivedTitle(body: string, firstMediaId: string | undefined, fileName: (id: string) => Promise<string | undefined>): Promise<string> {
  const fromBody = titleFromBody(body);
  if (fromBody) return fromBody;
  if (firstMediaId) {
    const name = await fileName(firstMediaId).catch(() => undefined);
    const fromFile = titleFromFileName(name);
    if (fromFile) return fromFile;
  }
  return untitledPost();
}
