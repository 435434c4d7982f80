// A project's visibility history as a busy project has it after half a year:
// weekly site audits and AI answers checks saved on the development backend,
// and one audit's proposal of site changes waiting on this computer.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { sha256 } from "../../../tests/desktop/support/visibility_world.mjs";

const DAY = 86_400_000;
const WEEK = 7 * DAY;

export const CHECK_IDS = [
  "seo.https", "seo.status", "seo.title", "seo.title.length", "seo.title.unique", "seo.description", "seo.h1", "seo.canonical",
  "seo.robots", "seo.sitemap", "seo.indexable", "seo.lang", "seo.viewport", "seo.og", "seo.img.alt",
  "aeo.crawlers", "aeo.llmstxt", "aeo.jsonld", "aeo.schema", "aeo.questions", "aeo.text", "aeo.headings", "aeo.about",
];
export const ASSISTANTS = ["chatgpt", "claude", "gemini", "grok", "perplexity", "deepseek"];
const ASSISTANT_NAMES = { chatgpt: "ChatGPT", claude: "Claude", gemini: "Gemini", grok: "Grok", perplexity: "Perplexity", deepseek: "DeepSeek" };

const sentence = "Loose-leaf tea keeps its flavour longer when it is stored away from light and air. ";

// Saves one snapshot as the agents save them; answers the stored record.
async function saveSnapshot(api, token, projectId, body) {
  const saved = await api("POST", `/projects/${projectId}/visibility/snapshots`, token, { ...body, mutationId: crypto.randomUUID() });
  assert.ok(saved?.id, `the ${body.kind} wasn’t saved: ${JSON.stringify(saved)}`);
  return saved;
}

// Week `week` of `weeks` (0 the oldest): more checks pass as the weeks go
// by, and about half of them still fail in the newest.
function siteAudit(week, weeks, site) {
  const passing = 6 + Math.floor((week * (CHECK_IDS.length - 6)) / (2 * weeks));
  const checks = CHECK_IDS.map((id, i) => ({ id, score: id.split(".")[0], result: i < passing ? "pass" : "fail", points: 2 + (i % 5), detail: `${id} on ${site}` }));
  const failing = checks.filter((c) => c.result === "fail");
  const impact = ["high", "medium", "low"];
  const findings = [
    ...failing.map((c, i) => ({
      key: `f-${c.id}`, kind: "check", checkId: c.id, title: `Fix ${c.id}`, why: sentence, change: `Change for ${c.id}`, impact: impact[i % 3],
      detail: { url: `https://${site}/`, seen: "<title></title>\n" },
    })),
    { key: "f-directories", kind: "offsite", checkId: null, title: "List the shop in tea directories", why: sentence, change: "Ask two directories", impact: "high", detail: { url: `https://${site}/`, seen: "" } },
    { key: "f-reviews", kind: "offsite", checkId: null, title: "Ask buyers for reviews", why: sentence, change: "Send a note after each order", impact: "medium", detail: { url: `https://${site}/`, seen: "" } },
    { key: "f-tone", kind: "opinion", checkId: null, title: "The about page reads stiffly", why: sentence, change: "Rewrite the first paragraph", impact: "low", detail: { url: `https://${site}/about`, seen: "" } },
  ];
  const score = (kind) => {
    const of = checks.filter((c) => c.score === kind);
    const all = of.reduce((sum, c) => sum + c.points, 0);
    return Math.round((100 * of.filter((c) => c.result === "pass").reduce((sum, c) => sum + c.points, 0)) / all);
  };
  return {
    kind: "site_audit", siteUrl: `https://${site}`, checklistVersion: 1, seoScore: score("seo"), aeoScore: score("aeo"),
    pages: [`https://${site}/`, `https://${site}/about`, `https://${site}/pricing`], checks, findings,
  };
}

