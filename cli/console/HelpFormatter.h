#pragma once
// --help as a reader sees it: every paragraph wrapped at word boundaries to the width of
// the terminal, the options' texts in a column of their own. The long explanations are in
// the man pages; the help keeps one short text per option.
#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>
#include <vector>

namespace cli {

// text broken into lines of at most width characters, at spaces; a word longer than
// width stands on a line of its own. "\n" in text starts a new line.
std::vector<std::string> WrapWords(const std::string& text, std::size_t width);

class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(std::size_t width);

  std::string make_option(const CLI::Option* option, bool positional) const override;
  std::string make_subcommand(const CLI::App* command) const override;
  std::string make_description(const CLI::App* app) const override;
  std::string make_footer(const CLI::App* app) const override;
  std::string make_usage(const CLI::App* app, std::string name) const override;

 private:
  // name in the left column, text wrapped beside it (below it when name does not fit).
  std::string Entry(const std::string& name, const std::string& text) const;
  std::string Paragraphs(const std::string& text, std::size_t indent) const;

  std::size_t width;
};

// The width help is wrapped to: that of the terminal on standard output, 80 when standard
// output is not a terminal.
std::size_t HelpWidth();

}  // namespace cli
