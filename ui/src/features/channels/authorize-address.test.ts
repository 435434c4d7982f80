import { describe, expect, it } from "vitest";
import { openableSignInAddress } from "./authorize-address";

describe("sign-in address to open", () => {
  it.each([
    ["https://www.tiktok.com/v2/auth/authorize/?client_key=k", true],
    ["https://connect.pellora.app/start?attempt=a1", true],
    ["https://accounts.google.com/o/oauth2/v2/auth", true],
    ["http://www.tiktok.com/v2/auth/authorize/", false],
    ["https://www.tiktok.com.evil.test/v2/auth/", false],
    ["https://x@evil.test/", false],
    ["https://evil.test/?www.tiktok.com", false],
    ["https://evil.test/#https://www.tiktok.com", false],
    ["javascript:alert(1)//www.tiktok.com", false],
    ["www.tiktok.com/v2/auth", false],
    ["", false],
  ])("%s", (address, opened) => expect(openableSignInAddress(address) !== null).toBe(opened));
});