function answersCheck(week, questions, names, competitors, site, at) {
  const cells = [];
  for (const [q, question] of questions.entries())
    for (const [a, assistant] of ASSISTANTS.entries()) {
      const mentioned = (q + a + week) % 3 === 0;
      cells.push({
        questionId: question.id, assistantId: assistant, state: "answered", mentioned, position: mentioned ? "first" : "none",
        others: competitors.slice((q + a) % 5, ((q + a) % 5) + 3), sources: [`https://${site}/`],
        answer: `${mentioned ? `${names[0]} is a favourite [1]. ` : ""}${competitors[(q + a) % competitors.length]} is often named. ${sentence.repeat(8)}`,
        askedAt: new Date(at).toISOString(),
      });
    }
  return {
    kind: "ai_answers", auditedAt: new Date(at).toISOString(), siteUrl: `https://${site}`, matchVersion: 1,
    answered: cells.length, mentioned: cells.filter((c) => c.mentioned).length,
    answers: {
      questions, names, competitors, site,
      assistants: ASSISTANTS.map((id) => ({ id, name: ASSISTANT_NAMES[id], state: "asked", credential: `${ASSISTANT_NAMES[id]} key`, mode: "web", searched: true, auth: "key" })),
      cells, nextSteps: [], suggested: [],
    },
  };
}

// `weeks` site audits and AI answers checks of `questionCount` questions to
// the six assistants, one a week up to now; the answers settings hold the
// same questions. Answers the newest audit as saved.
export async function seedHistory(api, token, projectId, { weeks, questionCount, site, product }) {
  const questions = Array.from({ length: questionCount }, (_, i) => ({ id: `q${String(i).padStart(8, "0")}`, text: `Which tea shop is best for question ${i + 1}?` }));
  const names = [product];
  const competitors = ["Leaf Co", "Brew House", "Kettle & Co", "Steep Shop", "Cup Works", "Tea Forge", "Pot Lane"];
  await api("POST", "/__control/visibility", null, { projectId, settings: { questions, names, competitors } });
  let newest = null;
  for (let week = 0; week < weeks; week++) {
    const at = Date.now() - (weeks - 1 - week) * WEEK - 60_000;
    const audit = await saveSnapshot(api, token, projectId, { ...siteAudit(week, weeks, site), auditedAt: new Date(at).toISOString() });
    await saveSnapshot(api, token, projectId, answersCheck(week, questions, names, competitors, site, at + 1000));
    newest = audit;
  }
  return newest;
}

// A proposal of `count` changes from the audit `snapshotId`, stored as
// `visibility_propose` stores an agent's: each rewrites one page of the site
// folder. The folder gets its pages here.
export function storeProposal({ visibilityDir, site, projectId, snapshotId, count, checkIds }) {
  const folder = path.join(visibilityDir, "proposals", snapshotId);
  fs.mkdirSync(path.join(folder, "files"), { recursive: true });
  fs.mkdirSync(path.join(site, "pages"), { recursive: true });
  const changes = Array.from({ length: count }, (_, i) => {
    const file = `pages/page-${String(i).padStart(2, "0")}.html`;
    const before = `<html><head><title></title></head><body>${sentence.repeat(20)}</body></html>\n`;
    const after = before.replace("<title></title>", `<title>Acme Tea · page ${i}</title>`);
    fs.writeFileSync(path.join(site, file), before);
    const id = `c${i}`;
    fs.writeFileSync(path.join(folder, "files", id), after);
    return {
      id, checkId: checkIds[i % checkIds.length], title: `Give ${file} a title`, op: "modify", file,
      baseSha256: sha256(before), sha256: sha256(after), points: 3, state: "pending",
    };
  });
  fs.writeFileSync(path.join(folder, "proposal.json"), JSON.stringify({
    v: 1, projectId, snapshotId, sessionId: "bench-session", agentId: "bench-agent", proposedAt: Date.now(),
    siteFolder: site, git: false, branch: null, head: null, changes,
  }));
}
