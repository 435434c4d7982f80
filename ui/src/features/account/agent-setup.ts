// The command blocks of "Set up an agent": the command line comes with the
// app, so installing it is a link named `pellora` to the installed program
// in ~/.local/bin (on PATH in a Debian login once the folder exists).
import { t } from "@lingui/core/macro";
import "../../i18n/i18n";

export interface BundledCli {
  cliPath?: string;
  cliApiUrl?: string;
}

// A word the shell takes as it is, whatever it holds.
export function shellQuoted(word: string): string {
  return /^[A-Za-z0-9_/.:@%+=,-]+$/.test(word) ? word : `'${word.replaceAll("'", `'\\''`)}'`;
}

export function installBlock({ cliPath }: BundledCli): string {
  if (!cliPath) return [`# ${t`The command line comes with the pellora desktop app: open this panel there to install it.`}`, "pellora --help"].join("\n");
  return [
    `# ${t`Comes with pellora; needs ~/.local/bin on your PATH (log in again after the first install).`}`,
    `mkdir -p ~/.local/bin && ln -sf ${shellQuoted(cliPath)} ~/.local/bin/pellora`,
    "pellora --help",
  ].join("\n");
}

export function signInBlock({ cliApiUrl }: BundledCli): string {
  const login = cliApiUrl ? `pellora auth login --device --api-url ${shellQuoted(cliApiUrl)}` : "pellora auth login --device";
  return `${login}\n# ${t`shows a code; approve it here in Account & settings`}`;
}
