// Files of a session's views are served under its view base; each segment of
// the relative path is URI-encoded on its own so that "/" keeps separating.
export function encodeViewPath(path: string): string {
  return path.split("/").map(encodeURIComponent).join("/");
}
