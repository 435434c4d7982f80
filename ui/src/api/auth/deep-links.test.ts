import { describe, expect, it } from "vitest";
import { currentLink, handleLinks, parseDeepLink, parseLoopbackAddress } from "./deep-links";

const token = "A".repeat(30) + "_-";

describe("reading links", () => {
  it.each([
    [`pellora://auth/reset-password?token=${token}`, { kind: "reset-password", token }],
    [`pellora://auth/reset-password?token=${token.slice(1)}`, { kind: "invalid" }],
    [`pellora://auth/reset-password?token=${"A".repeat(31)}+`, { kind: "invalid" }],
    [`pellora://auth/reset-password?token=${token}&x=1`, { kind: "invalid" }],
    [`pellora://auth/reset-password?token=${token}#f`, { kind: "invalid" }],
    ["pellora://auth/callback?state=s&code=c", { kind: "callback", state: "s", code: "c" }],
    ["pellora://auth/callback?state=s&error=access_denied", { kind: "callback", state: "s", error: "access_denied" }],
    ["pellora://auth/callback?state=s&code=c&error=e", null],
    ["pellora://auth/callback?state=s&code=c&x=1", null],
    [`pellora://auth/callback?state=${"s".repeat(513)}&code=c`, null],
    ["pellora://auth/callback?state=s&code=", null],
    ["pellora://auth/callback/?state=s&code=c", null],
    ["pellora://auth:80/callback?state=s&code=c", null],
    ["pellora://AUTH/callback?state=s&code=c", null],
    ["pellora://other/callback?state=s&code=c", null],
    ["pellora://auth/callback?state=s&code=c#x", null],
    ["https://auth/callback?state=s&code=c", null],
  ])("%s", (text, link) => {
    expect(parseDeepLink(text)).toEqual(link);
  });

  it.each([
    ["http://127.0.0.1:4000/callback?state=s&code=c", { kind: "callback", state: "s", code: "c" }],
    ["http://127.0.0.1:4001/callback?state=s&code=c", null],
    ["http://localhost:4000/callback?state=s&code=c", null],
    ["http://127.0.0.1:4000/other?state=s&code=c", null],
    ["http://127.0.0.1:4000/callback?state=s&code=c#f", null],
  ])("loopback %s", (text, link) => {
    expect(parseLoopbackAddress(text, 4000)).toEqual(link);
  });
});

describe("handling links", () => {
  it("acts on a reset link once per burst, and again after it was cleared", async () => {
    const seen: unknown[] = [];
    const stop = currentLink.subscribe((link) => seen.push(link));
    const link = `pellora://auth/reset-password?token=${token}`;
    await handleLinks([link, link]);
    await handleLinks([link]);
    expect(seen).toEqual([{ kind: "reset-password", token }]);
    currentLink.clear();
    await handleLinks([link]);
    expect(seen).toEqual([{ kind: "reset-password", token }, null, { kind: "reset-password", token }]);
    stop();
    currentLink.clear();
  });
});
