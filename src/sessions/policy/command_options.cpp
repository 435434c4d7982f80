/*
 * Holds, as constant data, the options known to be harmless for each listed command, and looks a
 * command's row up by name. A row packs short and long options into two strings in the notation
 * set out in the header, followed by how operands are read and which older spellings the tool
 * takes. Nothing here parses a command line: a caller fetches a row, then reads the strings
 * itself. The git diff, log and show rows are pasted together from shared macros, so one edit
 * there changes several commands. The table is fixed at compile time, so lookups need no lock.
 */
#include "sessions/policy/command_options.hpp"

#include <algorithm>
#include <array>

namespace pellora::sessions {
namespace {

// What git's diff, log and show share for showing changes. Left out on
// purpose: --output (writes), --ext-diff and --textconv (run programs a
// repository names), -O (reads an order file), --no-index (reads any file).
#define GIT_DIFF_SHORTS "pusU?zM?C?B?DRabwWS:G:l:X?q0123456789"
// These are macros because adjacent string literals are joined at compile time, right inside a
// row. Each piece needs its closing space, the last one too: git diff appends "cached staged",
// which gives "output-indicator-context= cached staged", while without the space the two names
// would fuse into "output-indicator-context=cached". The short list joins without a separator:
// "n:iEFPgmct" lands right after the digit 9, so an appended piece has to begin with an option
// letter, since a leading mark such as ":" would attach to that 9. An option added here is
// accepted for git diff, git log and git show alike.
#define GIT_DIFF_LONGS                                                                                              \
    "patch no-patch unified= raw patch-with-raw stat[=] compact-summary numstat shortstat dirstat[=] cumulative "     \
    "dirstat-by-file[=] summary patch-with-stat name-only name-status submodule[=] color[=] no-color "               \
    "color-moved[=] no-color-moved color-moved-ws= no-color-moved-ws word-diff[=] word-diff-regex= color-words[=] " \
    "no-renames rename-empty no-rename-empty check ws-error-highlight= full-index binary abbrev[=] "                 \
    "break-rewrites[=] find-renames[=] find-copies[=] find-copies-harder irreversible-delete diff-filter= "          \
    "find-object= pickaxe-all pickaxe-regex skip-to= rotate-to= relative[=] no-relative text "                      \
    "ignore-cr-at-eol ignore-space-at-eol ignore-space-change ignore-all-space ignore-blank-lines "                  \
    "ignore-matching-lines= ignore-submodules[=] inter-hunk-context= function-context exit-code quiet "             \
    "no-ext-diff no-textconv src-prefix= dst-prefix= no-prefix default-prefix line-prefix= minimal patience "        \
    "histogram anchored= diff-algorithm= indent-heuristic no-indent-heuristic merge-base output-indicator-new= "     \
    "output-indicator-old= output-indicator-context= "
// What git's log and show share for choosing and printing commits. Formats
// are checked apart: %G asks for a signature check, which runs a program.
#define GIT_LOG_LONGS                                                                                               \
    "oneline pretty[=] format= abbrev-commit no-abbrev-commit encoding= expand-tabs[=] no-expand-tabs notes[=] "    \
    "no-notes show-notes[=] standard-notes no-standard-notes date= relative-date parents children left-right graph " \
    "decorate[=] no-decorate decorate-refs= decorate-refs-exclude= source clear-decorations log-size first-parent "  \
    "max-count= skip= since= after= until= before= author= committer= grep= all-match invert-grep "                  \
    "regexp-ignore-case basic-regexp extended-regexp fixed-strings perl-regexp merges no-merges min-parents= "       \
    "max-parents= no-min-parents no-max-parents all branches[=] tags[=] remotes[=] glob= exclude= not "              \
    "single-worktree ignore-missing bisect reflog walk-reflogs merge boundary simplify-by-decoration full-history " \
    "dense sparse simplify-merges ancestry-path[=] topo-order date-order author-date-order reverse no-walk[=] "       \
    "do-walk cherry-mark cherry-pick left-only right-only cherry follow no-follow mailmap no-mailmap use-mailmap "     \
    "no-use-mailmap cc combined-all-paths remerge-diff[=] diff-merges= no-diff-merges dd "

// Rows are filled by position: command, shorts, longs, operands, options_first, single_dash,
// obsolete. Fields left off keep their defaults, so head must spell out Files, false, false to
// reach its obsolete form, and swapping the two bools would still compile. In head's "c:n:qvz", c
// and n take a value while q, v and z are flags; grep's "f@" takes a path it reads. Keep 35 equal
// to the number of rows: one row too many fails to compile, but one too few leaves an empty row,
// and looking up an empty command would then return it instead of nothing.
constexpr std::array<CommandOptions, 35> table = {{
    {"ls", "aAbBcCdDfFgGhHiI:klL!mnNopqQrRsStT:uUvw:xXZ1",
     "all almost-all author escape block-size= ignore-backups color[=] directory dired classify[=] file-type "
     "format= full-time group-directories-first no-group human-readable si dereference-command-line "
     "dereference-command-line-symlink-to-dir hide= hyperlink[=] indicator-style= inode ignore= kibibytes "
     "dereference! numeric-uid-gid literal hide-control-chars show-control-chars quote-name quoting-style= "
     "reverse recursive size sort= time= time-style= tabsize= width= context zero help version"},
    {"cat", "AbeEnstTuv",
     "show-all number-nonblank show-ends number squeeze-blank show-tabs show-nonprinting help version"},
    // head and tail take a count as "-N" only in the first word (their
    // obsolete forms); a digit anywhere else is an error of theirs.
    {"head", "c:n:qvz", "bytes= lines= quiet silent verbose zero-terminated help version", Operands::Files, false, false,
     ObsoleteForms::Head},
    // tail -f waits for the file to grow until something stops it: a
    // confined line's clock.
    {"tail", "c:n:qs:vzf~F~",
     "bytes= lines= quiet silent sleep-interval= verbose zero-terminated follow[=]~ retry pid= max-unchanged-stats= "
     "help version",
     Operands::Files, false, false, ObsoleteForms::Tail},
    {"wc", "cmlLw", "bytes chars lines files0-from=% max-line-length words total= help version"},
    {"pwd", "LP", "", Operands::None, true},
    {"printf", "", "", Operands::Text, true},
    {"grep", "EFGPe:f@iywxzsvVm:bnHhoqaId:D:r^R!LlcTZUA:B:C:0123456789",
     "extended-regexp fixed-strings basic-regexp perl-regexp regexp= file=@ ignore-case no-ignore-case "
     "word-regexp line-regexp null-data no-messages invert-match version help max-count= byte-offset "
     "line-number no-line-number line-buffered with-filename no-filename label= only-matching quiet silent "
     "binary-files= text directories= devices= recursive^ dereference-recursive! include= exclude= "
     "exclude-from=@ exclude-dir= files-without-match files-with-matches count initial-tab null "
     "before-context= after-context= context= group-separator= no-group-separator color[=] colour[=] binary"},
    // ripgrep: --pre, --hostname-bin and --search-zip run programs, --follow
    // leaves through links; -r replaces matches in what it prints only.
    {"rg", "e:f@iSsFwxvcloqnNHA:B:C:m:g:t:T:uUaL!0r:",
     "regexp= file=@ replace= ignore-case smart-case case-sensitive fixed-strings word-regexp line-regexp invert-match "
     "count files-with-matches files-without-match only-matching quiet line-number no-line-number with-filename "
     "no-filename after-context= before-context= context= max-count= glob= iglob= type= type-not= hidden "
     "no-ignore no-ignore-vcs no-ignore-parent no-ignore-dot text follow! null json vimgrep heading no-heading "
     "color= colors= column no-column byte-offset trim max-depth= max-filesize= multiline multiline-dotall "
     "pcre2 sort= sortr= stats files type-list unrestricted word-regexp help version"},
    {"which", "as", "", Operands::Text, true},
    {"file", "m%bce:f%F:iklLhnN0P:rs",
     "magic-file=% brief checking-printout exclude= exclude-quiet= files-from=% separator= mime apple extension "
     "mime-type mime-encoding keep-going list dereference no-dereference no-buffer no-pad print0 parameter= raw "
     "special-files help version"},
    {"stat", "Lfc:t", "dereference file-system cached= format= printf= terse help version"},
    {"du", "0aB:bcDd:HhkL!lmPSst:X@x",
     "null all apparent-size block-size= bytes total dereference-args max-depth= files0-from=% human-readable "
     "inodes dereference! count-links no-dereference separate-dirs si summarize threshold= time[=] time-style= "
     "exclude-from=@ exclude= one-file-system help version"},
    {"df", "aB:hHiklPt:Tx:v",
     "all block-size= human-readable si inodes local no-sync output[=] portability total type= print-type "
     "exclude-type= help version"},
    // date: a date string may name a time-zone file (TZ="…"), so a file of
    // date strings names further files.
    {"date", "d:f%I?Rr@u",
     "date= debug file=% iso-8601[=] resolution rfc-email rfc-3339= reference=@ utc universal help version",
     Operands::DateFormat},
    // uniq: "-N" skips N fields, as digits of getopt's.
    {"uniq", "cdDf:is:uzw:0123456789",
     "count repeated all-repeated[=] skip-fields= group[=] ignore-case skip-chars= unique zero-terminated "
     "check-chars= help version",
     Operands::OneFile, false, false, ObsoleteForms::Uniq},
    {"cut", "b:c:d:f:nsz", "bytes= characters= delimiter= fields= complement only-delimited output-delimiter= "
                           "zero-terminated help version"},
    {"tr", "cCdst", "complement delete squeeze-repeats truncate-set1 help version", Operands::Text},
    // diff: -l runs pr; recursion follows links.
    {"diff", "qscC:uU:enyW:pF:tTr!Nx:X@S:iEZbwBI:aD:dv0123456789",
     "normal brief report-identical-files context[=] unified[=] ed rcs side-by-side width= left-column "
     "suppress-common-lines show-c-function show-function-line= label= expand-tabs initial-tab tabsize= "
     "suppress-blank-empty recursive! no-dereference new-file unidirectional-new-file ignore-file-name-case "
     "no-ignore-file-name-case exclude= exclude-from=@ starting-file= from-file=@ to-file=@ ignore-case "
     "ignore-tab-expansion ignore-trailing-space ignore-space-change ignore-all-space ignore-blank-lines "
     "ignore-matching-lines= text strip-trailing-cr ifdef= old-group-format= new-group-format= "
     "changed-group-format= unchanged-group-format= line-format= old-line-format= new-line-format= "
     "unchanged-line-format= minimal horizon-lines= speed-large-files color[=] palette= help version"},
    // tree: -o and -R write files, -l follows links.
    {"tree", "adl!fxL:P:I:qNQpugshDFvtcUrSnCXJA",
     "gitignore ignore-case matchdirs metafirst prune info noreport charset= filelimit= timefmt= si du inodes "
     "device dirsfirst filesfirst sort= fromfile& help version"},
    // jq: a program read from a file (-f) may import data from any file.
    {"jq", "cnesrjaRCMSL@hVf&",
     "from-file& compact-output null-input exit-status slurp raw-output join-output ascii-output raw-input color-output "
     "monochrome-output sort-keys tab indent= unbuffered stream seq arg=2 argjson=2 slurpfile=2@ rawfile=2@ args "
     "jsonargs help version"},
    // ffprobe spells its long options with one "-".
    {"ffprobe", "",
     "i=@ v= loglevel= hide_banner show_format show_streams show_entries= select_streams= of= print_format= "
     "show_chapters show_programs count_frames count_packets pretty help version",
     Operands::Files, false, true},
    {"basename", "as:z", "multiple suffix= zero help version", Operands::Text},
    {"dirname", "z", "zero help version", Operands::Text},
    {"shasum", "a:bc&tU0qsw", "algorithm= binary check& tag text UNIVERSAL 01 ignore-missing quiet status strict warn "
                              "help version"},
    {"sha256sum", "bc&tzw", "binary check& tag text zero ignore-missing quiet status strict warn help version"},
    {"sort", "bdfgiMhnRrVcCk:msS:t:uz",
     "ignore-leading-blanks dictionary-order ignore-case general-numeric-sort ignore-nonprinting month-sort "
     "human-numeric-sort numeric-sort random-sort random-source=@ reverse sort= version-sort batch-size= "
     "check[=] debug files0-from=% key= merge stable buffer-size= field-separator= parallel= unique "
     "zero-terminated help version",
     Operands::Files, false, false, ObsoleteForms::Sort},
    {"realpath", "emLPqsz",
     "canonicalize-existing canonicalize-missing logical physical quiet relative-to=@ relative-base=@ strip "
     "no-symlinks zero help version"},
    {"git status", "vsbzu?M?",
     "verbose short branch show-stash ahead-behind no-ahead-behind porcelain[=] long null untracked-files[=] "
     "ignored[=] column[=] no-column renames no-renames find-renames[=]"},
    {"git diff", GIT_DIFF_SHORTS, GIT_DIFF_LONGS "cached staged"},
    {"git log", GIT_DIFF_SHORTS "n:iEFPgmct", GIT_DIFF_LONGS GIT_LOG_LONGS},
    {"git show", GIT_DIFF_SHORTS "n:iEFPgmct", GIT_DIFF_LONGS GIT_LOG_LONGS},
    {"git rev-parse", "q",
     "verify quiet short[=] abbrev-ref[=] symbolic symbolic-full-name all branches[=] tags[=] remotes[=] glob= "
     "exclude= not default= revs-only no-revs flags no-flags show-toplevel show-prefix show-cdup git-dir "
     "absolute-git-dir git-common-dir is-inside-git-dir is-inside-work-tree is-bare-repository "
     "is-shallow-repository show-object-format[=] show-ref-format since= after= until= before= end-of-options"},
    {"git ls-files", "cdmoiskuzftvx:",
     "cached deleted modified others ignored stage killed unmerged directory no-empty-directory eol deduplicate "
     "exclude= exclude-standard error-unmatch full-name abbrev[=] format= sparse"},
    {"git branch", "arv", "list all remotes show-current", Operands::None},
}};

}  // namespace

// Hands out a view of the array itself, without copying. The array and the string literals its
// rows point to last as long as the program, so a caller may keep the span or a row's string
// views. The span carries its own length, so code that walks it needs no change when a row is
// added. Rows come in the order written above, the same order command_options searches.
std::span<const CommandOptions> command_option_table() { return table; }

// Finds a row by its full name, compared byte for byte. The caller must first reduce the command
// line to that name: "git log" with exactly one space finds the git log row, whereas "git",
// "/bin/ls" and "LS" find nothing. The result points into the table, so it is not the caller's to
// free and stays valid for the whole run. A null result means that the command has no row, which
// differs from a row with empty lists: printf has one, with no options listed but its operands
// described as text. Callers must check for null before reading a field.
const CommandOptions* command_options(std::string_view command) {
    // A plain walk from the top, at most 35 short comparisons, so the rows need no sorting. For
    // "cat" it compares "ls", then stops at the second row. If two rows had the same command, the
    // earlier one would win and the later one would be silently ignored, so a command's options
    // belong in a single row. The comparison is between string views, by length and contents, so
    // the command need not end in a zero byte.
    auto found = std::find_if(table.begin(), table.end(), [&](const CommandOptions& row) { return row.command == command; });
    // The end check has to come first, because the end iterator refers to no row and must not be
    // dereferenced. Taking the address of the dereferenced iterator turns it into an ordinary
    // pointer, since the standard does not promise that an array's iterator is one. It points at
    // the element in the table, not at a copy or at anything local to this call.
    return found == table.end() ? nullptr : &*found;
}

}  // namespace pellora::sessions
