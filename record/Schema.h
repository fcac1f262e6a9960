#pragma once
// The record's schema, as the steps that build it: step i takes a database of version i
// to version i + 1. A database says its version in corvanta_schema; a program upgrades an
// older one, in one transaction, and refuses a newer one.
#include <string>
#include <vector>

namespace record {

const std::vector<std::vector<std::string>>& SchemaSteps();
inline int SchemaVersion() {
  return static_cast<int>(SchemaSteps().size());
}

}  // namespace record
