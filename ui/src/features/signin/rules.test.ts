import { describe, expect, it } from "vitest";
import { checkEmail, checkPassword, secondsLeft } from "./rules";

describe("sign-in field checks", () => {
  const astral = "😀😀😀😀"; // four code points, eight UTF-16 units
  it.each([
    [astral, "create", "password_length"],
    [astral, "signin", null],
    ["x".repeat(600), "signin", "password_too_long"],
    ["x".repeat(128), "reset", null],
    ["x".repeat(129), "reset", "password_length"],
    ["", "signin", "password_empty"],
  ] as const)("password %#", (password, screen, problem) => {
    expect(checkPassword(password, screen)).toBe(problem);
  });

  it.each([
    ["  a@b.co ", null],
    ["a@b", "email"],
    ["a b@c.de", "email"],
    ["a@@c.de", "email"],
    [`${"a".repeat(310)}@example.de`, "email"],
  ])("email %j", (email, problem) => {
    expect(checkEmail(email)).toBe(problem);
  });

  it("counts a wait down in whole seconds", () => {
    expect([secondsLeft(10_000, 0), secondsLeft(10_000, 9_001), secondsLeft(10_000, 11_000), secondsLeft(null, 0)]).toEqual([10, 1, 0, 0]);
  });
});
