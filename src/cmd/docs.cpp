/*
 * Builds the documents as plain strings from the flag table, the screen's help rows and the
 * catalogue, so a new flag or format shows up in them without an edit here. Table names and help
 * texts pass through an escaping helper on their way into the manual page, while the fixed prose
 * around them is already written as roff. The completion script is assembled line by line as bash
 * source, with the flag names and targets pasted into its case patterns and word lists. No
 * function here keeps state or writes a file; the caller gets the finished text.
 */
#include "cmd/docs.h"

#include "cmd/flags.h"
#include "cmd/root.h"
#include "catalogue/catalogue.h"
#include "platform/platform.h"
#include "tui/views.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace cmd {

namespace {

// Text safe inside roff: backslashes and hyphens escaped, the arrows as
// roff's own characters, a leading "." or "'" guarded.
std::string roff(std::string_view text) {
  // An arrow is three bytes in UTF-8, so it is matched as a prefix of the remaining text and not
  // as one char.
  static constexpr std::pair<std::string_view, std::string_view> kArrows[] = {
      {"\u2191", "\\(ua"}, {"\u2193", "\\(da"}, {"\u2190", "\\(<-"}, {"\u2192", "\\(->"}};
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    bool arrow = false;
    for (const auto& [from, to] : kArrows) {
      if (text.substr(i).starts_with(from)) {
        out += to;
        // The loop's own ++i takes the last step: an arrow at 4 moves i to 6 here, and the next
        // character read is at 7.
        i += from.size() - 1;
        arrow = true;
        break;
      }
    }
    if (arrow) continue;
    if (c == '\\') {
      // A bare backslash would start a roff escape; \e prints one.
      out += "\\e";
    } else if (c == '-') {
      // A plain hyphen may be typeset as a typographic one, and a flag copied from the page would
      // then not work; \- stays a minus.
      out += "\\-";
    } else {
      out.push_back(c);
    }
  }
  // Only the very start is checked: ".x" becomes "\&.x", where \& is a zero-width character that
  // stops roff from reading the line as a request. "-x" needs no guard, as it already begins with
  // a backslash.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string joined(std::span<const std::string> items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

// The set does both jobs: a target shared by several extensions is kept once, and iteration comes
// out sorted. bashCompletion falls back on this list when the named files yield no targets.
std::vector<std::string> allTargets() {
  std::set<std::string> targets;
  for (const std::string& ext : catalogue::Extensions())
    for (const std::string& t : catalogue::GetAvailableFormats(ext)) targets.insert(t);
  return {targets.begin(), targets.end()};
}

// The literals here are finished roff and must not go through roff(), which would turn the
// backslash of \fB into \e and print the markup.
std::string manPage() {
  std::string m;
  m += fmt::format(".TH QUARVEL 1 \"\" \"quarvel {}\" \"User Commands\"\n", platform::kVersion);
  m += ".SH NAME\nquarvel \\- universal file converter for the terminal\n";
  m += ".SH SYNOPSIS\n.B quarvel\n[\\fIflags\\fR] [\\fIfiles\\fR...]\n.br\n.B quarvel\n"
       "\\-\\-to \\fIformat\\fR [\\fIflags\\fR] [\\fIfiles\\fR...]\n";
  m += ".SH DESCRIPTION\n"
       "quarvel lists every file it knows among the files, glob patterns and folders it is given, proposes a "
       "target format for each and converts the ones chosen, in a full\\-screen keyboard interface or, with "
       "\\fB\\-\\-to\\fR, at once without the screen. Outputs are written beside their inputs or into the "
       "folder named with \\fB\\-d\\fR; an output never replaces a listed file.\n";
  m += ".SH FLAGS\n";
  for (const Flag& f : flagTable()) {
    // .TP takes the next line as the tag and what follows as its indented body, so all names of a
    // flag have to stay on one line.
    m += ".TP\n";
    std::string names;
    if (!f.shortName.empty()) names += fmt::format("\\fB{}\\fR, ", roff(f.shortName));
    names += fmt::format("\\fB{}\\fR", roff(f.longName));
    if (!f.argument.empty()) names += fmt::format(" \\fI{}\\fR", roff(f.argument));
    // The full stop is added here, so a help text in the table must not end with one.
    m += names + "\n" + roff(f.help) + ".";
    if (!f.details.empty()) m += " " + roff(f.details);
    m += "\n";
  }
  // "--" is written by hand, here and in the completion's word list; a row for it in flagTable
  // would show it twice.
  m += ".TP\n\\fB\\-\\-\\fR\nEnds the flags: every argument after it is a path.\n";
  m += ".SH INTERACTIVE CONTROLS\n";
  for (const tui::HelpRow& r : tui::helpRows()) m += fmt::format(".TP\n\\fB{}\\fR\n{}\n", roff(r.key), roff(r.desc));
  m += ".PP\n^b and ^f are ctrl+b and ctrl+f. A target change goes to the file under the cursor and to each "
       "selected file that offers the new target. The search line (\\fB/\\fR) and the settings line (\\fBo\\fR) edit as a shell does: "
       "left/right, home/end (ctrl+a/ctrl+e), backspace, delete, ctrl+u (to the start), ctrl+k (to the end), "
       "ctrl+w (the word before the cursor); enter ends the search keeping it for n and N, or applies the "
       "settings, written as on the command line (\\fB\\-\\-quality 85 \\-\\-resize 1920x1080\\fR), to the "
       "selected files (the file under the cursor when none is selected); esc ends the search, or leaves the "
       "settings as they were.\n";
  m += ".SH ENVIRONMENT\n.TP\n\\fBNO_COLOR\\fR\nSet and not empty: the screen uses no colour (reverse video "
       "for the cursor row and the selection, bold headings); so does \\fBTERM\\fR=dumb.\n"
       ".TP\n\\fBCOLORTERM\\fR\ntruecolor or 24bit: 24\\-bit colour; otherwise a \\fBTERM\\fR naming 256color "
       "gets the nearest of the 256 colours, any other the nearest of the 16. The screen asks the terminal for its "
       "background at start and takes a dark variant of its theme on a dark one.\n";
  m += ".SH FORMATS\nEach extension, with the targets offered for it (the default first):\n";
  for (const std::string& ext : catalogue::Extensions()) {
    const std::string def = catalogue::GetDefaultTarget(ext);
    // The default goes in first and is skipped in the loop, so it leads the list without appearing
    // twice.
    std::vector<std::string> targets{def};
    for (const std::string& t : catalogue::GetAvailableFormats(ext))
      if (t != def) targets.push_back(t);
    m += fmt::format(".TP\n\\fB{}\\fR ({})\n{}\n", roff(ext), catalogue::DetectCategory(ext), roff(joined(targets, ", ")));
  }
  m += ".SH EXIT STATUS\n0 when everything asked for was done; 1 when a file of a batch run failed (files "
       "skipped by \\fB\\-n\\fR do not count) or on a usage error of the screen; 2 on a usage error of batch mode "
       "(a bad flag or value with \\fB\\-\\-to\\fR or \\fB\\-o\\fR, no input files, a target no listed file "
       "converts to); 128 plus the signal's number after an interrupt.\n";
  m += ".SH EXAMPLES\n"
       ".TP\n\\fBquarvel *.png \\-d out\\fR\nPick targets for the PNG files on the screen; outputs go to out.\n"
       ".TP\n\\fBquarvel \\-r photos \\-\\-to webp \\-d web\\fR\nEvery supported file under photos to WebP, "
       "keeping the folders under web.\n"
       ".TP\n\\fBfind . \\-name '*.json' \\-print0 | quarvel \\-\\-files\\-from \\- \\-0 \\-\\-to yaml \\-n\\fR\n"
       "Convert the files that find lists, keeping outputs that already exist.\n";
  m += ".SH FILES\n.TP\n\\fI~/.quarvel/bin/ffmpeg\\fR\nThe ffmpeg that \\fB\\-\\-install\\-ffmpeg\\fR installs.\n";
  return m;
}

// The generated function decides in a fixed order: a "--" before the cursor, then the flag just
// before it, then the word being typed.
std::string bashCompletion() {
  std::string flags;
  for (const Flag& f : flagTable())
    for (std::string_view n : {f.shortName, f.longName})
      if (!n.empty()) flags += fmt::format("{}{}", flags.empty() ? "" : " ", n);
  // Gives the names as a bash case pattern, such as "-x|--example". Each kind asked for below
  // needs at least one flag, since an empty pattern is a syntax error that would break the whole
  // script.
  auto flagsFor = [&](std::string_view kind) {
    std::string out;
    for (const Flag& f : flagTable()) {
      if (f.completes != kind) continue;
      for (std::string_view n : {f.shortName, f.longName})
        if (!n.empty()) out += fmt::format("{}{}", out.empty() ? "" : "|", n);
    }
    return out;
  };
  std::string s;
  s += "# bash completion for quarvel, made from its own flag table and catalogue\n";
  // The targets of each extension, for --to after files are named.
  s += "_quarvel_targets() {\n  case \"$1\" in\n";
  for (const std::string& ext : catalogue::Extensions()) {
    std::vector<std::string> targets(catalogue::GetAvailableFormats(ext).begin(), catalogue::GetAvailableFormats(ext).end());
    s += fmt::format("    {}) echo \"{}\" ;;\n", ext, joined(targets, " "));
  }
  s += "  esac\n}\n";
  s += "_quarvel() {\n";
  s += "  local cur prev i word ext offered\n";
  s += "  cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
  s += "  prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
  // Names are completed one per line, so a name with spaces stays one word.
  s += "  local IFS=$'\\n'\n";
  // The loop stops before the word being typed, so "--" counts only once it is complete. From
  // there on even a word starting with "-" is completed as a path.
  s += "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
  s += "    if [[ \"${COMP_WORDS[i]}\" == \"--\" ]]; then\n";
  s += "      COMPREPLY=($(compgen -f -- \"$cur\"))\n";
  s += "      return\n";
  s += "    fi\n";
  s += "  done\n";
  s += "  case \"$prev\" in\n";
  s += fmt::format("    {})\n", flagsFor("format"));
  s += "      offered=\"\"\n";
  s += "      for ((i = 1; i < COMP_CWORD; i++)); do\n";
  s += "        word=\"${COMP_WORDS[i]}\"\n";
  s += "        [[ \"$word\" == -* || \"$word\" != *.* ]] && continue\n";
  // The lookup uses what follows the last dot, in lower case: "a.b.CSV" asks for "csv". An
  // extension without a case label echoes nothing.
  s += "        ext=\"${word##*.}\"\n";
  s += "        offered=\"$offered $(_quarvel_targets \"${ext,,}\")\"\n";
  s += "      done\n";
  // Unknown extensions leave only spaces in offered, so these are stripped before the emptiness
  // test; then every target is offered. The doubled braces are fmt's escape for single ones.
  s += fmt::format("      [[ -z \"${{offered// /}}\" ]] && offered=\"{}\"\n", joined(allTargets(), " "));
  // compgen -W splits its list by IFS, which holds only a newline so far; without this reset the
  // whole list would be one word. sort -u drops targets that several files share.
  s += "      IFS=$' \\t\\n' COMPREPLY=($(compgen -W \"$offered\" -- \"$cur\" | sort -u))\n";
  s += "      return ;;\n";
  s += fmt::format("    {})\n      IFS=$' \\t\\n' COMPREPLY=($(compgen -W \"{}\" -- \"$cur\"))\n      return ;;\n",
                   flagsFor("source"), joined(std::vector<std::string>(catalogue::Extensions().begin(), catalogue::Extensions().end()), " "));
  s += fmt::format("    {})\n      COMPREPLY=($(compgen -d -- \"$cur\"))\n      return ;;\n", flagsFor("dir"));
  s += fmt::format("    {})\n      COMPREPLY=($(compgen -f -- \"$cur\"))\n      return ;;\n", flagsFor("file"));
  // Returning with an empty reply keeps file names from being offered where a number belongs.
  s += fmt::format("    {})\n      COMPREPLY=()\n      return ;;\n", flagsFor("number"));
  s += fmt::format("    {})\n      IFS=$' \\t\\n' COMPREPLY=($(compgen -W \"all\" -- \"$cur\"))\n      return ;;\n", flagsFor("sheet"));
  s += "  esac\n";
  s += "  if [[ \"$cur\" == -* ]]; then\n";
  s += fmt::format("    IFS=$' \\t\\n' COMPREPLY=($(compgen -W \"{} --\" -- \"$cur\"))\n", flags);
  s += "  else\n";
  s += "    COMPREPLY=($(compgen -f -- \"$cur\"))\n";
  s += "  fi\n";
  s += "}\n";
  // With -o filenames readline quotes spaces in the replies and adds a slash to directories.
  s += "complete -o filenames -F _quarvel quarvel\n";
  return s;
}

// Cells go in unescaped, so a "|" in a catalogue name would split its row. The last cell stays
// empty when the default is the only target.
std::string formatsTable() {
  std::string t = "| Extension | Category | Default target | Other targets |\n|---|---|---|---|\n";
  for (const std::string& ext : catalogue::Extensions()) {
    const std::string def = catalogue::GetDefaultTarget(ext);
    std::vector<std::string> others;
    for (const std::string& f : catalogue::GetAvailableFormats(ext))
      if (f != def) others.push_back(f);
    t += fmt::format("| {} | {} | {} | {} |\n", ext, catalogue::DetectCategory(ext), def, joined(others, ", "));
  }
  return t;
}

}  // namespace cmd
