// Field checks of the sign-in forms; the screens map each result to a text.
export type Screen = "signin" | "create" | "check" | "created" | "recover" | "reset" | "reset-success" | "invalid";
export type FieldName = "email" | "password" | "confirmation";
export type FieldProblem = "email" | "password_empty" | "password_length" | "password_too_long" | "mismatch";

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function checkEmail(typed: string): FieldProblem | null {
  const email = typed.trim();
  return email.length <= 320 && EMAIL.test(email) ? null : "email";
}

export function checkPassword(password: string, screen: Screen): FieldProblem | null {
  if (password === "") return "password_empty";
  if (screen === "create" || screen === "reset") {
    const points = [...password].length;
    return points >= 8 && points <= 128 ? null : "password_length";
  }
  return password.length > 512 ? "password_too_long" : null;
}

export const checkConfirmation = (password: string, confirmation: string): FieldProblem | null =>
  confirmation !== "" && confirmation === password ? null : "mismatch";

export const FIELDS_OF: Partial<Record<Screen, FieldName[]>> = {
  signin: ["email", "password"],
  create: ["email", "password", "confirmation"],
  recover: ["email"],
  reset: ["password", "confirmation"],
};

export function checkField(field: FieldName, values: Record<FieldName, string>, screen: Screen): FieldProblem | null {
  if (field === "email") return checkEmail(values.email);
  if (field === "password") return checkPassword(values.password, screen);
  return checkConfirmation(values.password, values.confirmation);
}

// Whole seconds left until `end`, never below 0.
export const secondsLeft = (end: number | null, now: number) => (end === null ? 0 : Math.max(0, Math.ceil((end - now) / 1000)));
