// The composer: the draft, one queued message while the agent works, send,
// queue and stop, the line of hints under it and skill completion.
import { memo, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { plural } from "@lingui/core/macro";
import { ArrowUp, Square, X } from "lucide-react";
import { Button, cn } from "../../kit";
import { completionQuery, readDraftSkill, skillMatches, type ProjectSkill } from "./skills";

export const DRAFT_LIMIT = 100_000;
const FIELD_MAX_PX = 200;

export interface ComposerProps {
  agentName: string;
  projectName: string;
  empty: boolean;
  visible: boolean;
  hasProvider: boolean;
  working: boolean;
  helpers: number;
  approvalWaiting: boolean;
  skills: ProjectSkill[] | null;
  reloadSkills: () => void;
  openSkills: () => void;
  prompt: (text: string) => Promise<unknown>;
  sendNow: (text: string) => Promise<unknown>;
  abort: () => void;
  tools: ReactNode;
  // A text that didn't reach the agent elsewhere (a session's first
  // message), put into the draft when the draft is empty.
  keptMessage: string;
  // Handed the composer's Escape handling, so Escape anywhere in the chat
  // does what it does in the field.
  escapeRef: React.MutableRefObject<(() => boolean) | null>;
  onSent: () => void;
}


function Highlighted({ name, query }: { name: string; query: string }) {
  const at = query ? name.toLowerCase().indexOf(query) : -1;
  if (at < 0) return <>/{name}</>;
  return (
    <>
      /{name.slice(0, at)}
      <strong>{name.slice(at, at + query.length)}</strong>
      {name.slice(at + query.length)}
    </>
  );
}

// Drawn again only when its own props change: not at every frame of a reply.
export const Composer = memo(function Composer(props: ComposerProps) {
  const { t } = useLingui();
  const originLabel = (origin: string) => (origin === "project" ? t`This project` : origin === "personal" ? t`All your projects` : t`Built-in`);
  const { agentName, projectName, empty, visible, hasProvider, working, helpers, approvalWaiting, skills } = props;
  const [draft, setDraft] = useState("");
  const [queued, setQueued] = useState<string | null>(null);
  const [dismissedFor, setDismissedFor] = useState<string | null>(null);
  const [highlight, setHighlight] = useState(0);
  const field = useRef<HTMLTextAreaElement>(null);
  const draftRef = useRef(draft);
  draftRef.current = draft;

  const putBack = (text: string) => setDraft((held) => (held ? held : text));
  const send = (text: string) => {
    props.onSent();
    props.prompt(text).catch(() => putBack(text));
  };

  // A queued message goes once the agent stops working.
  useEffect(() => {
    if (working || queued === null) return;
    const text = queued;
    setQueued(null);
    send(text);
  }, [working, queued]);

  useEffect(() => {
    if (props.keptMessage) putBack(props.keptMessage);
  }, [props.keptMessage]);

  useLayoutEffect(() => {
    const element = field.current;
    if (!element) return;
    element.style.height = "auto";
    // A field that isn't shown measures nothing: it keeps its natural one
    // row until it shows, and is measured again then.
    if (element.scrollHeight === 0) return;
    element.style.height = `${Math.min(element.scrollHeight, FIELD_MAX_PX)}px`;
  }, [draft, visible]);

  useEffect(() => {
    if (visible) field.current?.focus();
  }, [visible]);

  const query = completionQuery(draft);
  const menuOpen = query !== null && skills !== null && visible && hasProvider && dismissedFor !== query;
  const matches = menuOpen ? skillMatches(skills, query) : [];
  useEffect(() => {
    setHighlight(0);
    if (query !== null) props.reloadSkills();
  }, [query === null, query]);

  const submit = () => {
    const text = draft.trim();
    if (!text || !hasProvider) return;
    setDraft("");
    if (working && !approvalWaiting) {
      setQueued(text);
      props.onSent();
    } else send(text);
  };

  const stopping = (working || helpers > 0) && !draft.trim();
  const abortOrClose = (): boolean => {
    if (menuOpen) {
      setDismissedFor(query);
      return true;
    }
    if (working || helpers > 0) {
      props.abort();
      return true;
    }
    return false;
  };
  props.escapeRef.current = abortOrClose;

  const choose = (skill: ProjectSkill) => {
    setDraft(`/${skill.name} `);
    setDismissedFor(null);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.nativeEvent.isComposing) return;
    // The rows are the matches and, last, the skills sheet.
    if (menuOpen && matches.length > 0) {
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        const step = event.key === "ArrowDown" ? 1 : -1;
        setHighlight((at) => (at + step + matches.length + 1) % (matches.length + 1));
        return;
      }
      if ((event.key === "Enter" && !event.shiftKey) || event.key === "Tab") {
        event.preventDefault();
        if (highlight === matches.length) props.openSkills();
        else choose(matches[highlight] ?? matches[0]!);
        return;
      }
    }
    if (menuOpen && event.key === "Tab") {
      event.preventDefault();
      return;
    }
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      submit();
    }
  };

  const typed = hasProvider ? readDraftSkill(draft, skills) : null;
  const waitingSuffix = approvalWaiting;
  let hint: ReactNode = null;
  if (hasProvider) {
    if (typed?.kind === "skill") {
      const name = typed.skill.name;
      const origin = originLabel(typed.skill.origin);
      hint = (
        <Trans>
          <strong>{name}</strong> · {origin} · the rest of the message is its arguments
        </Trans>
      );
    } else if (typed?.kind === "unknown") {
      const name = typed.name;
      hint = typed.off
        ? waitingSuffix
          ? t`/${name} is switched off for this project · this sends as a message and answers the waiting card with Don’t allow`
          : t`/${name} is switched off for this project · this sends as a message`
        : waitingSuffix
          ? t`No skill called /${name} · this sends as a message and answers the waiting card with Don’t allow`
          : t`No skill called /${name} · this sends as a message`;
    } else if (approvalWaiting) hint = t`Sending a message answers the waiting card with Don’t allow`;
    else if (working) hint = t`Working · Esc to stop · you can keep typing`;
    else if (helpers > 0)
      hint = plural(helpers, {
        one: "# helper is working in the background · Esc to stop it",
        other: "# helpers are working in the background · Esc to stop them",
      });
    else hint = skills ? t`Enter to send · Shift+Enter for a new line · / for skills` : t`Enter to send · Shift+Enter for a new line`;
  }

  const placeholder = !hasProvider ? t`Add an AI provider to start` : empty ? t`Ask the Pellora agent to make something for ${projectName}…` : t`Reply to ${agentName}…`;
  const ghost = typed?.kind === "skill" && typed.spaceTyped && !typed.args ? typed.skill.argumentHint : undefined;

  return (
    <div className="relative flex flex-col gap-1.5 border-t border-border px-3 pb-2 pt-2">
      {menuOpen && (
        <div role="listbox" aria-label={t`Skills`} className="absolute inset-x-3 bottom-full mb-1 max-h-72 overflow-y-auto rounded-lg border border-border bg-surface p-1 shadow-md" data-skill-menu="">
          <p className="px-2 py-1 text-xs font-medium text-muted">{query ? t`Skills matching “${query}”` : t`Skills · ${projectName}`}</p>
          {matches.length === 0 ? (
            <div className="px-2 py-1 text-sm">
              <p>{t`No skill called “${query}”`}</p>
              <p className="text-xs text-muted">
                <Trans>Enter sends your message as you typed it.</Trans>
              </p>
            </div>
          ) : (
            matches.map((skill, i) => (
              <button
                key={`${skill.origin}:${skill.name}`}
                type="button"
                role="option"
                aria-selected={i === highlight}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => choose(skill)}
                className={cn("flex w-full flex-col items-start rounded px-2 py-1 text-left text-sm", i === highlight && "bg-hover")}
              >
                <span className="flex w-full items-center gap-2">
                  <span className="font-mono">
                    <Highlighted name={skill.name} query={query ?? ""} />
                  </span>
                  {i === highlight && skill.argumentHint && <span className="text-xs text-faint">{skill.argumentHint}</span>}
                  <span className="flex-1" />
                  <span className="text-xs text-faint">{originLabel(skill.origin)}</span>
                </span>
                {skill.description && <span className="line-clamp-1 text-xs text-muted">{skill.description}</span>}
              </button>
            ))
          )}
          {matches.length > 0 && (
            <button
              type="button"
              role="option"
              aria-selected={highlight === matches.length}
              onMouseDown={(event) => event.preventDefault()}
              onClick={props.openSkills}
              className={cn("flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm text-muted", highlight === matches.length && "bg-hover")}
            >
              <Trans>Skills and instructions…</Trans>
              <span className="text-xs text-faint">{projectName}</span>
            </button>
          )}
          <p className="flex gap-3 px-2 pt-1 text-[11px] text-faint">
            <span>
              <kbd>↑</kbd> <kbd>↓</kbd> <Trans>move</Trans>
            </span>
            <span>
              <kbd>Enter</kbd> <kbd>Tab</kbd> <Trans>choose</Trans>
            </span>
            <span>
              <kbd>Esc</kbd> <Trans>close</Trans>
            </span>
          </p>
        </div>
      )}
      {queued !== null && (
        <div className="flex items-center gap-2 rounded-md border border-border bg-surface px-2 py-1 text-sm" data-chat-queued="">
          <span className="min-w-0 flex-1 truncate">
            <Trans>Queued · </Trans>
            {queued}
          </span>
          <Button
            size="small"
            type="outlined"
            title={t`Stop the turn, keep what it did, then send`}
            onClick={() => {
              const text = queued;
              setQueued(null);
              props.onSent();
              props.sendNow(text).catch(() => setQueued((held) => held ?? text));
            }}
          >
            <Trans>Send now</Trans>
          </Button>
          <Button
            size="small"
            type="text"
            onClick={() => {
              setDraft(queued);
              setQueued(null);
            }}
          >
            <Trans>Edit</Trans>
          </Button>
          <Button size="small" type="text" icon={<X size={14} aria-hidden />} aria-label={t`Remove`} title={t`Remove`} onClick={() => setQueued(null)} />
        </div>
      )}
      <div className="flex items-end gap-2 rounded-lg border border-border bg-surface p-2">
        <div className="relative min-w-0 flex-1">
          {ghost && (
            <div aria-hidden className="pointer-events-none absolute inset-0 whitespace-pre-wrap text-sm text-transparent">
              {draft}
              <span className="text-faint">{ghost}</span>
            </div>
          )}
          <textarea
            ref={field}
            rows={1}
            value={draft}
            maxLength={DRAFT_LIMIT}
            disabled={!hasProvider}
            aria-label={t`Message ${agentName}`}
            placeholder={placeholder}
            onChange={(event) => {
              setDraft(event.target.value);
              setDismissedFor(null);
            }}
            onKeyDown={onKeyDown}
            className={cn("block max-h-[200px] w-full resize-none bg-transparent text-sm outline-none", typed?.kind === "skill" && "text-accent")}
            data-chat-field=""
          />
        </div>
        {stopping ? (
          <Button size="small" icon={<Square size={14} aria-hidden />} title={t`Stop · Esc`} onClick={props.abort} data-chat-stop="">
            <Trans>Stop</Trans>
          </Button>
        ) : (
          <Button
            size="small"
            icon={<ArrowUp size={14} aria-hidden />}
            disabled={!draft.trim() || !hasProvider}
            title={working && !approvalWaiting ? t`Queue · Enter` : t`Send · Enter`}
            onClick={submit}
          >
            {working && !approvalWaiting ? <Trans>Queue message</Trans> : <Trans>Send</Trans>}
          </Button>
        )}
      </div>
      {/* The hint wraps rather than being cut where the controls need the room. */}
      <div className="flex min-h-6 flex-wrap items-center gap-x-2 gap-y-1">
        <span className="min-w-[12rem] flex-1 text-xs text-muted" data-chat-hint="">
          {hint}
        </span>
        {/* The controls keep their words whole: one that doesn't fit goes to a line of its own. */}
        <span className="ml-auto flex min-w-0 max-w-full flex-wrap items-center justify-end gap-x-2 gap-y-1">{props.tools}</span>
      </div>
    </div>
  );
});
