import { describe, expect, it } from "vitest";
import { isSignInHost } from "./sign-in-hosts";

describe("sign-in hosts", () => {
  it.each([
    ["facebook", "https://www.facebook.com/v19.0/dialog/oauth?x=1", true],
    ["facebook", "https://connect.pellora.app/start", true],
    ["youtube", "https://accounts.google.com/o/oauth2/v2/auth", true],
    ["youtube", "https://accounts.google.com.evil.example/", false],
    ["tiktok", "https://www.facebook.com/", false],
    ["mastodon", "https://mastodon.social/", false],
    ["x", "not a url", false],
  ])("%s %s", (provider, url, expected) => expect(isSignInHost(provider, url)).toBe(expected));
});
