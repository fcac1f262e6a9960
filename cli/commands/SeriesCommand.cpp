// corvanta series create NAME --start N --address ADDR [--size N] [--format be|le|ascii|bcd]
// corvanta series show NAME: the serial-number series of the line's record.
#include <memory>

#include "cli/commands/Commands.h"
#include "cli/commands/RecordOption.h"
#include "image/TargetMap.h"
#include "platform/Text.h"

namespace cli {

namespace {

// Registers the two series subcommands and turns each into one call on the line's record store.
// AddSeriesCommand binds create and show to one options object, held by a shared pointer that each
// callback copies, so it outlives the function that set it up. A create is checked for size and
// format first, then for its address, and only then is the store opened, so a bad option never
// reaches the record. Both commands report through the terminal and leave their exit status in the
// caller's variable.
struct SeriesOptions {
  std::string store;
  std::string name;
  std::uint64_t start = 0;
  std::string address;
  unsigned size = 4;
  std::string format = "be";
};

// The number's bytes must lie in what a run programs, inside one 64-byte block.
bool CheckAddress(const std::string& text, unsigned size, std::uint32_t& address, std::string& error) {
  std::uint64_t value = 0;
  if (!platform::ParseAddress(text, value)) {
    error = "--address " + text + ": not an address (0x and hexadecimal digits, or decimal digits)";
    return false;
  }
  // The range test has to come before the cast: 0x100000000 would otherwise be cut to 0 and looked
  // up as another address. A value that is too wide becomes a null memory and takes the same error
  // as an address no memory holds.
  const image::TargetMemory* memory =
      value <= 0xFFFFFFFFu ? image::MemoryHoldingAddress(static_cast<std::uint32_t>(value)) : nullptr;
  if (memory == nullptr) {
    // The message prints the 64-bit value, not yet narrowed, so a too-wide address shows in full.
    // The ends are given less 1, as the last address that still belongs to each memory.
    error = Format(
        "--address 0x%06llX: outside what a run programs (FLASH 0x%06X..0x%06X, EEPROM 0x%06X..0x%06X)",
        static_cast<unsigned long long>(value), image::TARGET_FLASH.targetBase,
        image::TARGET_FLASH.TargetEnd() - 1, image::TARGET_EEPROM.targetBase,
        image::TARGET_EEPROM.TargetEnd() - 1);
    return false;
  }
  address = static_cast<std::uint32_t>(value);
  // Blocks are counted from the memory's own base, not from address 0. At 0x3E past the base
  // inBlock is 62: a 4-byte number would need 66 bytes and is refused, while a 2-byte one ends
  // exactly at 64 and fits.
  const std::uint32_t inBlock = (address - memory->targetBase) % image::BLOCK_SIZE;
  if (inBlock + size > image::BLOCK_SIZE) {
    error = Format("--address 0x%06X: its %u bytes would cross the %s block boundary at 0x%06X", address,
                   size, memory->name, address - inBlock + image::BLOCK_SIZE);
    return false;
  }
  return true;
}

ExitStatus RunCreate(Terminal& terminal, const SeriesOptions& options) {
  // The start number goes in as the series' next number, the first to be handed out. The address
  // is 0 only until CheckAddress fills it in below.
  record::Series series{options.name, options.start, options.size, options.format, 0};
  std::string error;
  std::uint64_t max = 0;
  // Comes before CheckAddress, which adds the size to an offset in 32-bit arithmetic: a huge size
  // has to be refused here, or that sum could wrap round and seem to fit.
  if (!record::MaxSerialNumber(options.size, options.format, max)) {
    terminal.Error("--size and --format: a serial number is 1 to 8 bytes of be, le, ascii or bcd");
    return ExitStatus::Usage;
  }
  if (!CheckAddress(options.address, options.size, series.address, error)) {
    terminal.Error(error);
    return ExitStatus::Usage;
  }
  std::unique_ptr<record::Store> store = OpenRecord(terminal, options.store, false);
  if (!store) return ExitStatus::Usage;
  if (!store->CreateSeries(series, error)) {
    terminal.Error(error);
    return ExitStatus::Usage;
  }
  terminal.Result(Format("series %s: from %llu, %u bytes %s at 0x%06X", series.name.c_str(),
                         static_cast<unsigned long long>(series.next), series.size, series.format.c_str(),
                         series.address));
  return ExitStatus::Ok;
}

ExitStatus RunShow(Terminal& terminal, const SeriesOptions& options) {
  std::unique_ptr<record::Store> store = OpenRecord(terminal, options.store, true);
  if (!store) return ExitStatus::Usage;
  record::SeriesState state;
  bool found = false;
  std::string error;
  // Two outcomes are kept apart: a false return means the store failed and error says why, while a
  // true return with found still false means there is no series of that name.
  if (!store->ShowSeries(options.name, state, found, error)) {
    terminal.Error(error);
    return ExitStatus::Usage;
  }
  if (!found) {
    terminal.Error("the record " + store->Name() + " has no series named " + options.name);
    return ExitStatus::Usage;
  }
  std::string returned;
  // Numbers 7 and 9 give " (7, 9)": the first brings the bracket, later ones a comma. With no
  // numbers the text stays empty and the line ends after the count.
  for (std::uint64_t n : state.returnedNumbers)
    returned += (returned.empty() ? " (" : ", ") + std::to_string(n);
  if (!returned.empty()) returned += ")";
  terminal.Result("series: " + state.series.name);
  terminal.Result("next: " + std::to_string(state.series.next));
  terminal.Result(Format("size: %u", state.series.size));
  terminal.Result("format: " + state.series.format);
  terminal.Result(Format("address: 0x%06X", state.series.address));
  terminal.Result("used: " + std::to_string(state.used));
  terminal.Result("reserved: " + std::to_string(state.reserved));
  terminal.Result("returned: " + std::to_string(state.returned) + returned);
  return ExitStatus::Ok;
}

}  // namespace

void AddSeriesCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  auto options = std::make_shared<SeriesOptions>();
  CLI::App* command = app.add_subcommand("series", "The serial-number series of the line's record");
  // Exactly one of create and show must be given, which is also why the two can share the name and
  // store fields of one options object.
  command->require_subcommand(1);
  CLI::App* create = command->add_subcommand("create", "Create a series of unit serial numbers");
  create->footer(
      "The series gives units the numbers from --start up, each once: a number is reserved for a unit, then "
      "used "
      "(it passed) or returned (it failed, or its station died) and given to the next unit first. --address "
      "is "
      "where its --size bytes (1..8, default 4) go in the target, in --format be, le (binary), ascii "
      "(decimal "
      "digits) or bcd (two digits a byte); default be.");
  create->add_option("NAME", options->name, "The series' name")->required();
  create->add_option("--start", options->start, "Its first number")->required();
  create->add_option("--address", options->address, "Target address of the number's first byte")->required();
  create->add_option("--size", options->size, "Bytes of a number, 1..8 (default 4)");
  create->add_option("--format", options->format, "be, le, ascii or bcd (default be)")
      ->check(CLI::IsMember({"be", "le", "ascii", "bcd"}));
  AddRecordOption(*create, options->store);
  // Runs during the parse, once the options are filled. The terminal and status are held by
  // reference, so both must outlive the app's parse; the options are held by value as a shared
  // pointer.
  create->callback([&terminal, &status, options] { status = RunCreate(terminal, *options); });

  CLI::App* show = command->add_subcommand("show", "Show a series: its next number and its numbers' states");
  show->add_option("NAME", options->name, "The series' name")->required();
  AddRecordOption(*show, options->store);
  show->callback([&terminal, &status, options] { status = RunShow(terminal, *options); });
}

}  // namespace cli
