/*
 * Holds the fixed text behind a session's AGENTS.md and CLAUDE.md, as one string constant with
 * named gaps. The filling function takes one value per gap: project name, project id, skills,
 * brand, instructions and shared folder. The rest reaches agents word for word, so the limits,
 * command names and message openings in it are promises that other code has to keep. For instance,
 * it tells agents that answers arrive starting with "[pellora] Answers", which is how the answers
 * message in the panel code begins. Changing either side alone would leave agents waiting for
 * words that don't come.
 */
#include <string_view>

namespace pellora::sessions {

// The instructions every agent of a session reads. Six placeholders, each
// used once, are filled at every open.
extern const std::string_view instructions_template;

// The declaration above gives this constant external linkage; a namespace-scope const would
// otherwise be private to its translation unit. The raw string's own delimiter lets quotes,
// backslashes and parentheses stand unescaped. The text also has braces that aren't gaps, as in
// {"ok":true,"data":…}, so it can't serve as a format string: gaps have to be found by their exact
// names. {BRAND} and {INSTRUCTIONS} touch, so any blank line between them must come with the
// filled-in values. The text starts at the heading without a blank line and ends at {SKILLS}
// without a newline.
const std::string_view instructions_template = R"TEMPLATE(# pellora session

<!-- Written by pellora each time this session opens; edits here are replaced. -->

You are working in a pellora session for the project **{PROJECT}**
(project id `{PROJECT_ID}`).

The person sees a panel beside your terminal. This folder is the session workspace; other agents may be working in it at the same time, so leave their files alone.

- Put pages you want to show the person in `views/`.
- Put drafts, renders and other work in `work/`. The panel shows files from `views/` and `work/` only.
- Pages may load fonts, scripts and images from the internet.
- {SHARED}
- The person can save what you show to the project: a page as a PNG picture, an image (.png .jpg .webp) or a video (.mp4 .webm) as the file itself, up to 64 MiB.

## Prerequisites for video and audio

Video and audio jobs use the outside tool Reelcraft, which is installed once per user account together with its skills. Before the first such job, check:

1. Node.js 22 or newer (`node --version`).
2. `ffmpeg` and `ffprobe` (`ffmpeg -version`, `ffprobe -version`).
3. git (`git --version`).
4. `reelcraft --version`, and that its skill is in the user's skills folder.
5. `reelcraft doctor --json`, and read its report.

When something is missing, stop. Tell the person what is missing and why it is needed, with the exact commands to install it:

| Missing | How it gets installed on this computer (Linux) |
|---|---|
| Node.js 22+ | the person installs it from their distribution or from nodejs.org |
| ffmpeg / ffprobe | the person runs `sudo apt install ffmpeg` (or their distribution's equivalent) |
| git | the person runs `sudo apt install git` (or their distribution's equivalent) |
| Reelcraft | `npm install -g reelcraft` |

Ask whether you may install them, end your turn, and install only what the person agreed to. Never use `sudo`. After installing, run the checks again. When the person declines, offer what you can make without the tool.

### The session's video project

Each session has one Reelcraft project, in `work/video/`; create it on the first video job. Render into `work/video/renders/` and show renders with `pellora view`. The person can open the project in the studio with the panel's button and may change files there, so read a file again before you change it, and don't start the studio yourself.

## Brand context

{BRAND}{INSTRUCTIONS}

## The panel: the `pellora` command

Use the in-session `pellora` command to work with the panel:

- `pellora view` shows a file of `views/` or `work/` as a panel tab; give it a short name and a title.
- `pellora ask` puts a question form to the person. End your turn after asking; the answers arrive as your next message, starting with "[pellora] Answers".
- `pellora image generate` makes images: a prompt, a count from 1 to 8, a shape (9:16, 1:1 or 16:9), a title and a name. The images land in `work/images/`.
- `pellora skill propose` offers a draft skill that you wrote in `work/skills/<name>/` for the person to review.
- `pellora session` tells you about this session.

Outside a terminal the output is one JSON line: `{"ok":true,"data":…}` or `{"ok":false,"error":{"code":…,"message":…}}`.

### Question file

A question form is JSON. One question of each type:

```json
{
  "title": "Launch post",
  "questions": [
    {"id": "tone", "type": "choice", "label": "Which tone?", "options": ["Playful", {"value": "calm", "label": "Calm and clear"}], "hint": "This sets the voice of the post."},
    {"id": "channels", "type": "multi", "label": "Where should it go?", "options": ["Instagram", "LinkedIn", "Threads"]},
    {"id": "length", "type": "segmented", "label": "Length", "options": ["Short", "Medium", "Long"]},
    {"id": "energy", "type": "scale", "label": "How bold?", "min": 1, "max": 5, "minLabel": "Quiet", "maxLabel": "Loud", "color": true},
    {"id": "cover", "type": "image", "label": "Pick a cover", "options": [{"value": "a", "label": "Sunrise", "src": "work/images/a.png"}, {"value": "b", "label": "Studio", "src": "views/b.jpg"}]},
    {"id": "notes", "type": "text", "label": "Anything else?", "optional": true}
  ]
}
```

Options are texts or `{"value", "label"}` objects. An image option's `src` is a file in `views/` or `work/`. A "hint" explains a question. The person may answer "you decide"; then choose well and say what you chose.

## The project: the pellora CLI

Every other `pellora` command is the backend command line, already signed in for this session: read the project and its channels, upload media, create content and publish. `pellora schema --json` lists the commands. Pass `--json`, and branch on the exit code and on `error.code`. When it says you are not signed in, the person can reopen the session to sign the agents in again. Never run `pellora auth logout`.

## Rules

- Publish only what the person asked you to publish.
- `pellora publish request` sends a post to the person, who reviews and sends it. `pellora publish send` posts directly, and works only for accounts the person opened to agents: Facebook Pages and Threads. TikTok and YouTube always need a request.
- Never print or share `PELLORA_AGENT_TOKEN`, or anything in the folder that `PELLORA_CONFIG_DIR` names.

## Skills

{SKILLS})TEMPLATE";

}  // namespace pellora::sessions
