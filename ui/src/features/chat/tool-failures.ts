// What a step says when the built-in agent's tool failed: the agent names
// the failure with a code and its fields (the model reads its own English
// sentence), and the chat says it in the person's language. A failure it
// doesn't name keeps the agent's words.
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";

type Fields = Record<string, unknown>;
const field = (fields: Fields, name: string) => (typeof fields[name] === "string" ? (fields[name] as string) : "");

const TEXTS: Record<string, (fields: Fields) => string> = {
  no_path: () => t`No file was named.`,
  no_content: () => t`The file’s content was missing.`,
  no_old_text: () => t`The text to replace was missing.`,
  no_command: () => t`No command was given.`,
  no_address: () => t`No web address was given.`,
  no_prompt: () => t`The helper wasn’t told what to do.`,
  helper_nested: () => t`A helper can’t start helpers of its own.`,
  no_image_input: () => t`The model in use can’t take images.`,
  read_failed: (f) => {
    const path = field(f, "path");
    const reason = field(f, "reason");
    return t`Couldn’t read ${path}: ${reason}`;
  },
  write_failed: (f) => {
    const path = field(f, "path");
    const reason = field(f, "reason");
    return t`Couldn’t write ${path}: ${reason}`;
  },
  text_not_found: (f) => {
    const path = field(f, "path");
    return t`The text to replace isn’t in ${path}.`;
  },
  text_repeated: (f) => {
    const path = field(f, "path");
    return t`The text to replace occurs more than once in ${path}.`;
  },
  too_large: (f) => {
    const path = field(f, "path");
    return t`${path} is larger than 20 MiB.`;
  },
  not_image: (f) => {
    const path = field(f, "path");
    return t`${path} isn’t a PNG, JPEG, GIF or WebP image.`;
  },
  fetch_not_run: (f) => {
    const reason = field(f, "reason");
    return t`The fetch didn’t run: ${reason}`;
  },
  fetch_failed: (f) => {
    const url = field(f, "url");
    const reason = field(f, "reason");
    return t`Couldn’t fetch ${url}: ${reason}`;
  },
  not_the_web: (f) => {
    const url = field(f, "url");
    return t`${url} leads to this computer or a network beside it, not the web.`;
  },
  redirect_outside: (f) => {
    const url = field(f, "url");
    return t`${url} redirects outside the web.`;
  },
  not_text: (f) => {
    const url = field(f, "url");
    const type = field(f, "type");
    return t`${url} answered ${type}, which isn’t text.`;
  },
  too_many_redirects: (f) => {
    const url = field(f, "url");
    return t`${url} redirects too often.`;
  },
  unknown_helper: (f) => {
    const profile = field(f, "profile");
    return t`“${profile}” isn’t a kind of helper.`;
  },
  action_failed: (f) => [actionFailedText(f), field(f, "reason")].filter(Boolean).join(" "),
};

// What a failed app action left undone; the app's own reason follows it.
function actionFailedText(fields: Fields): string {
  switch (field(fields, "action")) {
    case "save":
      return t`The draft wasn’t saved.`;
    case "label":
      return t`The labels weren’t changed.`;
    case "labels":
      return t`The project’s labels couldn’t be read.`;
    case "content_list":
      return t`The content couldn’t be listed.`;
    case "publication_request":
      return t`You weren’t asked to publish it.`;
    case "publish":
      return fields.requested === true ? t`You were asked to review it, but nothing was posted to the accounts opened to agents.` : t`Nothing was published.`;
    case "view":
      return t`Nothing was shown in the panel.`;
    case "ask":
      return t`Nothing was asked in the panel.`;
    case "image_generate":
      return t`No images were made.`;
    case "skill_propose":
      return t`The skill wasn’t proposed.`;
    default:
      return t`Pellora didn’t do this.`;
  }
}

// The failure's sentence in the interface's language, or null when the
// details name none this interface knows.
export function toolFailureText(details: Record<string, unknown>): string | null {
  const failure = details.failure;
  if (!failure || typeof failure !== "object") return null;
  const fields = failure as Fields;
  const text = TEXTS[field(fields, "code")];
  return text ? text(fields) : null;
}
