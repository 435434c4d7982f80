import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "@lingui/core";
import { mendLabel, unaskableNote } from "./unaskable";

beforeAll(() => i18n.loadAndActivate({ locale: "en", messages: {} }));

describe("an assistant the picker can't ask", () => {
  it.each([
    ["without a credential", { credential: "", reason: undefined }, false, "No key or sign-in on this computer"],
    ["with its key rejected", { credential: "OpenAI key", reason: "key_rejected" }, false, "OpenAI key rejected"],
    ["signed out", { credential: "ChatGPT sign-in", reason: "signed_out" }, false, "Sign-in expired"],
    ["out of credit", { credential: "Anthropic key", reason: "no_credit" }, false, "Out of credit"],
    ["chosen, with its key rejected", { credential: "OpenAI key", reason: "key_rejected" }, true, "OpenAI key rejected · stays chosen; asked again once fixed"],
  ])("%s", (_, choice, chosen, text) => {
    expect(unaskableNote(choice, chosen)).toBe(text);
  });

  it("is mended by signing in when it signs in, else by fixing its key", () => {
    expect(mendLabel({ auth: "signin" })).toBe("Sign in");
    expect(mendLabel({ auth: "key" })).toBe("Fix");
  });
});
