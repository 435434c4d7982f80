// Releases for desktop tests of updating: an install folder copied from the
// build, update packages made from it, a key pair, and publishing a package
// on the development backend.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

export function releaseKit(binary, root) {
  const buildSrc = path.dirname(binary);
  const signTool = path.join(buildSrc, "app", "pellora-update-sign");

  // The install folder: the program and its resources, as a package unpacks.
  const install = path.join(root, "install");
  fs.mkdirSync(install);
  const installed = path.join(install, "pellora");
  fs.copyFileSync(binary, installed);
  fs.chmodSync(installed, 0o755);
  fs.cpSync(path.join(buildSrc, "resources"), path.join(install, "resources"), { recursive: true });

  // A key pair of the test's own; the app trusts its public half.
  const secretFile = path.join(root, "update.key");
  const pubkey = execFileSync(signTool, ["keygen", secretFile], { encoding: "utf8" }).trim();
  const secretKey = fs.readFileSync(secretFile, "utf8").trim();

  // The package a release would ship: the install folder's whole contents.
  // Its version differs from the build's only in the version text the build
  // carries, patched in place (same length), so no second build is needed.
  function buildPackage(fromVersion, version, file) {
    const staging = fs.mkdtempSync(path.join(root, "package-"));
    fs.cpSync(install, staging, { recursive: true });
    const program = path.join(staging, "pellora");
    const bytes = fs.readFileSync(program);
    const current = Buffer.from(`${fromVersion}\0`);
    const next = Buffer.from(`${version}\0`);
    assert.equal(next.length, current.length);
    let patched = 0;
    for (let at = bytes.indexOf(current); at !== -1; at = bytes.indexOf(current, at + 1)) {
      next.copy(bytes, at);
      patched++;
    }
    assert.ok(patched > 0, "the build carries its version text");
    fs.writeFileSync(program, bytes);
    execFileSync(signTool, ["package", staging, file]);
    fs.rmSync(staging, { recursive: true, force: true });
    return file;
  }

  // Leftovers of an unpack or a swap beside the install folder.
  const strays = () => fs.readdirSync(root).filter((name) => name.startsWith(".install"));

  return { install, installed, pubkey, secretKey, buildPackage, strays };
}

// Publishes a package (POST /__control/updates). A connection of its own
// for each call: minutes can pass between two of them, and a kept-alive
// connection may be closed by the backend just as it is reused.
export function publish(base, body) {
  const text = JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const request = http.request(`${base}/__control/updates`, {
      method: "POST",
      agent: false,
      headers: { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text) },
    }, (res) => {
      let answer = "";
      res.setEncoding("utf8");
      res.on("data", (chunk) => { answer += chunk; });
      res.on("end", () => {
        try {
          assert.equal(res.statusCode, 200, answer);
          resolve();
        } catch (e) {
          reject(e);
        }
      });
    });
    request.on("error", reject);
    request.end(text);
  });
}

// The app's inspector address, read from its process: a driver started with
// --target= this address drives the app again after it restarted itself.
// Read it before an update's swap, which removes the running program's file.
export function inspectorOf(pid) {
  const environ = fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
  const address = environ.find((l) => l.startsWith("WEBKIT_INSPECTOR_SERVER="))?.split("=")[1];
  assert.ok(address, "the app runs with an inspector address");
  return address;
}
