// The command blocks of "Set up an agent": the command line comes with the
// app, so installing it is a link named `pellora` to the installed program
// in ~/.local/bin. A login finds that folder only once it existed when the
// login began (where the system adds it at all), so the block puts it on
// PATH in the shell it is pasted into and, for new terminals and the agents
// started from them, in that shell's start file (bash, zsh and sh read every
// line alike).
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

// Adds ~/.local/bin to PATH unless it is there: run again, or read again by
// a start file, it changes nothing.
const ON_PATH = `case ":$PATH:" in *":$HOME/.local/bin:"*) ;; *) export PATH="$HOME/.local/bin:$PATH" ;; esac`;

// The lines that keep it there: the start file of the shell they run in
// (bash reads ~/.bashrc and zsh ~/.zshrc in every new terminal; other shells
// read ~/.profile at login) gets ON_PATH once, on a line of its own, and the
// shell itself runs it now.
export const KEEP_ON_PATH = [
  `path_line='${ON_PATH}'`,
  `start_file="$HOME/.profile"; [ -n "$BASH_VERSION" ] && start_file="$HOME/.bashrc"; [ -n "$ZSH_VERSION" ] && start_file="$HOME/.zshrc"`,
  `grep -qxF "$path_line" "$start_file" 2>/dev/null || { [ -n "$(tail -c 1 "$start_file" 2>/dev/null)" ] && echo >> "$start_file"; echo "$path_line" >> "$start_file"; }`,
  `eval "$path_line"`,
];

export function installBlock({ cliPath }: BundledCli): string {
  if (!cliPath) return [`# ${t`The command line comes with the pellora desktop app: open this panel there to install it.`}`, "pellora --help"].join("\n");
  return [
    `# ${t`Comes with pellora. These lines link it into ~/.local/bin and put that folder on your PATH, in this shell now and in its start file (~/.bashrc, ~/.zshrc or ~/.profile) for new terminals and the agents you start there.`}`,
    `mkdir -p ~/.local/bin && ln -sf ${shellQuoted(cliPath)} ~/.local/bin/pellora`,
    ...KEEP_ON_PATH,
    "pellora --help",
  ].join("\n");
}

export function signInBlock({ cliApiUrl }: BundledCli): string {
  const login = cliApiUrl ? `pellora auth login --device --api-url ${shellQuoted(cliApiUrl)}` : "pellora auth login --device";
  return `${login}\n# ${t`shows a code; approve it here in Account & settings`}`;
}
