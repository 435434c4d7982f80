import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../i18n/i18n";
import { currentSelection, effortLevels, parseModelId, readPins, shortList, sliderStart, togglePin, type AgentChoice } from "./models";
import { completionQuery, readDraftSkill, skillMatches, type ProjectSkill } from "./skills";

beforeAll(() => i18n.activate("en"));

const choice = (ids: string[], extra: Partial<AgentChoice> = {}): AgentChoice => ({
  id: "c1",
  label: "Prov",
  provider: "p",
  auth: "key",
  unofficial: false,
  defaultModel: null,
  models: ids.map((id) => ({ id, name: id })),
  ...extra,
});

describe("model short list", () => {
  it.each([
    ["the undated id wins over its dated twin", ["claude-sonnet-4-20250514", "claude-sonnet-4"], ["claude-sonnet-4"]],
    ["4.5 is kept over 4", ["claude-sonnet-4", "claude-sonnet-4-5"], ["claude-sonnet-4-5"]],
    ["a series two first versions behind the family's top is dropped, one behind kept", ["gpt-3-turbo", "gpt-4o", "gpt-5"], ["gpt-4o", "gpt-5"]],
    ["a :free id is the same series, and the untagged one wins", ["vendor/llama-3.1-8b:free", "vendor/llama-3.1-8b"], ["vendor/llama-3.1-8b"]],
    ["an alias gives way to a plain model of its family", ["~vendor/model-latest", "vendor/model-2"], ["vendor/model-2"]],
    ["a later date wins among dated ids", ["gemini-2.5-pro-0506", "gemini-2.5-pro-0605"], ["gemini-2.5-pro-0605"]],
    ["non-chat models are left out", ["text-embedding-3"], []],
  ])("%s", (_name, ids, kept) => {
    const held = choice(ids);
    if (ids[0] === "text-embedding-3") held.models[0]!.chat = false;
    expect(shortList(held, {}, null)).toEqual(kept);
  });

  it("parses sizes, dates and tags", () => {
    expect(parseModelId("Meta/Llama-3.1-70B-Instruct:beta")).toMatchObject({ family: "meta/llama", versions: [3, 1], tagged: true });
    expect(parseModelId("gpt-4o-2024-08-06")).toMatchObject({ family: "/gpt", series: "/gpt o", versions: [4], date: "2024" });
  });

  it("adds pins, the default and the current model; unpinning the last pin drops the choice's key", () => {
    const held = choice(["m-1", "m-2", "m-3"], { defaultModel: "m-1" });
    expect(shortList(held, { c1: ["m-2"] }, null)).toEqual(["m-1", "m-2", "m-3"]);
    expect(togglePin({ c1: ["m-2"], c2: ["x"] }, "c1", "m-2")).toEqual({ c2: ["x"] });
    expect(togglePin({}, "c1", "m-2")).toEqual({ c1: ["m-2"] });
    expect(readPins({ c1: ["a"], c2: 3 })).toEqual({});
    expect(readPins([])).toEqual({});
  });
});

describe("selection and effort", () => {
  const choices = [
    choice(["a", "b"], { id: "c1", defaultModel: "b" }),
    { ...choice(["x"], { id: "c2" }), models: [{ id: "x", name: "X", thinkingLevels: ["off", "minimal", "low", "high"] }] },
  ];
  it.each([
    [{ choiceId: "c2", model: "x", effort: "high" }, "c2", "x", "high"],
    [{ choiceId: "c1", model: "gone" }, "c1", "gone", "off"],
    [{ choiceId: "nope", model: "x", effort: "high" }, "c1", "b", "off"],
    [null, "c1", "b", "off"],
  ])("%j selects %s %s %s", (ref, choiceId, model, effort) => {
    const selection = currentSelection(choices, ref);
    expect([selection?.choice.id, selection?.model.id, selection?.effort]).toEqual([choiceId, model, effort]);
  });

  it.each([
    [["minimal", "low"], []],
    [["off", "minimal", "low", "high"], ["off", "low", "high"]],
    [undefined, []],
  ])("levels %j give %j", (levels, shown) => expect(effortLevels({ id: "m", name: "m", thinkingLevels: levels })).toEqual(shown));

  it("starts the slider at the current effort, else off, else the first level", () => {
    expect(sliderStart(["low", "high"], "high")).toBe("high");
    expect(sliderStart(["off", "low"], "max")).toBe("off");
    expect(sliderStart(["low", "high"], "off")).toBe("low");
  });
});

describe("skill completion", () => {
  const skills: ProjectSkill[] = [
    { name: "rebrand", origin: "builtin" },
    { name: "brand-voice", origin: "personal" },
    { name: "brand-kit", origin: "project" },
    { name: "quiet", origin: "project", off: true },
    { name: "secret", origin: "project", hidden: true },
  ];
  it.each([
    ["brand", ["brand-kit", "brand-voice", "rebrand"]],
    ["", ["brand-kit", "brand-voice", "rebrand"]],
    ["qu", []],
  ])("query %j lists %j", (query, names) => expect(skillMatches(skills, query).map((s) => s.name)).toEqual(names));

  it.each([
    ["/Brand", "brand"],
    ["/", ""],
    ["/brand ", null],
    ["hi /x", null],
  ])("draft %j has the query %j", (draft, query) => expect(completionQuery(draft)).toBe(query));

  it.each([
    ["/brand-kit ", { kind: "skill", args: "", spaceTyped: true }],
    ["/brand-kit make one", { kind: "skill", args: "make one", spaceTyped: false }],
    ["/quiet now", { kind: "unknown", name: "quiet", off: true }],
    ["/nothing", { kind: "unknown", name: "nothing", off: false }],
    ["/Bad", null],
    ["plain", null],
  ])("draft %j reads %j", (draft, shape) => {
    const read = readDraftSkill(draft, skills);
    if (shape === null) expect(read).toBeNull();
    else expect(read).toMatchObject(shape);
  });
});
