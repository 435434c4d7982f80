import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { i18n } from "@lingui/core";
import type { ProposalEntry, VisibilityState } from "../../../api/visibility";
import { diffLines } from "../../../lib/line-diff";
import { copyBranchName } from "./fix-actions";
import {
  acceptBlock,
  buildDecisions,
  changeConflict,
  changeScoreKind,
  foldedLines,
  listedChanges,
  readApplyAnswer,
  readRefusal,
  reviewFreeze,
  type Choice,
  type ReviewChange,
  type ReviewLine,
  type StateRead,
} from "./review-model";

beforeAll(() => i18n.loadAndActivate({ locale: "en", messages: {} }));

const change = (id: string, more: Partial<ReviewChange> = {}): ReviewChange => ({ id, file: `${id}.html`, state: "pending", sha256: `sha-${id}`, fits: true, ...more });
const proposal = (snapshotId: string, more: Partial<ProposalEntry> = {}): ProposalEntry => ({
  snapshotId,
  sessionId: "s1",
  proposedAt: "2026-03-02T09:00:00Z",
  siteFolder: "/home/ana/site",
  branch: null,
  head: null,
  git: false,
  state: "pending",
  pending: 2,
  digest: `d-${snapshotId}`,
  sameFolder: true,
  applied: [],
  changes: [change("a"), change("b")],
  ...more,
});
const ready = (...proposals: ProposalEntry[]): StateRead => ({
  status: "ready",
  state: { projectId: "p1", config: null, folder: null, folderError: null, pending: 0, proposals, declined: [], dismissed: [] } satisfies VisibilityState,
});

describe("a review that moved on", () => {
  const opened = proposal("01");
  it.each<[string, StateRead, string | null]>([
    ["the same digest", ready(proposal("01")), null],
    ["the store still loading", { status: "loading", state: null }, null],
    ["a read that failed keeps the review open", { status: "error", state: null }, null],
    ["a newer audit's proposal", ready(proposal("02"), proposal("01", { state: "superseded", digest: "d-x" })), "newer:02"],
    ["another window decided one of two", ready(proposal("01", { digest: "d-after", pending: 1 })), "moved:01"],
    ["every change decided elsewhere", ready(proposal("01", { digest: "d-after", pending: 0, state: "decided" })), "elsewhere"],
    ["the proposal gone from this computer", ready(), "elsewhere"],
  ])("%s", (_, read, expected) => {
    const freeze = reviewFreeze(opened, read);
    expect(freeze && (freeze.kind === "elsewhere" ? freeze.kind : `${freeze.kind}:${freeze.proposal.snapshotId}`)).toBe(expected);
  });

  it("lists the opened changes, fresh while open and as opened once frozen", () => {
    const current = proposal("01", { changes: [change("a", { fits: false }), change("b", { state: "accepted" })] });
    const withDecided = proposal("01", { changes: [change("a"), change("b"), change("c", { state: "declined" })] });
    expect(listedChanges(withDecided, current, false).map((c) => [c.id, c.fits, c.state])).toEqual([
      ["a", false, "pending"],
      ["b", true, "accepted"],
    ]);
    expect(listedChanges(withDecided, current, true).map((c) => [c.id, c.fits])).toEqual([
      ["a", true],
      ["b", true],
    ]);
  });
});

describe("why a change can't be accepted", () => {
  const conflicts = new Map([["r", "The file was edited."]]);
  it.each<[string, ReviewChange, boolean, boolean, boolean, string | null, string | null]>([
    ["a change that fits", change("a"), false, true, true, null, null],
    ["frozen comes first", change("r"), true, true, true, "The file was edited.", "frozen"],
    ["a refused apply's message", change("r", { fits: false, misfit: { reason: "x", message: "Misfit." } }), false, true, true, "The file was edited.", "conflict"],
    ["a misfit's message", change("m", { fits: false, misfit: { reason: "x", message: "Misfit." } }), false, true, true, "Misfit.", "conflict"],
    ["a misfit without words", change("m", { fits: false }), false, true, true, "fallback", "conflict"],
    ["outside the desktop app", change("a"), false, false, true, null, "browser"],
    ["another folder set since", change("a"), false, true, false, null, "folder"],
  ])("%s", (_, item, frozen, desktop, sameFolder, conflict, block) => {
    const found = changeConflict(item, conflicts, "fallback");
    expect(found).toBe(conflict);
    expect(acceptBlock(frozen, found, desktop, sameFolder)).toBe(block);
  });

  it("names the score of the first serving check, by its list of checks or its one check", () => {
    const checks = [
      { id: "seo.title", score: "seo" },
      { id: "aeo.llmstxt", score: "aeo" },
    ];
    expect(changeScoreKind(change("a", { checkIds: ["aeo.llmstxt", "seo.title"], checkId: "seo.title" }), checks)).toBe("aeo");
    expect(changeScoreKind(change("a", { checkId: "seo.title" }), checks)).toBe("seo");
    expect(changeScoreKind(change("a", { checkId: "seo.gone" }), checks)).toBeNull();
    expect(changeScoreKind(change("a", { checkId: "seo.title" }), undefined)).toBeNull();
  });
});

