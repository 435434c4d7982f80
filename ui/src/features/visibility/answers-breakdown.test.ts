import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "@lingui/core";
import {
  answerBadge,
  answerKind,
  assistantRows,
  cellErrorSentence,
  credentialLabel,
  flippedQuestions,
  limitedSentence,
  marksLabel,
  markTitle,
  namedByAllText,
  namedProducts,
  questionRows,
  reasonFix,
  reasonSentence,
  sourceAddress,
  untrackedSuggestions,
  type CheckCell,
  type SavedCheck,
} from "./answers-breakdown";

beforeAll(() => i18n.loadAndActivate({ locale: "en", messages: {} }));

const DAY = 86_400_000;
const T0 = Date.UTC(2026, 2, 2, 9);

type Cells = Record<string, Record<string, Partial<CheckCell> | "error" | "skipped" | boolean>>;

// A check from a table: per question, per assistant, true or false for an
// answer that named the product or not, or a cell state.
function saved(id: string, day: number, cells: Cells, more: Partial<SavedCheck["answers"]> & { questionSet?: string } = {}): SavedCheck {
  const { questionSet = "qs", ...answers } = more;
  const questions = Object.keys(cells).map((q) => ({ id: q, text: `Question ${q}?` }));
  const assistantIds = [...new Set(Object.values(cells).flatMap((row) => Object.keys(row)))];
  return {
    id,
    auditedAt: new Date(T0 + day * DAY).toISOString(),
    matchVersion: 1,
    siteUrl: "https://acme.com",
    summary: { questionSet, nameSet: "ns", assistantSet: "as", questions: questions.length, assistants: assistantIds.map((a) => ({ id: a, state: "asked", mentioned: 0, answered: 0 })) },
    answers: {
      questions,
      names: ["Acme"],
      competitors: [],
      suggested: [],
      nextSteps: [],
      assistants: assistantIds.map((a) => ({ id: a, state: "asked" })),
      cells: Object.entries(cells).flatMap(([questionId, row]) =>
        Object.entries(row).map(([assistantId, v]) => ({
          questionId,
          assistantId,
          ...(typeof v === "boolean" ? { state: "answered", mentioned: v } : typeof v === "string" ? { state: v } : { state: "answered", ...v }),
        })),
      ),
      ...answers,
    },
  };
}

describe("question rows", () => {
  it("groups questions, orders marks by assistant and keeps the check's order within a group", () => {
    const newest = saved("new", 7, {
      q1: { claude: true, chatgpt: true },
      q2: { claude: false, chatgpt: false },
      q3: { claude: "error", chatgpt: "skipped" },
      q4: { claude: "skipped" },
      q5: { claude: { mentioned: true, position: "first" }, chatgpt: false },
      q6: { claude: false, chatgpt: false },
    });
    const rows = questionRows(newest, undefined, undefined, []);
    expect(rows.map((r) => [r.id, r.group, r.mentionedBy, r.of])).toEqual([
      ["q2", "none", 0, 2],
      ["q6", "none", 0, 2],
      ["q5", "some", 1, 2],
      ["q1", "all", 2, 2],
      ["q3", "unanswered", 0, 0],
      ["q4", "waiting", 0, 0],
    ]);
    expect(rows.find((r) => r.id === "q3")!.marks).toEqual([
      { assistantId: "chatgpt", kind: "new" },
      { assistantId: "claude", kind: "err" },
    ]);
    expect(rows.find((r) => r.id === "q5")!.firstIn).toEqual(["claude"]);
  });

  it("adds a question of the settings that the check didn't ask, waiting with a mark per chosen assistant", () => {
    const newest = saved("new", 7, { q1: { claude: true } });
    const settings = { version: 3, questions: [{ id: "q1", text: "Question q1?" }, { id: "q9", text: "New one?" }], competitors: [], names: [] };
    const rows = questionRows(newest, undefined, settings, ["gemini", "chatgpt"]);
    expect(rows.at(-1)).toEqual({
      id: "q9",
      text: "New one?",
      group: "waiting",
      marks: [
        { assistantId: "chatgpt", kind: "new" },
        { assistantId: "gemini", kind: "new" },
      ],
      mentionedBy: 0,
      of: 0,
      before: null,
      nextStep: null,
      firstIn: [],
    });
  });

  it("compares with an earlier comparable check, and not with one of other questions", () => {
    const newest = saved("new", 7, { q1: { claude: true, chatgpt: true }, q2: { claude: true } }, { nextSteps: [{ questionId: "q1", short: "s", full: "f" }] });
    const earlier = saved("old", 0, { q1: { claude: false, chatgpt: false }, q2: { claude: true } });
    const rows = questionRows(newest, earlier, undefined, []);
    expect(rows.find((r) => r.id === "q1")).toMatchObject({ before: { mentioned: 0, of: 2, at: earlier.auditedAt, real: false, up: true }, nextStep: { short: "s", full: "f" } });
    expect(rows.find((r) => r.id === "q2")!.before).toBeNull();
    const other = saved("other", 0, { q1: { claude: false, chatgpt: false } }, { questionSet: "qs2" });
    expect(questionRows(newest, other, undefined, []).every((r) => r.before === null)).toBe(true);
    expect(flippedQuestions(newest, other)).toEqual([]);
  });
});

