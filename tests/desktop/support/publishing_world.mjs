// A publishing world for desktop tests: the development backend with one
// signed-in person and a project, the real app signed in as that person,
// accounts whose tokens were handed to this computer's keyring through the
// app's own channel call, saved posts, and a session terminal whose agents
// are signed in. Each test file builds its own and ends it.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { startDriver, Session } from "./webdriver.mjs";
import { backendApi, desktopWorld, endDesktopRun, startBackend } from "./world.mjs";
import { invoke, runInShell, signIn, until } from "./page.mjs";

const PASSWORD = "correct horse battery";

// {backend, world, driver, session, person {token, userId}, project, binary,
// api(method, route, body), control(route, body), end()}; the app shows the
// workspace of the signed-in person. `prepare(world)`, when given, readies
// the app's folders before it starts and answers more of its environment.
export async function publishingWorld(name, { email = `${name}@example.test`, projectName = "Acme Tea", env = {}, prepare = () => ({}) } = {}) {
  const binary = process.env.PELLORA_BIN;
  assert.ok(binary, "PELLORA_BIN must be set");
  const backend = await startBackend(binary, ["--seed-user", `${email}:${PASSWORD}`]);
  const signedIn = await backendApi(backend, "POST", "/auth/native/password", null, { email, password: PASSWORD });
  const person = { token: signedIn.accessToken, userId: signedIn.user.id };
  const api = (method, route, body) => backendApi(backend, method, route, person.token, body);
  const project = await api("POST", "/projects", { name: projectName, description: "Tea", audience: "Tea lovers", voice: "Warm" });
  const world = desktopWorld(name);
  const driver = await startDriver({ ...process.env, ...world.env, HOME: world.root, PELLORA_API_BASE: backend.base, HISTFILE: "", ...prepare(world), ...env });
  const session = await Session.create(driver.base, binary);
  await signIn(session, email, PASSWORD);
  const control = (route, body) => backendApi(backend, body === undefined ? "GET" : "POST", `/__control/${route}`, null, body);
  return {
    backend, world, driver, session, person, project, binary, api, control,
    end: () => endDesktopRun({ session, driver, world, backend, binary }),
  };
}

// A connected account of `provider` linked to the project, its tokens handed
// to this computer's keyring by the app: {destinationId, connectionId}.
export async function linkAccount(pw, provider, name, account = {}) {
  const made = await pw.control("social/connections", {
    userId: pw.person.userId, provider, name, projects: [pw.project.id], destinations: [{ name, remoteId: `r-${name}`, ...account }],
  });
  const handed = await invoke(pw.session, "channels_call", {
    request: { method: "POST", path: `/social/attempts/${made.attemptId}/handoff`, body: {}, bearer: pw.person.token, userId: pw.person.userId, needs: null },
  });
  assert.equal(handed.error, undefined, JSON.stringify(handed.error));
  assert.deepEqual(handed.value.stored.destinations, made.destinationIds, `${provider} tokens stored`);
  return { destinationId: made.destinationIds[0], connectionId: made.connectionId };
}

// A saved video post of the project with one landscape MP4 (1920×1080, four
// minutes) whose publishing copy is already on the backend: the content record.
export async function landscapeVideoPost(pw, title, { body = "Our launch", publicTitle = "Launch day" } = {}) {
  const mediaId = randomUUID();
  await pw.api("POST", `/projects/${pw.project.id}/media`, { id: mediaId, originalName: "launch.mp4", mimeType: "video/mp4", size: 1000, sha256: "0".repeat(64) });
  await pw.control("media", { id: mediaId, state: "accessible", width: 1920, height: 1080, durationMs: 240_000 });
  return pw.api("POST", `/projects/${pw.project.id}/content`, {
    internalTitle: title, contentType: "video", variants: { shared: { body, publicTitle, media: [{ mediaId }] } }, mutationId: randomUUID(),
  });
}

// Publications of the project as given (they replace those seeded before).
export const seedPublications = (pw, items) => pw.control("publications", { projectId: pw.project.id, items });

// The requests the backend received since the last reset (controls aside),
// oldest first: [{method, path, target, headers, body}], with `json` parsed.
export async function backendRequests(pw) {
  const log = await pw.control("requests");
  return log.map((entry) => ({ ...entry, json: parseOr(entry.body) }));
}

const parseOr = (text) => {
  try {
    return text ? JSON.parse(text) : null;
  } catch {
    return null;
  }
};

// Opens the project (unless it is open), then one of its sections by its
// name in the sidebar, until the sidebar marks that section current: a click
// that lands while the project is still opening is lost, so it is made again.
export async function openSection(pw, section) {
  const opened = await until(pw.session, `const b = [...document.querySelectorAll("#project-nav button")].find((e) => e.textContent.trim().endsWith(args[0]));
    if (!b) return null;
    if (b.getAttribute("aria-current") === "true") return true;
    b.click();
    return null;`, [pw.project.name]);
  assert.equal(opened, true, pw.project.name);
  // A section's item may carry a count after its name.
  const shown = await until(pw.session, `const b = [...document.querySelectorAll("#project-nav button")].find((e) => e.textContent.trim().replace(/\\d+$/, "").trim() === args[0]);
    if (!b) return null;
    if (b.getAttribute("aria-current") === "page") return true;
    b.click();
    return null;`, [section]);
  assert.equal(shown, true, `${section}: ${await pw.session.execute(`return document.querySelector('[data-testid="workspace-notice"]')?.textContent ?? "";`)}`);
}

// A session of the project with one agent of `kind` (a shell by default)
// whose `pellora` command is signed in as the person: {sessionId, agentId,
// dir, run(name, command)}, `run` answering a shell's {code, out, err} as
// runInShell does.
export async function sessionTerminal(pw, name = "Launch", kind = "terminal") {
  const ok = async (command, args) => {
    const answer = await invoke(pw.session, command, args);
    assert.equal(answer.error, undefined, `${command}: ${JSON.stringify(answer.error)}`);
    return answer.value;
  };
  const info = { id: pw.project.id, name: pw.project.name, description: "", audience: "", voice: "", website: "" };
  const created = await ok("session_create", { userId: pw.person.userId, project: info, name, apiUrl: pw.backend.base });
  await ok("session_close", { sessionId: created.id });
  await ok("session_open", { sessionId: created.id, userId: pw.person.userId, project: info, apiUrl: pw.backend.base });
  const signed = await pw.session.executeAsync(
    `return (await window.__pelloraAutomation.signInAgents(arguments[0], arguments[1])) ?? null;`, [created.id, pw.person.userId]);
  assert.equal(signed.value, null, JSON.stringify(signed.value));
  const agent = await ok("agent_start", { sessionId: created.id, req: { kind, cols: 160, rows: 30 } });
  const terminal = { sessionId: created.id, agentId: agent.id, dir: created.dir };
  return { ...terminal, run: (file, command) => runInShell(pw.session, terminal, file, command) };
}