describe("folding a change's lines", () => {
  const show = (lines: ReviewLine[]) => lines.map((line) => (line.kind === "gap" ? `… ${line.count}` : `${{ same: " ", add: "+", del: "-" }[line.kind]}${line.text}`));
  const numbered = (count: number) => Array.from({ length: count }, (_, i) => `s${i}`);

  it.each<[string, string, string, string[]]>([
    ["a created file is all added lines", "", "<html>\n<title>Tea</title>\n", ["+<html>", "+<title>Tea</title>"]],
    ["a text without changes shows whole", numbered(8).join("\n"), numbered(8).join("\n"), numbered(8).map((line) => ` ${line}`)],
    ["a long unchanged run becomes one gap", [...numbered(9), "old"].join("\n"), [...numbered(9), "new"].join("\n"), ["… 7", " s7", " s8", "-old", "+new"]],
    ["three unchanged lines stay", ["x", ...numbered(3), "old"].join("\n"), ["x", ...numbered(3), "new"].join("\n"), [" x", " s0", " s1", " s2", "-old", "+new"]],
  ])("%s", (_, before, after, expected) => {
    expect(show(foldedLines(diffLines(before, after)))).toEqual(expected);
  });
});

describe("applying decisions", () => {
  const listed = [change("a"), change("b"), change("c")];

  it("sends only listed changes, each with the hash the person saw", () => {
    const choices = new Map<string, Choice>([
      ["a", "accept"],
      ["gone", "accept"],
      ["c", "decline"],
    ]);
    expect(buildDecisions(choices, listed)).toEqual([
      { changeId: "a", decision: "accept", sha256: "sha-a" },
      { changeId: "c", decision: "decline", sha256: "sha-c" },
    ]);
  });

  it("on a stale refusal marks two of three accepted changes and keeps the third and the declines", () => {
    const choices = new Map<string, Choice>([
      ["a", "accept"],
      ["b", "accept"],
      ["c", "accept"],
      ["d", "decline"],
    ]);
    const error = {
      code: "stale",
      message: "Some changes moved on.",
      details: {
        changes: [
          { id: "a", file: "a.html", reason: "edited", message: "a.html was edited." },
          { id: "b", file: "b.html", reason: "edited", message: "b.html was edited." },
          { id: "z", file: "z.html", reason: "edited", message: "not listed" },
        ],
      },
    };
    const refusal = readRefusal(error, [...listed, change("d")], choices, new Map(), "Some changes moved on.");
    expect(refusal.kind).toBe("stale");
    if (refusal.kind !== "stale") return;
    expect([...refusal.conflicts]).toEqual([
      ["a", "a.html was edited."],
      ["b", "b.html was edited."],
    ]);
    expect([...refusal.choices]).toEqual([
      ["c", "accept"],
      ["d", "decline"],
    ]);
  });

  it.each([
    ["changed", { code: "changed", message: "The proposal changed." }],
    ["other", { code: "io", message: "Disk full." }],
  ])("a %s refusal carries its message", (kind, error) => {
    expect(readRefusal(error, listed, new Map(), new Map(), error.message)).toEqual({ kind, message: error.message });
  });

  it("reads the apply answer's kind, accepted ids and branch", () => {
    expect(readApplyAnswer({ kind: "commit", accepted: ["a", 3, "b"], branch: "pellora/visibility-0302" })).toEqual({ kind: "commit", accepted: ["a", "b"], branch: "pellora/visibility-0302" });
    expect(readApplyAnswer({ kind: null, accepted: [], branch: "" })).toEqual({ kind: null, accepted: [], branch: null });
    expect(readApplyAnswer(null)).toEqual({ kind: null, accepted: [], branch: null });
  });
});

describe("copying a branch name", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each<[string, unknown, string]>([
    ["copied", { clipboard: { writeText: () => Promise.resolve() } }, "Branch name copied"],
    ["refused by the clipboard", { clipboard: { writeText: () => Promise.reject(new DOMException("Document is not focused.", "NotAllowedError")) } }, "Couldn’t copy the branch name. It is pellora/visibility-0302"],
    ["no clipboard at all", {}, "Couldn’t copy the branch name. It is pellora/visibility-0302"],
  ])("%s", async (_, navigatorValue, said) => {
    vi.stubGlobal("navigator", navigatorValue);
    const say = vi.fn();
    await copyBranchName("pellora/visibility-0302", say);
    expect(say).toHaveBeenCalledExactlyOnceWith(said);
  });
});
