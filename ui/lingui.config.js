import { formatter } from "@lingui/format-po";

/** @type {import('@lingui/conf').LinguiConfig} */
export default {
  locales: ["en", "vi"],
  sourceLocale: "en",
  catalogs: [{ path: "<rootDir>/src/i18n/locales/{locale}", include: ["<rootDir>/src"], exclude: ["**/*.test.*", "**/gallery/**"] }],
  format: formatter({ origins: false, lineNumbers: false }),
  orderBy: "message",
};
