// The words of the site audit shared by the page and its sheets: the titles
// of the fixed checks and how days read.
import { t } from "@lingui/core/macro";
import { MONTH_DAY, relativeTime, shortDate, WEEKDAY_MONTH_DAY_TIME, type TimeValue } from "../../../i18n/formats";
import type { AuditCheck } from "../stores";

export function checkTitle(id: string): string | undefined {
  switch (id) {
    case "seo.https":
      return t({ id: "visibility.check.seo.https", message: "The site uses HTTPS" });
    case "seo.status":
      return t({ id: "visibility.check.seo.status", message: "Pages answer without errors" });
    case "seo.title":
      return t({ id: "visibility.check.seo.title", message: "Every page has a title" });
    case "seo.title.length":
      return t({ id: "visibility.check.seo.title.length", message: "Titles fit in search results" });
    case "seo.title.unique":
      return t({ id: "visibility.check.seo.title.unique", message: "Titles are unique" });
    case "seo.description":
      return t({ id: "visibility.check.seo.description", message: "Every page has a search description" });
    case "seo.h1":
      return t({ id: "visibility.check.seo.h1", message: "Every page has a main heading" });
    case "seo.canonical":
      return t({ id: "visibility.check.seo.canonical", message: "Pages name their main address" });
    case "seo.robots":
      return t({ id: "visibility.check.seo.robots", message: "Search engines may read the site" });
    case "seo.sitemap":
      return t({ id: "visibility.check.seo.sitemap", message: "The site lists its pages in a sitemap" });
    case "seo.indexable":
      return t({ id: "visibility.check.seo.indexable", message: "Pages can appear in search results" });
    case "seo.lang":
      return t({ id: "visibility.check.seo.lang", message: "Pages say which language they’re in" });
    case "seo.viewport":
      return t({ id: "visibility.check.seo.viewport", message: "Pages fit a phone screen" });
    case "seo.og":
      return t({ id: "visibility.check.seo.og", message: "The home page has a share preview" });
    case "seo.img.alt":
      return t({ id: "visibility.check.seo.img.alt", message: "Images are described in words" });
    case "aeo.crawlers":
      return t({ id: "visibility.check.aeo.crawlers", message: "AI assistants may read the site" });
    case "aeo.llmstxt":
      return t({ id: "visibility.check.aeo.llmstxt", message: "The site has a summary for AI (llms.txt)" });
    case "aeo.jsonld":
      return t({ id: "visibility.check.aeo.jsonld", message: "Facts about the site can be read by machines" });
    case "aeo.schema":
      return t({ id: "visibility.check.aeo.schema", message: "The product is described for machines" });
    case "aeo.questions":
      return t({ id: "visibility.check.aeo.questions", message: "Common questions are answered on the site" });
    case "aeo.text":
      return t({ id: "visibility.check.aeo.text", message: "Main pages can be read without JavaScript" });
    case "aeo.headings":
      return t({ id: "visibility.check.aeo.headings", message: "Pages have clear headings" });
    case "aeo.about":
      return t({ id: "visibility.check.aeo.about", message: "An About or Pricing page is linked" });
    default:
      return undefined;
  }
}

// A check without a title of its own reads as its detail, else its id.
export const checkName = (check: Pick<AuditCheck, "id" | "detail">) => checkTitle(check.id) ?? (check.detail || check.id);

export const dayText = (time: TimeValue) => shortDate(time, MONTH_DAY);

// When a weekly slot runs, as a calendar time.
export const slotTime = (time: TimeValue, now: TimeValue = Date.now()) => shortDate(time, WEEKDAY_MONTH_DAY_TIME, now);

// The next weekly slot as the audit and answers cards show it: when it is,
// then how far away. The when is a calendar time, so that a slot within the
// week doesn't say its distance twice.
export const nextSlotText = (next: TimeValue, now: TimeValue = Date.now()) => `${slotTime(next, now)} · ${relativeTime(next, now)}`;
