/*
 * Lays out CLI11's help for a given width. The overridden make_ methods get their texts from CLI11
 * and pass them on: options and subcommands to Entry, which sets two columns, the description and
 * footer to Paragraphs, and usage to its own hanging indent. WrapWords does the line breaking for
 * all of them. The width is fixed at construction, and HelpWidth finds one that suits standard
 * output.
 */
#include "cli/console/HelpFormatter.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

constexpr std::size_t DEFAULT_WIDTH = 80;
// Narrower than this, a column of names beside the texts leaves no room for either.
constexpr std::size_t NARROWEST = 40;
constexpr std::size_t NAME_COLUMN = 30;
constexpr std::size_t INDENT = 2;

}  // namespace

// Runs of spaces shrink to one. A blank line in text stays as an empty line, but empty text gives
// no lines at all, so callers must check before taking the first.
std::vector<std::string> WrapWords(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::istringstream paragraphs(text);
  std::string paragraph;
  while (std::getline(paragraphs, paragraph)) {
    std::istringstream words(paragraph);
    std::string word;
    std::string line;
    while (words >> word) {
      // The 1 is the space between the words: at width 10, "hello" and "world" need 11 and are
      // split.
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        lines.push_back(line);
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    lines.push_back(line);
  }
  return lines;
}

HelpFormatter::HelpFormatter(std::size_t width) : width(std::max(width, NARROWEST)) {
  // Uses the member, already raised to the minimum, not the parameter: width 80 gives a column of
  // 26, width 120 the full 30.
  column_width(std::min(NAME_COLUMN, this->width / 3));
}

std::string HelpFormatter::Entry(const std::string& name, const std::string& text) const {
  const std::size_t column = get_column_width();
  std::string out;
  // A name too long for the column is itself wrapped (its "Needs:" and "Excludes:").
  std::vector<std::string> names = WrapWords(name, width - INDENT);
  // All lines of the name but the last are written alone; the last may share its line with the
  // text. The name must hold at least one word.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) out += std::string(INDENT, ' ') + names[i] + "\n";
  std::string last = std::string(INDENT, ' ') + names.back();
  const std::vector<std::string> lines = WrapWords(text, width - column);
  // Has to come before lines[0], which does not exist for an empty text.
  if (text.empty()) return out + last + "\n";
  std::size_t first = 0;
  // The 1 keeps a space between name and text: in a column of 26, the indented name may take 25.
  if (last.size() + 1 <= column) {
    out += last + std::string(column - last.size(), ' ') + lines[0] + "\n";
    first = 1;
  } else {
    out += last + "\n";
  }
  for (std::size_t i = first; i < lines.size(); ++i) out += std::string(column, ' ') + lines[i] + "\n";
  return out;
}

std::string HelpFormatter::Paragraphs(const std::string& text, std::size_t indent) const {
  std::string out;
  for (const std::string& line : WrapWords(text, width - indent))
    out += std::string(indent, ' ') + line + "\n";
  return out;
}

std::string HelpFormatter::make_option(const CLI::Option* option, bool positional) const {
  return Entry(make_option_name(option, positional) + make_option_opts(option), make_option_desc(option));
}

std::string HelpFormatter::make_subcommand(const CLI::App* command) const {
  return Entry(command->get_display_name(true), command->get_description());
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
  const std::string text = CLI::Formatter::make_description(app);
  return text.empty() ? text : Paragraphs(text, 0);
}

std::string HelpFormatter::make_footer(const CLI::App* app) const {
  const std::string footer = app->get_footer();
  return footer.empty() ? footer : Paragraphs(footer, 0);
}

std::string HelpFormatter::make_usage(const CLI::App* app, std::string name) const {
  // Continued lines of a long usage line line up under its first word after "Usage:".
  std::string text = CLI::Formatter::make_usage(app, name);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Each line is wrapped 8 short of the width, which leaves room for the indent of the continued
  // ones.
  const std::vector<std::string> lines = WrapWords(text, width - INDENT * 4);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    out += (i == 0 ? "" : std::string(INDENT * 4, ' ')) + lines[i] + "\n";
  return out;
}

std::size_t HelpWidth() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  // The window's edges are both inclusive, hence the 1: columns 0 to 119 make 120.
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info))
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
  struct winsize size;
  // A terminal that reports 0 columns does not know its size and gets the default.
  if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
#endif
  return DEFAULT_WIDTH;
}

}  // namespace cli
