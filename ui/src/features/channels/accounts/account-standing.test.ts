import { beforeAll, describe, expect, it } from "vitest";
import { i18n } from "../../../i18n/i18n";
import type { ListedConnection, ListedDestination } from "../section/channel-list";
import { accountFooter, accountStanding, canRemove } from "./account-standing";
import { projectsUsing } from "./AccountProjects";
import { linkSwitchable } from "./project-link";

beforeAll(() => i18n.activate("en"));

const conn = (over: Partial<ListedConnection> = {}): ListedConnection => ({ id: "c1", provider: "facebook", state: "connected", revocation: "none", ...over });
const page = (over: Partial<ListedDestination> = {}): ListedDestination => ({ id: "d1", connectionId: "c1", provider: "facebook", kind: "page", permission: "observed", ...over });

describe("an account's standing", () => {
  it.each([
    ["removed", conn({ removedAt: "2026-01-01T00:00:00Z", revocation: "failed" }), "This account was removed from Pellora. Connect it again to use it.", null],
    ["removal failed on the platform", conn({ state: "disconnected", revocation: "failed" }), "Remove Pellora in Facebook’s app settings, then confirm here.", "confirm_removal"],
    ["signing out", conn({ state: "disconnected", revocation: "pending" }), "Pellora is signing out of Facebook. Reconnect when this finishes.", null],
    ["removed on the platform", conn({ state: "disconnected", revocation: "confirmed" }), "Removed from Facebook. Reconnect to post again.", null],
    ["disconnected", conn({ state: "disconnected" }), "Disconnected. Reconnect to post again.", null],
    ["signed out by the platform", conn({ state: "reconnect_required" }), "Facebook signed Pellora out. Reconnect to post again.", null],
    ["can post", conn(), undefined, undefined],
  ])("%s", (_, connection, text, action) => {
    const standing = accountStanding(connection, page());
    expect(standing?.text).toBe(text);
    expect(standing?.action).toBe(action);
  });

  it("names a Page role that can't post", () => {
    expect(accountStanding(conn(), page({ permission: "missing_page_task" }))?.text).toBe("Your role on this Page can’t post. A Page admin can give you a role that can.");
  });
});

describe("an account sheet's footer", () => {
  it.each([
    ["removed", conn({ removedAt: "x" }), page(), "here", "close", false],
    ["not authorised here", conn(), page(), "here", "authorize", false],
    ["refused here", conn(), page(), "again", "authorize_again", false],
    ["signed out", conn({ state: "reconnect_required" }), page(), null, "reconnect", false],
    ["the partner retired", conn({ state: "reconnect_required", failure: "broker_retired" }), page(), null, "connect_again", false],
    ["a role that can't post", conn(), page({ permission: "missing_page_task" }), "ready", "reconnect", false],
    ["still being checked", conn({ failure: "recheck_required" }), page(), "ready", "close", false],
    ["disconnected while signing out", conn({ state: "disconnected", revocation: "pending" }), page(), null, "reconnect", true],
  ] as const)("%s", (_, connection, destination, local, action, disabled) => {
    expect(accountFooter(connection, destination, local)).toEqual({ action, disabled });
  });

  it.each([
    [conn(), false],
    [conn({ state: "disconnected", revocation: "pending" }), false],
    [conn({ state: "disconnected", revocation: "failed" }), false],
    [conn({ state: "disconnected", revocation: "confirmed" }), true],
    [conn({ state: "disconnected" }), true],
  ])("removal allowed (%#)", (connection, allowed) => expect(canRemove(connection)).toBe(allowed));
});

describe("projects of an account", () => {
  it("names the projects it posts for, with an ellipsis when more follow", () => {
    const links = [
      { projectId: "p1", name: "Alpha", active: true, archived: false, version: 1 },
      { projectId: "p2", name: "Beta", active: false, archived: false, version: 1 },
      { projectId: "p3", name: "Gamma", active: true, archived: true, version: 1 },
    ];
    expect(projectsUsing(links, false)).toBe("Alpha, Gamma");
    expect(projectsUsing(links, true)).toBe("Alpha, Gamma…");
    expect(projectsUsing([links[1]!], false)).toBeNull();
  });

  it("lets an archived project lose an account but not gain one", () => {
    expect(linkSwitchable({ archived: true, active: true })).toBe(true);
    expect(linkSwitchable({ archived: true, active: false })).toBe(false);
    expect(linkSwitchable({ archived: false, active: false })).toBe(true);
  });
});
