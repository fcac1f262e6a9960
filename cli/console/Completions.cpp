/*
 * Reads the command definitions of a CLI11 app into plain lists and writes them out as the text of
 * one shell's completion script. CompletionScript is the way in: Commands and Options do the
 * reading, then Bash, Zsh or Fish builds the script from the same lists. Descriptions pass through
 * Short while they are collected, so the generators can put them straight between single quotes.
 * Command names, option names and choices are written as they stand and must therefore be plain
 * words.
 */
#include "cli/console/Completions.h"

#include <vector>

namespace cli {

namespace {

struct CompletedOption {
  std::vector<std::string> names;  // "-o", "--output"
  bool takesValue = false;
  std::vector<std::string> choices;  // empty: any value
  bool file = false;                 // the value names a file
  std::string description;
};

struct CompletedCommand {
  std::string name;
  std::string description;
  std::vector<CompletedOption> options;
};

// Takes the text between the first brace pair and cuts it at commas: "TEXT:{fast,slow}" gives fast
// and slow. Without a well-formed pair the list stays empty, which the callers read as no fixed
// set.
std::vector<std::string> Choices(const std::string& typeName) {
  // CLI11 names a set of values as TYPE:{a,b,c}.
  std::vector<std::string> choices;
  const std::size_t open = typeName.find('{'), close = typeName.find('}');
  if (open == std::string::npos || close == std::string::npos || close < open) return choices;
  std::string item;
  for (char c : typeName.substr(open + 1, close - open - 1)) {
    if (c == ',') {
      choices.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  // No comma follows the last item, so it is added here; the check keeps "{}" from giving one
  // empty choice.
  if (!item.empty()) choices.push_back(item);
  return choices;
}

// The first sentence, without what a shell's quoting would trip over.
std::string Short(const std::string& text) {
  // A single quote would end the quoted text in the zsh and fish scripts, brackets delimit a
  // description in zsh's _arguments, and a colon separates fields in zsh's specs. The characters
  // are dropped, not escaped: "board's speed: fast" becomes "boards speed fast".
  std::string out;
  for (char c : text) {
    if (c == '\'' || c == '"' || c == '[' || c == ']' || c == '\\' || c == '`' || c == '$' || c == ':')
      continue;
    out += c;
  }
  return out;
}

std::vector<CompletedOption> Options(const CLI::App& app) {
  std::vector<CompletedOption> completed;
  for (const CLI::Option* option : app.get_options()) {
    // Positionals have no dashed name to offer, and an empty group is how CLI11 hides an option
    // from its help, so hidden options stay out of the scripts too.
    if (option->get_positional() || option->get_group().empty()) continue;
    CompletedOption entry;
    for (const std::string& name : option->get_snames()) entry.names.push_back("-" + name);
    for (const std::string& name : option->get_lnames()) entry.names.push_back("--" + name);
    // A flag with a value of its own (--verify=all) completes as a flag.
    entry.takesValue = option->get_type_size() != 0 && option->get_expected_min() > 0;
    entry.choices = Choices(option->get_type_name());
    // The type name is the only hint that a value is a file. A fixed set wins over it:
    // "TEXT:{a,b}" contains TEXT but still offers a and b.
    const std::string type = option->get_type_name();
    for (const char* word : {"FILE", "PATH", "OUT", "TEXT", "."})
      if (type.find(word) != std::string::npos && entry.choices.empty()) entry.file = true;
    entry.description = Short(option->get_description());
    completed.push_back(entry);
  }
  return completed;
}

std::vector<CompletedCommand> Commands(const CLI::App& app) {
  std::vector<CompletedCommand> commands;
  // The filter that accepts everything makes CLI11 return the defined subcommands; the call
  // without arguments would return those parsed from the command line.
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
    commands.push_back(
        CompletedCommand{command->get_name(), Short(command->get_description()), Options(*command)});
  return commands;
}

std::string Join(const std::vector<std::string>& words, const char* separator = " ") {
  std::string out;
  // The separator goes in front of a word once there is text before it, so none trails: -o and
  // --output with "|" give "-o|--output".
  for (const std::string& word : words) out += (out.empty() ? "" : separator) + word;
  return out;
}

std::string Bash(const std::string& program, const std::vector<CompletedCommand>& commands,
                 const std::vector<CompletedOption>& top) {
  // The function's name takes underscores for dashes, so my-tool gets _my_tool; the complete line
  // at the end must use this same name.
  std::string fn = "_" + program;
  for (char& c : fn)
    if (c == '-') c = '_';
  std::vector<std::string> names;
  for (const CompletedCommand& command : commands) names.push_back(command.name);
  std::vector<std::string> topNames;
  for (const CompletedOption& option : top)
    topNames.insert(topNames.end(), option.names.begin(), option.names.end());
  std::string out = "# bash completion for " + program + "\n" + fn + "() {\n";
  out += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= i options\n";
  out += "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
  // The first word before the cursor that has no leading dash is taken as the command; options in
  // front of it are skipped.
  out += "    case ${COMP_WORDS[i]} in -*) ;; *) command=${COMP_WORDS[i]}; break ;; esac\n";
  out += "  done\n";
  out += "  if [[ -z $command ]]; then\n";
  out += "    COMPREPLY=($(compgen -W \"" + Join(names) + " " + Join(topNames) + "\" -- \"$cur\"))\n";
  out += "    return\n  fi\n";
  out += "  case $command in\n";
  for (const CompletedCommand& command : commands) {
    std::vector<std::string> all;
    out += "    " + command.name + ")\n      case $prev in\n";
    for (const CompletedOption& option : command.options) {
      all.insert(all.end(), option.names.begin(), option.names.end());
      // A flag joins the option list but gets no case branch, because the word after it is not its
      // value and completes like any other.
      if (!option.takesValue) continue;
      out += "        " + Join(option.names, "|") + ")\n";
      if (option.file)
        out += "          COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
      else if (option.choices.empty())
        out += "          return ;;\n";
      else
        out +=
            "          COMPREPLY=($(compgen -W \"" + Join(option.choices) + "\" -- \"$cur\")); return ;;\n";
    }
    // Reached in the script only when the previous word is not an option waiting for a value,
    // since each of those branches returns. The options variable set here is read after the outer
    // case.
    out += "      esac\n      options=\"" + Join(all) + "\" ;;\n";
  }
  out += "    *) return ;;\n  esac\n";
  out += "  if [[ $cur == -* ]]; then\n    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n";
  out += "  else\n    COMPREPLY=($(compgen -f -- \"$cur\"))\n  fi\n}\n";
  // With -o filenames bash treats the results as file names, adding a slash to directories; -o
  // bashdefault falls back to bash's own completions when the function offers nothing.
  out += "complete -o filenames -o bashdefault -F " + fn + " " + program + "\n";
  return out;
}

std::string ZshArgument(const CompletedOption& option) {
  std::string value;
  if (option.takesValue)
    value = option.file              ? ":file:_files"
            : option.choices.empty() ? ":value: "
                                     : ":value:(" + Join(option.choices) + ")";
  if (option.names.size() == 1) return "'" + option.names[0] + "[" + option.description + "]" + value + "'";
  // The shell expands the braces into one spec per name, and the list in parentheses stops zsh
  // from offering the other spelling once one is used: '(-o
  // --output)'{-o,--output}'[text]:file:_files'.
  return "'(" + Join(option.names) + ")'{" + Join(option.names, ",") + "}'[" + option.description + "]" +
         value + "'";
}

std::string Zsh(const std::string& program, const std::vector<CompletedCommand>& commands,
                const std::vector<CompletedOption>& top) {
  std::string out = "#compdef " + program + "\n# zsh completion for " + program + "\n";
  out += "_" + program + "() {\n  local -a commands\n  commands=(\n";
  for (const CompletedCommand& command : commands)
    out += "    '" + command.name + ":" + command.description + "'\n";
  out += "  )\n  if (( CURRENT == 2 )); then\n    _describe command commands\n";
  for (const CompletedOption& option : top) out += "    _arguments " + ZshArgument(option) + "\n";
  // The command has to be read before the shift removes the program's name. Afterwards the command
  // is word 1 and CURRENT is lowered to match, so _arguments sees the command's line as if it
  // stood alone.
  out += "    return\n  fi\n  local command=$words[2]\n  shift words\n  (( CURRENT-- ))\n";
  out += "  case $command in\n";
  for (const CompletedCommand& command : commands) {
    out += "    " + command.name + ")\n      _arguments";
    for (const CompletedOption& option : command.options) out += " \\\n        " + ZshArgument(option);
    out += " \\\n        '*:file:_files' ;;\n";
  }
  // zsh autoloads the file as the body of the function, so the first completion defines the real
  // function and must also call it.
  out += "  esac\n}\n_" + program + " \"$@\"\n";
  return out;
}

std::string Fish(const std::string& program, const std::vector<CompletedCommand>& commands,
                 const std::vector<CompletedOption>& top) {
  std::vector<std::string> names;
  for (const CompletedCommand& command : commands) names.push_back(command.name);
  std::string out = "# fish completion for " + program + "\n";
  // Until a command is typed, -f keeps file names out of the offers.
  out += "complete -c " + program + " -f -n '__fish_use_subcommand'\n";
  for (const CompletedOption& option : top)
    for (const std::string& name : option.names)
      out += "complete -c " + program + " -n '__fish_use_subcommand' -l " + name.substr(2) + " -d '" +
             option.description + "'\n";
  for (const CompletedCommand& command : commands)
    out += "complete -c " + program + " -n '__fish_use_subcommand' -a " + command.name + " -d '" +
           command.description + "'\n";
  for (const CompletedCommand& command : commands) {
    // Ties each following line to its command, so options of one command are not offered for
    // another.
    const std::string condition = " -n '__fish_seen_subcommand_from " + command.name + "'";
    for (const CompletedOption& option : command.options) {
      std::string line = "complete -c " + program + condition;
      // fish takes names without dashes, long ones after -l and short ones after -s: --output
      // becomes "-l output" and -o becomes "-s o".
      for (const std::string& name : option.names)
        line += name.rfind("--", 0) == 0 ? " -l " + name.substr(2) : " -s " + name.substr(1);
      // -r demands a value and -F offers files for it even where -f turned them off; -x demands a
      // value and offers no files.
      if (option.takesValue)
        line += option.file              ? " -r -F"
                : option.choices.empty() ? " -x"
                                         : " -x -a '" + Join(option.choices) + "'";
      out += line + " -d '" + option.description + "'\n";
    }
    // The files a command takes.
    out += "complete -c " + program + condition + " -F\n";
  }
  return out;
}

}  // namespace

std::string CompletionScript(const CLI::App& app, const std::string& shell) {
  const std::string& program = app.get_name();
  const std::vector<CompletedCommand> commands = Commands(app);
  const std::vector<CompletedOption> top = Options(app);
  if (shell == "bash") return Bash(program, commands, top);
  if (shell == "zsh") return Zsh(program, commands, top);
  if (shell == "fish") return Fish(program, commands, top);
  return "";
}

}  // namespace cli
