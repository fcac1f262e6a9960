/*
 * Runs one job per dongle side by side, with a thread, a link and a progress line for each unit.
 * VerifySeveral loads the data file once, lets the threads compare their targets with that one
 * image, and prints the results in unit order after the last thread has ended. The units share the
 * progress board, while positions and results are kept per unit.
 */
#include "cli/ParallelUnits.h"

#include <map>
#include <system_error>
#include <thread>

#include "cli/DataFileInput.h"
#include "cli/DongleRun.h"
#include "image/TargetMap.h"

namespace cli {

// Returns only when each unit has run, which is what lets the threads hold unit by reference. The
// index is copied because i changes while they run.
void RunAtOnce(std::size_t count, const std::function<void(std::size_t)>& unit) {
  std::vector<std::thread> threads;
  std::vector<std::size_t> notStarted;
  for (std::size_t i = 0; i < count; ++i) {
    try {
      threads.emplace_back([&unit, i] { unit(i); });
    } catch (const std::system_error&) {
      // When the system has no thread to give, the unit is kept for the calling thread, which runs
      // such units one after another below.
      notStarted.push_back(i);
    }
  }
  for (std::size_t i : notStarted) unit(i);
  for (std::thread& thread : threads) thread.join();
}

UnitLink::UnitLink(const ChosenDongle& chosen)
    : report(dongle::TheLinkReport()), own(report), bdm(std::make_unique<dongle::BdmDongle>()) {
  bdm->chosenDevice = chosen.device;
}

void UnitView::SetRange(const image::TargetMemory& newMemory, std::uint32_t count) {
  memory = &newMemory;
  // Only the memory whose phase begins is reset, so the EEPROM count survives the change to flash
  // and Done can still report it.
  if (memory == &image::TARGET_EEPROM) eepromDone = 0;
  if (memory == &image::TARGET_FLASH) flashDone = 0;
  board.SetPhase(line, newMemory.name, verb, count);
}

void UnitView::SetPos(std::uint32_t position) {
  if (memory == &image::TARGET_EEPROM) eepromDone = position;
  if (memory == &image::TARGET_FLASH) flashDone = position;
  board.SetPosition(line, position);
}

void UnitView::ShowMessage(const char* text, const char* /*caption*/) {
  board.SetText(line, text);
}

std::uint32_t UnitView::Done(const image::TargetMemory& which) const {
  return &which == &image::TARGET_EEPROM ? eepromDone : &which == &image::TARGET_FLASH ? flashDone : 0;
}

std::vector<std::string> UnitLabels(const std::vector<ChosenDongle>& chosen) {
  std::map<std::string, int> serials;
  for (const ChosenDongle& dongle : chosen)
    if (!dongle.unit.serial.empty()) ++serials[dongle.unit.serial];
  std::vector<std::string> labels;
  // Serials A, A, B give path, path, Label(): a shared serial would not tell two dongles apart.
  // Empty serials are not counted, so those dongles also use Label().
  for (const ChosenDongle& dongle : chosen)
    labels.push_back(serials[dongle.unit.serial] > 1 ? dongle.unit.path : dongle.unit.Label());
  return labels;
}

ExitStatus VerifySeveral(Terminal& terminal, const std::string& path, const std::vector<ChosenDongle>& chosen,
                         app::VerifyScope scope) {
  DataFileStore store;
  image::DecodeStats stats;
  image::LoadResult loaded;
  const ExitStatus load = LoadDataFileFor(terminal, path, store, stats, loaded);
  if (load != ExitStatus::Ok) return load;
  const std::vector<std::string> labels = UnitLabels(chosen);
  // Sized before the threads start, so each writes its own element and needs no lock.
  std::vector<app::RunResult> results(chosen.size());
  {
    ProgressBoard board(labels, stderr, terminal.CursorControl(), terminal.Columns());
    RunAtOnce(chosen.size(), [&](std::size_t unit) {
      UnitLink link(chosen[unit]);
      UnitView view(board, unit, "checked");
      results[unit] = app::VerifyImage(view, link.Dongle(), store.imageBuffer, scope);
    });
    board.Finish();
  }
  NoteUsbLibrary(terminal);
  ExitStatus status = ExitStatus::Ok;
  for (std::size_t unit = 0; unit < chosen.size(); ++unit) {
    terminal.Result(labels[unit] + ": " + results[unit].text);
    if (!results[unit].reason.empty()) terminal.Error(labels[unit] + ": " + results[unit].reason);
    // The first failure in unit order decides: Success, Mismatch, NotConnected ends in
    // VerifyMismatch, 8.
    if (status == ExitStatus::Ok) status = StatusOf(results[unit].outcome);
  }
  return status;
}

}  // namespace cli
