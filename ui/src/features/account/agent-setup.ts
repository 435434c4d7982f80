// The command blocks of "Set up an agent": the command line comes with the
// app, so installing it is a link named `pellora` to the installed program
// in ~/.local/bin. A login finds that folder only once it existed when the
// login began (where the system adds it at all), so the block also puts it
// on PATH in the shell it is pasted into (bash, zsh and sh read it alike).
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

export const ON_PATH_NOW = `case ":$PATH:" in *":$HOME/.local/bin:"*) ;; *) export PATH="$HOME/.local/bin:$PATH" ;; esac`;

export function installBlock({ cliPath }: BundledCli): string {
  if (!cliPath) return [`# ${t`The command line comes with the pellora desktop app: open this panel there to install it.`}`, "pellora --help"].join("\n");
  return [
    `# ${t`Comes with pellora. The line with export lets this shell find it now; keep ~/.local/bin on your PATH for new shells.`}`,
    `mkdir -p ~/.local/bin && ln -sf ${shellQuoted(cliPath)} ~/.local/bin/pellora`,
    ON_PATH_NOW,
    "pellora --help",
  ].join("\n");
}

export function signInBlock({ cliApiUrl }: BundledCli): string {
  const login = cliApiUrl ? `pellora auth login --device --api-url ${shellQuoted(cliApiUrl)}` : "pellora auth login --device";
  return `${login}\n# ${t`shows a code; approve it here in Account & settings`}`;
}
