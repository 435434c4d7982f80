// What a person does in the page, through WebDriver: wait for something to
// show, click a button by its text, type into a field, sign in.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { waitFor } from "./world.mjs";

// A page expression for the terminal the Studio shows: the others are
// hidden from the page and from assistive technology alike.
export const SHOWN_TERMINAL = '[...document.querySelectorAll("[data-terminal]")].find((t) => !t.hasAttribute("aria-hidden"))';

// Waits in the page until `css` matches an element whose text contains
// `text` (any text when omitted); true when it did within `limitMs` (20 s,
// as `until`: a loaded machine running several app windows at once can take
// over 10 s to show a page). The page's waits count time, not tries: on a
// busy machine each pause runs long. Each script in the page waits at most
// 20 s, inside WebDriver's 30 s for a script; a longer limit asks again.
export const appears = async (session, css, text = "", limitMs = 20000) => {
  for (const end = Date.now() + limitMs; ;) {
    const found = (await session.executeAsync(
      `for (const end = Date.now() + arguments[2]; ;) {
         if ([...document.querySelectorAll(arguments[0])].some((e) => e.textContent.includes(arguments[1]))) return true;
         if (Date.now() > end) return false;
         await new Promise((r) => setTimeout(r, 50));
       }`,
      [css, text, Math.max(0, Math.min(20000, end - Date.now()))],
    )).value;
    if (found || Date.now() >= end) return found;
  }
};

// Waits until no transition or animation runs in the page (a sheet that
// slides in takes no typing until it stands still). An endless one (a
// spinner, a resting caret's pulse) never ends and moves nothing.
export const settled = (session) =>
  session.executeAsync(
    `const moving = () => document.getAnimations().some((a) => a.playState === "running" && a.effect?.getComputedTiming().endTime !== Infinity);
     for (const end = Date.now() + 5000; Date.now() < end && moving(); )
       await new Promise((r) => setTimeout(r, 50));`,
  );

export const textOf = async (session, css) =>
  (await session.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [css]));

// Waits until the sheets' quiet time after a move is over: the body carries
// `projects-input-locked` until then, and a click or a key then is dropped.
const unlocked = (session) =>
  session.executeAsync(
    `for (const end = Date.now() + 5000; Date.now() < end && document.body.classList.contains("projects-input-locked"); )
       await new Promise((r) => setTimeout(r, 20));`,
  );

// Waits until the sheets stand still and their quiet time is over, for
// typing into a sheet that just came or counting the sheets a press opened.
export async function standStill(session) {
  await settled(session);
  await unlocked(session);
}

export async function click(session, css) {
  await unlocked(session);
  const element = await session.findElement(css);
  await session.command("POST", `/element/${element}/click`, {});
}

// The button whose own text is `name`, inside `scope` (an XPath) when given.
export async function clickButton(session, name, scope = "") {
  await unlocked(session);
  const value = await session.command("POST", "/element", {
    using: "xpath",
    value: `${scope}//*[self::button or @role="tab"][normalize-space(.)=${JSON.stringify(name)}]`,
  });
  await session.command("POST", `/element/${Object.values(value)[0]}/click`, {});
}

// Clicks the element that the page expression `pick` names (reading its
// arguments from `args`) once the sheets stand still and their quiet time
// after a move is over: the body carries `projects-input-locked` until then,
// and a click then is dropped. The lock is looked at in the same turn as the
// click. With `done`, clicks again while a moving panel refuses clicks, until
// that selector matches. Answers true once clicked (or done), null when the
// element never came.
export async function pressPicked(session, pick, args = {}, { done = null } = {}) {
  await settled(session);
  return until(
    session,
    `if (args.done && document.querySelector(args.done)) return true;
     if (document.body.classList.contains("projects-input-locked")) return null;
     const found = ${pick};
     if (!found) return null;
     found.click();
     return args.done ? null : true;`,
    { ...args, done },
  );
}

// Clicks the enabled control of that role and text inside `scope` (only a
// shown one when `visible`) through the sheets' quiet time, as `pressPicked`.
export async function pressWhenReady(session, text, { scope = "body", role = "button", done = null, visible = false } = {}) {
  const clicked = await pressPicked(
    session,
    `[...document.querySelectorAll(args.scope + (args.role === "button" ? " button" : ' [role="' + args.role + '"]'))]
       .find((e) => e.textContent.trim() === args.text && !e.disabled && (!args.visible || e.checkVisibility()))`,
    { text, scope, role, visible },
    { done },
  );
  assert.equal(clicked, true, `“${text}”`);
}

export async function type(session, css, text) {
  const element = await session.findElement(css);
  await session.command("POST", `/element/${element}/value`, { text });
  return element;
}

export async function signIn(session, email, password) {
  assert.equal(await appears(session, "#auth-email"), true);
  await type(session, "#auth-email", email);
  await type(session, "#auth-password", password);
  await click(session, 'form button[type="submit"]');
  assert.equal(await appears(session, '[data-testid="workspace"]'), true);
}

export const invoke = (session, command, args = {}) =>
  session.executeAsync(`return await window.__PELLORA_IPC__.invoke(arguments[0], arguments[1]);`, [command, args]);

// Runs a command line in a session's shell agent, as an agent would type
// it; its outputs and exit code are kept in files named after `name` in the
// session folder `dir`. Answers {code, out, err} once it has ended.
export async function runInShell(session, { sessionId, agentId, dir }, name, command) {
  const data = `(${command}) >${name}.out 2>${name}.err; echo $? >${name}.code\r`;
  const written = await invoke(session, "agent_write", { sessionId, agentId, data });
  assert.equal(written.error, undefined, JSON.stringify(written.error));
  const file = (ext) => path.join(dir, `${name}.${ext}`);
  await waitFor(() => fs.existsSync(file("code")) && fs.readFileSync(file("code"), "utf8").endsWith("\n"), `${name} to end`, 600);
  const read = (ext) => fs.readFileSync(file(ext), "utf8");
  return { code: Number(read("code")), out: read("out"), err: read("err") };
}

// Runs the body in the page until it answers something other than null,
// for up to about 20 s (a loaded machine running several app windows at
// once can take over 10 s to show a step); the page's security policy
// allows no eval, so the body is inlined.
export async function until(session, body, args = []) {
  const answer = await session.executeAsync(
    `const check = (args) => { ${body} };
     for (const end = Date.now() + 20000; ;) {
       const value = check(arguments[0]);
       if (value !== null && value !== undefined) return value;
       if (Date.now() > end) return null;
       await new Promise((r) => setTimeout(r, 50));
     }`,
    [args],
  );
  assert.equal(answer.error, undefined);
  return answer.value;
}
