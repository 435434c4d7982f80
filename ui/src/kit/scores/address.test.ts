import { describe, expect, it } from "vitest";
import { addressHost, shortenFolder } from "./address";

describe("shortenFolder", () => {
  it.each([
    ["/home/ana/sites/acme", "~/sites/acme"],
    ["/Users/ana/acme", "~/acme"],
    ["/home/ana", "~"],
    ["/home/ana/", "~/"],
    ["/home/", "/home/"],
    ["/srv/home/ana/acme", "/srv/home/ana/acme"],
    ["/homework/ana/acme", "/homework/ana/acme"],
    ["relative/home/ana", "relative/home/ana"],
  ])("%s reads %s", (path, shown) => expect(shortenFolder(path)).toBe(shown));
});

describe("addressHost", () => {
  it.each([
    ["https://www.Acme.com/pricing", "acme.com"],
    ["http://acme.com./", "acme.com"],
    ["  https://shop.acme.io:8443/x?y  ", "shop.acme.io"],
    ["https://www2.acme.com", "www2.acme.com"],
    ["acme.com", ""],
    ["", ""],
    ["not an address", ""],
  ])("%s is %s", (address, host) => expect(addressHost(address)).toBe(host));
});
