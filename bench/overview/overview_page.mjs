// The Overview of a project with 25 destinations (their tokens on this
// computer, so no authorization rows), 25 posts and 100 publications, against
// the development backend: the time from pressing Overview in the sidebar,
// coming from the Content section, to the loaded Overview (its steps and both
// lists drawn, no skeleton), measured in the page; median, fastest and
// slowest of the rounds. Each switch reads the project's content,
// publications and destinations and asks the keyring about the 25 Pages.
//   PELLORA_BIN=… node bench/overview/overview_page.mjs [rounds]   (inside xvfb-run + testing/keyring)
import assert from "node:assert/strict";
import { startDriver, Session } from "../../tests/desktop/support/webdriver.mjs";
import { backendApi, desktopWorld, endDesktopRun, startBackend } from "../../tests/desktop/support/world.mjs";
import { invoke, signIn, until } from "../../tests/desktop/support/page.mjs";

const binary = process.env.PELLORA_BIN;
assert.ok(binary, "PELLORA_BIN must name the app");
const rounds = Number(process.argv[2] ?? 15);
const EMAIL = "bench@example.test";
const PASSWORD = "correct horse battery";

const backend = await startBackend(binary, ["--seed-user", `${EMAIL}:${PASSWORD}`]);
const api = (method, route, token, body) => backendApi(backend, method, route, token, body);
const world = desktopWorld("overview-bench");
let driver;
let session;

try {
  const person = await api("POST", "/auth/native/password", null, { email: EMAIL, password: PASSWORD });
  const token = person.accessToken;
  const project = await api("POST", "/projects", token, { name: "Acme Tea", description: "Loose-leaf tea", audience: "Tea lovers", voice: "Warm" });
  const destinations = Array.from({ length: 25 }, (_, i) => ({ id: `page-${i}`, name: `Acme Tea ${i}` }));
  const { attemptId } = await api("POST", "/__control/social/connections", null, { userId: person.user.id, id: "fb-1", provider: "facebook", projects: [project.id], destinations });
  const posts = [];
  for (let i = 0; i < 25; i++) {
    const post = await api("POST", `/projects/${project.id}/content`, token, {
      internalTitle: `Post ${i}`, contentType: "post", variants: { shared: { body: `Tea note ${i}`, media: [] } }, mutationId: crypto.randomUUID(),
    });
    posts.push(post.id);
  }
  const states = ["published", "scheduled", "queued", "failed", "action_required"];
  const hours = (n) => new Date(Date.now() + n * 3_600_000).toISOString();
  await api("POST", "/__control/publications", null, {
    projectId: project.id,
    items: Array.from({ length: 100 }, (_, i) => ({
      id: `pub-${i}`, contentId: posts[i % 25], title: `Post ${i % 25}`, dueAt: hours(i - 50), timeZone: "UTC",
      targets: [{ state: states[i % states.length], provider: "facebook", destinationName: `Acme Tea ${i % 25}`, ...(states[i % 5] === "action_required" ? { reason: "missed" } : {}) }],
    })),
  });

  driver = await startDriver({ ...process.env, ...world.env, HOME: world.root, PELLORA_API_BASE: backend.base });
  session = await Session.create(driver.base, binary);
  await signIn(session, EMAIL, PASSWORD);
  // The Pages' tokens go to this computer's keyring, as after connecting here.
  const handed = await invoke(session, "channels_call", {
    request: { method: "POST", path: `/social/attempts/${attemptId}/handoff`, body: {}, bearer: token, userId: person.user.id, needs: null },
  });
  assert.equal(handed.value?.stored?.destinations?.length, 25, JSON.stringify(handed));
  assert.equal(await until(session, `const b = [...document.querySelectorAll("#project-nav button")].find((e) => e.textContent.includes("Acme Tea")); if (!b) return null; b.click(); return true;`), true);

  const button = (name) => `[...document.querySelectorAll("#project-nav button")].find((e) => e.textContent.trim().endsWith(${JSON.stringify(name)}))`;
  const times = [];
  for (let round = 0; round <= rounds; round++) {
    assert.equal(await until(session, `const b = ${button("Content")}; if (!b) return null; b.click(); return true;`), true);
    await until(session, `return document.querySelector("[data-overview]") ? null : true;`);
    const answer = await session.executeAsync(
      `const started = performance.now();
       ${button("Overview")}.click();
       const loaded = () => document.querySelector('[data-overview-block="overview-needs"] [data-overview-count]') && document.querySelector('[data-overview-block="overview-coming"]');
       while (!loaded()) await new Promise((r) => requestAnimationFrame(r));
       return { ms: performance.now() - started, needs: document.querySelector('[data-overview-block="overview-needs"] [data-overview-count]').textContent };`,
    );
    assert.ok(answer.value, JSON.stringify(answer));
    // The first switch warms the caches; it isn't counted.
    if (round > 0) times.push(answer.value.ms);
    if (round === 0) console.log(`loaded Overview: “Needs you” ${answer.value.needs}`);
  }
  times.sort((a, b) => a - b);
  console.log(`Overview of 25 destinations, 25 posts, 100 publications, section switch to loaded: median ${times[Math.floor(times.length / 2)].toFixed(0)} ms, fastest ${times[0].toFixed(0)} ms, slowest ${times.at(-1).toFixed(0)} ms over ${times.length}`);
} finally {
  await endDesktopRun({ session, driver, world, backend, binary });
}
