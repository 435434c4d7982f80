// The app's own notices in a conversation, as the native side words them,
// read back into what the chat shows instead of their text.

export type SkillNotice = { installed: true; name: string; scope: "project" | "personal" } | { installed: false; name: string };

const INSTALLED = "[pellora] The person installed the skill “";
const DECLINED = "[pellora] The person declined the skill “";

export function readSkillNotice(text: string): SkillNotice | null {
  if (text.startsWith(INSTALLED)) {
    const match = /^(.+?)” you proposed, for (this project|all their projects)\./.exec(text.slice(INSTALLED.length));
    if (match) return { installed: true, name: match[1]!, scope: match[2] === "this project" ? "project" : "personal" };
  }
  if (text.startsWith(DECLINED)) {
    const match = /^(.+?)” you proposed\./.exec(text.slice(DECLINED.length));
    if (match) return { installed: false, name: match[1]! };
  }
  return null;
}

export type SavedNotice = { kind: "draft"; title: string } | { kind: "asset"; title: string } | { kind: "other" };

export function readSavedNotice(text: string): SavedNotice {
  const draft = / as the draft “(.+?)” in Content, content id /.exec(text);
  if (draft) return { kind: "draft", title: draft[1]! };
  const asset = / asset “(.+?)”, asset id /.exec(text);
  if (asset) return { kind: "asset", title: asset[1]! };
  return { kind: "other" };
}
