// What the visibility desktop tests share: audit snapshot ids and the
// SHA-256 texts proposals carry.
import { createHash, randomBytes } from "node:crypto";

export const sha256 = (text) => createHash("sha256").update(text).digest("hex");

// A version-7 UUID whose time is `ms`, as an audit's snapshot id.
export function snapshotId(ms = Date.now()) {
  const time = ms.toString(16).padStart(12, "0");
  const rest = randomBytes(10).toString("hex");
  const variant = (8 | (parseInt(rest[3], 16) & 3)).toString(16);
  return `${time.slice(0, 8)}-${time.slice(8)}-7${rest.slice(0, 3)}-${variant}${rest.slice(4, 7)}-${rest.slice(7, 19)}`;
}
