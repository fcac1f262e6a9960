#pragma once
// Shell completions made from the command line's own definition, so that they offer
// exactly the commands and options it takes: bash, zsh and fish. Options that take a file
// complete file names; those with a fixed set of values offer the set.
#include <CLI/CLI.hpp>
#include <string>

namespace cli {

// The completion script for shell ("bash", "zsh" or "fish"); "" for another shell.
std::string CompletionScript(const CLI::App& app, const std::string& shell);

}  // namespace cli
