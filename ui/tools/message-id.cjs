// Message ids of the translation catalogs: the first six characters of the
// URL-safe Base64 SHA-256 of the English text, U+001F and the context.
// Lingui generates the standard Base64 form; `urlSafeId` maps one to the other.
const { createHash } = require("node:crypto");

function messageId(message, context) {
  return createHash("sha256")
    .update(message + "\u001f" + (context || ""), "utf8")
    .digest("base64url")
    .slice(0, 6);
}

function urlSafeId(id) {
  return id.replace(/\+/g, "-").replace(/\//g, "_");
}

module.exports = { messageId, urlSafeId };
