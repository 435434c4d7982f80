import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../i18n/i18n";
import { accountLine, accessText, channelFailureText, credentialStoreNoticeText, formatCondition, formatSuffix, scopeLabels, tiktokPrivateNote } from "./channel-texts";

beforeAll(() => i18n.activate("en"));

describe("failure texts", () => {
  it.each([
    ["a broker's denial", "facebook", "authorization_denied", true, { text: "Facebook did not grant access. Nothing was connected. You can try again and approve our connection partner’s app with the Page permissions." }],
    ["a broker's own failure before the common one", "facebook", "provider_unavailable", true, { text: "Our connection partner is not answering. Nothing was connected and your posts are kept. Try again in a few minutes." }],
    ["the common denial without the broker", "facebook", "authorization_denied", false, { text: "Access wasn’t granted. Nothing was connected." }],
    ["a broker-only code on an own connection", "facebook", "expired", false, { text: "Something went wrong with this account.", title: "expired" }],
    ["the platform's text before the common one", "youtube", "missing_scopes", false, { text: "Both YouTube permissions are needed: managing your videos and viewing your account. Connect again and keep both checked." }],
    ["the common text on another platform", "tiktok", "missing_scopes", false, { text: "Some permissions weren’t granted. Connect again and keep every permission checked." }],
    ["a Facebook Page role", "facebook", "missing_page_task", false, { text: "Your role on this Page can’t post. A Page admin can give you a role that can." }],
    ["the short platform name", "facebook", "provider_rate_limited", false, { text: "Facebook asked Pellora to slow down. It checks again by itself." }],
    ["the name used twice", "threads", "provider_revocation_unconfirmed", false, { text: "Pellora couldn’t confirm it signed out of Threads. Remove Pellora in Threads’s app settings, then confirm it in Manage." }],
    ["an unknown code", "x", "quota_bumped", false, { text: "Something went wrong with this account.", title: "quota_bumped" }],
  ])("%s", (_, provider, code, broker, expected) => expect(channelFailureText(provider, code, broker)).toEqual(expected));
});

describe("access texts", () => {
  it.each([
    ["observed", { text: "Can post" }],
    ["missing_page_task", { text: "Your role on this Page can’t post. A Page admin can give you a role that can." }],
    ["destination_unavailable", { text: "No longer available on the platform" }],
    ["brand_new_code", { text: "Access unknown", title: "brand_new_code" }],
  ])("%s", (code, expected) => expect(accessText(code)).toEqual(expected));
});

describe("permission scopes in plain words", () => {
  it.each([
    [["video.upload", "video.publish"], "upload videos, publish videos"],
    [["https://www.googleapis.com/auth/youtube.upload", "video.upload", "https://www.googleapis.com/auth/youtube.readonly"], "upload videos, see your YouTube channel"],
    [["pages_manage_posts", "ads_management", "something_else"], "post to your Pages, other permissions"],
    [[], ""],
  ])("%j", (scopes, text) => expect(scopeLabels(scopes)).toBe(text));
});

describe("notes", () => {
  it("TikTok posts stay private until the application is audited", () => {
    expect(tiktokPrivateNote({ provider: "tiktok" })).toBe("Posts stay private (“Only me”) until TikTok approves Pellora.");
    expect(tiktokPrivateNote({ provider: "tiktok", audit: "audited" })).toBeUndefined();
    expect(tiktokPrivateNote({ provider: "youtube" })).toBeUndefined();
  });

  it("the credential store notice names the keyring", () => {
    expect(credentialStoreNoticeText()).toBe("The system keyring is locked or Pellora was denied access. Unlock it or allow access, then retry. Your channels on Pellora are unchanged.");
  });
});

describe("account line", () => {
  it.each([
    [{ provider: "facebook", name: "Ann Lee" }, { kind: "page" }, "Page · via Ann Lee"],
    [{ provider: "facebook", name: "Ann Lee", broker: true }, { kind: "page" }, "Page · via Ann Lee · through our connection partner"],
    [{ provider: "facebook" }, undefined, "No Page chosen"],
    [{ provider: "tiktok" }, undefined, "No account chosen"],
    [{ provider: "tiktok" }, { kind: "profile" }, undefined],
  ])("%j %j", (connection, destination, line) => expect(accountLine(connection, destination)).toBe(line));
});

describe("what a platform takes", () => {
  it.each([
    ["TikTok's own videos", "tiktok", { support: "yes", condition: "video" }, "TikTok video", undefined],
    ["a format that goes as a TikTok video", "tiktok", { support: "as", condition: "as_tiktok_video" }, "Goes as a TikTok video", "as TikTok video"],
    ["YouTube's refusal of posts", "youtube", { support: "no", condition: "videos_only" }, "Takes videos only", undefined],
    ["a Threads video goes as a video post", "threads", { support: "as", condition: "as_video_post" }, "Goes as a video post", "as video post"],
    ["a Page's post", "facebook", { support: "yes", condition: "text_link_or_photo" }, "Text, a link or one photo", undefined],
    ["a condition this app doesn't know, by the entry's note", "x", { support: "yes", condition: "thread_of_four", note: "Up to four posts in a thread" }, "Up to four posts in a thread", undefined],
    ["an unknown condition without a note", "x", { support: "as", condition: "as_reel" }, "", undefined],
  ])("%s", (_, provider, entry, condition, suffix) => {
    expect(formatCondition(provider, entry)).toBe(condition);
    expect(formatSuffix(entry)).toBe(suffix);
  });
});