describe("flipped questions", () => {
  it("lists each assistant whose answer flipped, newly named first", () => {
    const newest = saved("new", 7, { q1: { claude: false, chatgpt: true }, q2: { claude: true, chatgpt: "error" } });
    const earlier = saved("old", 0, { q1: { claude: true, chatgpt: false }, q2: { claude: false, chatgpt: true } });
    expect(flippedQuestions(newest, earlier)).toEqual([
      { questionId: "q1", text: "Question q1?", assistantId: "chatgpt", now: true },
      { questionId: "q2", text: "Question q2?", assistantId: "claude", now: true },
      { questionId: "q1", text: "Question q1?", assistantId: "claude", now: false },
    ]);
    expect(flippedQuestions(newest, undefined)).toEqual([]);
  });
});

describe("named products", () => {
  const newest = saved(
    "new",
    7,
    { q1: { claude: { mentioned: true, others: ["bolt", "Zed"] }, chatgpt: { mentioned: false, others: ["BOLT"] } }, q2: { claude: { mentioned: true, others: [] } } },
    { competitors: ["Bolt", "Quill"], suggested: [{ name: "bolt", count: 2 }, { name: "Zed", count: 1 }, { name: "Able", count: 2 }] },
  );

  it("counts a competitor in any letter case, lists a suggestion once, and drops what nobody named", () => {
    expect(namedProducts(newest, "Acme")).toEqual([
      { name: "Acme", count: 2, kind: "self" },
      { name: "Able", count: 2, kind: "untracked" },
      { name: "Bolt", count: 2, kind: "tracked" },
      { name: "Zed", count: 1, kind: "untracked" },
    ]);
  });

  it("puts the product before others of the same count", () => {
    const check = saved("c", 0, { q1: { claude: { mentioned: true, others: ["Bolt"] } } }, { competitors: ["Bolt"] });
    expect(namedProducts(check, "Zeta").map((p) => p.name)).toEqual(["Zeta", "Bolt"]);
  });

  it("suggests the names not followed yet, most named first", () => {
    expect(untrackedSuggestions(newest, ["zed"])).toEqual([
      { name: "bolt", count: 2 },
      { name: "Able", count: 2 },
    ]);
  });
});

describe("assistant rows", () => {
  it("takes names, reasons and credentials from the full check of the newest summary", () => {
    const asked = (id: string, mentioned: number, answered: number, more = {}) => ({ id, state: "asked", mentioned, answered, mode: "web", ...more });
    const newest = saved("new", 7, { q1: { claude: true } });
    newest.summary.assistants = [asked("claude", 3, 4), { id: "chatgpt", state: "skipped", mentioned: 0, answered: 0 }, asked("gemini", 1, 2, { searched: false })];
    newest.answers.assistants = [{ id: "claude", name: "Claude", state: "asked", credential: "Anthropic key", asked: 5 }, { id: "chatgpt", state: "skipped", reason: "signed_out", credential: "ChatGPT sign-in" }];
    const older = saved("old", 0, { q1: { claude: true } });
    older.summary.assistants = [asked("claude", 1, 4)];
    const rows = assistantRows([newest, older], newest);
    expect(rows.map((r) => [r.id, r.name, r.mode, r.state, r.reason, r.credential, r.asked, r.before])).toEqual([
      ["chatgpt", "ChatGPT", "knowledge", "skipped", "signed_out", "ChatGPT sign-in", 0, undefined],
      ["claude", "Claude", "web", "asked", undefined, "Anthropic key", 5, { mentioned: 1, answered: 4, at: older.auditedAt }],
      ["gemini", "Gemini", "knowledge", "asked", undefined, "", 2, undefined],
    ]);
  });
});

