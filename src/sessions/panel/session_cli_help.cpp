#include "sessions/panel/session_cli.hpp"

namespace pellora::sessions {

// Printed for `pellora`, `pellora help`, -h and --help; kept word for word.
const std::string_view cli_help_text = R"HELP(pellora — commands for this pellora session

  pellora view <file> [--name <name>] [--title <title>]
      Show an HTML page, image or video from views/ or work/ in the panel.
      Showing the same --name again updates that tab.
  pellora ask <questions.json> [--title <title>]
      Ask the person with a form in the panel. End your turn after asking;
      the answers arrive as your next message.
  pellora image generate --prompt <text> [--count <1-8>] [--shape 9:16|1:1|16:9]
                        [--title <title>] [--name <name>]
      Make images with the provider the person chose for image generation
      (no key needed here). They show in the panel as they arrive and are
      saved in work/images/. Waits until done; --prompt-file <file> reads
      the prompt from a file. If one fails, the error says why; the images
      already made stay, and nothing is retried for you.
  pellora skill propose <name or folder>
      Propose a skill you drafted in work/skills/<name>/ (a SKILL.md and its
      files). The person reviews it in the app and installs it, for this
      project or for all their projects; you can't install it yourself.
  pellora visibility context
      The project's site folder (and whether it is a git folder) and the
      changes the person declined, for the site-audit skill.
  pellora visibility propose <folder>
      Propose site changes from <folder>/proposal.json and its files. The
      app keeps a copy; the person accepts or declines each change in
      Visibility. Nothing is written to the site folder from here.
  pellora visibility ask --out <folder>
      Ask the assistants the person chose for this project their saved
      buyer questions (Visibility → AI answers), and write
      <folder>/answers.json, a copy of the result the app keeps. The folder
      stays in this session's folder. Waits until done, printing “n of N”
      as it goes. If the shell gives up waiting, run the same command
      again: it waits for that ask, or gives its result when it finished
      (from the same conversation into the same folder, for 24 hours), and
      never pays for a second. Another --out folder asks anew. One ask per
      project at a time, 3 per session in 7 days and 3 per project a day.
      --questions is accepted and ignored.
  pellora visibility save --kind ai_answers --answers <folder>/answers.json
                          [--next-steps <file>]
      Save that ask as an AI answers check. The app saves the answers it
      kept, dated when the ask ran; only the next steps come from <file>
      ({"nextSteps": [{"questionId", "short", "full"}]}). Saving the
      same ask again returns the check already saved.
  pellora session
      This session, your agent ID and the project.

Add --json for JSON output. Every other command goes to the pellora CLI,
signed in for this session: `pellora schema --json` lists them.)HELP";

}  // namespace pellora::sessions