describe("answer cards", () => {
  const asked = { id: "claude", state: "asked" };
  it.each<[string, typeof asked | undefined, Partial<CheckCell> | undefined, string, string]>([
    ["an assistant not asked", { id: "claude", state: "skipped" }, { state: "answered" }, "skip", "Not asked"],
    ["no cell", asked, undefined, "skip", "Not asked"],
    ["a skipped cell", asked, { state: "skipped" }, "skip", "Not asked"],
    ["an error", asked, { state: "error" }, "err", "No answer"],
    ["not named", asked, { state: "answered", mentioned: false }, "none", "Not mentioned"],
    ["named only in sources", asked, { state: "answered", mentioned: true, position: "none" }, "sources", "Links to your site"],
    ["named first", asked, { state: "answered", mentioned: true, position: "first" }, "first", "First"],
    ["third in a list", asked, { state: "answered", mentioned: true, position: "list", rank: 3, of: 7 }, "list", "In a list · 3rd of 7"],
    ["in a list of unknown length", asked, { state: "answered", mentioned: true, position: "list" }, "list", "In a list"],
    ["at the end", asked, { state: "answered", mentioned: true, position: "end", of: 4 }, "end", "At the end · last of 4"],
  ])("%s", (_name, assistant, cell, kind, badge) => {
    const full = cell && ({ questionId: "q", assistantId: "claude", ...cell } as CheckCell);
    const k = answerKind(assistant, full);
    expect(k).toBe(kind);
    expect(answerBadge(k, full)).toBe(badge);
  });

  it("words reasons, errors and limits", () => {
    expect(reasonSentence("signed_out", "ChatGPT sign-in", "Mon 2 Mar", "ChatGPT")).toBe("Your ChatGPT sign-in expired on Mon 2 Mar.");
    expect(reasonSentence("not_offered", "OpenRouter key", "Mon 2 Mar", "Perplexity")).toBe("The OpenRouter key doesn’t offer Perplexity’s model, so it wasn’t asked on Mon 2 Mar.");
    expect(reasonSentence("whatever", "", "Mon 2 Mar", "Grok")).toBe("Grok wasn’t asked on Mon 2 Mar.");
    expect(cellErrorSentence("empty_answer", "Claude", "Acme")).toBe(
      "Claude sent an empty answer. This question has no Claude answer in that check, so it doesn’t count toward the rate; the next check asks again.",
    );
    expect(cellErrorSentence("no_credit", "Claude", "Acme")).toMatch(/^The provider’s usage limit or credit ran out at this question\. /);
    expect(limitedSentence("Gemini", 1, "Mon 2 Mar")).toBe(
      "Gemini stopped answering after 1 question on Mon 2 Mar, so its answers aren’t counted in that check. Nothing to do; the next check asks again.",
    );
    expect(limitedSentence("Gemini", 4, "Mon 2 Mar")).toContain("after 4 questions on");
  });

  it.each([
    ["key_rejected", "fix"],
    ["no_provider", "fix"],
    ["not_offered", "fix"],
    ["signed_out", "sign_in"],
    ["limit_reached", undefined],
  ])("offers a fix for %s", (reason, fix) => expect(reasonFix(reason)).toBe(fix));

  it.each([
    ["OpenAI key", false, "OpenAI key"],
    ["ChatGPT sign-in", false, "ChatGPT sign-in"],
    ["openRouter key", true, "OpenRouter key"],
    ["a local server", true, "A local server"],
  ])("labels the credential %j", (label, start, text) => expect(credentialLabel(label, start)).toBe(text));

  it("names marks and rows", () => {
    expect(markTitle({ assistantId: "perplexity", kind: "err" })).toBe("Perplexity · no answer");
    expect(marksLabel([{ assistantId: "claude", kind: "new" }])).toBe("Not asked yet");
    expect(
      marksLabel([
        { assistantId: "chatgpt", kind: "yes" },
        { assistantId: "claude", kind: "no" },
      ]),
    ).toBe("ChatGPT: mentioned, Claude: not mentioned");
    expect([1, 2, 3, 5].map(namedByAllText)).toEqual(["Named by the one asked", "Named by both", "Named by all three", "Named by all 5"]);
    expect(sourceAddress("https://acme.com/pricing/")).toBe("acme.com/pricing");
  });
});
