#include "cli/production/ParallelUnits.h"

#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "cli/production/DongleRun.h"
#include "image/TargetMap.h"
#include "platform/Tick.h"

namespace cli {

void RunAtOnce(std::size_t count, const std::function<void(std::size_t)>& unit) {
  std::vector<std::thread> threads;
  std::vector<std::size_t> notStarted;
  for (std::size_t i = 0; i < count; ++i) {
    try {
      threads.emplace_back([&unit, i] { unit(i); });
    } catch (const std::system_error&) {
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
  for (const ChosenDongle& dongle : chosen)
    labels.push_back(serials[dongle.unit.serial] > 1 ? dongle.unit.path : dongle.unit.Label());
  return labels;
}

RoundRunner SeveralDonglesRound(Terminal& terminal, const std::vector<ChosenDongle>& chosen) {
  return [&terminal, chosen](const UnitPlan& plan, const std::vector<std::optional<std::uint32_t>>& numbers,
                             const UnitDone& done) {
    ProgressBoard board(UnitLabels(chosen), stderr, terminal.CursorControl(), terminal.Columns());
    RunAtOnce(chosen.size(), [&](std::size_t index) {
      UnitLink link(chosen[index]);
      const ProgressViewFactory progress = [&board, index](const char* verb) {
        return std::unique_ptr<job::JobView>(new UnitView(board, index, verb));
      };
      UnitResult unit =
          RunUnit(plan, link.Dongle(), progress, index < numbers.size() ? numbers[index] : std::nullopt,
                  platform::GetTickCount);
      unit.device = chosen[index].unit;
      board.SetText(index, unit.verify ? unit.verify->text : unit.run.text);
      // The unit's lines (and its log line) go out as soon as it is done, above the board.
      board.Above([&] { done(static_cast<unsigned>(index), unit); });
    });
    board.Finish();
  };
}

RoundRunner NamingDevice(RoundRunner inner, UnitDevice device) {
  return [inner = std::move(inner), device](const UnitPlan& plan,
                                            const std::vector<std::optional<std::uint32_t>>& numbers,
                                            const UnitDone& done) {
    inner(plan, numbers, [&](unsigned index, UnitResult& unit) {
      unit.device = device;
      done(index, unit);
    });
  };
}

ExitStatus VerifySeveral(Terminal& terminal, const std::uint8_t* imageBuffer,
                         const std::vector<ChosenDongle>& chosen, job::VerifyScope scope) {
  const std::vector<std::string> labels = UnitLabels(chosen);
  std::vector<job::RunResult> results(chosen.size());
  {
    ProgressBoard board(labels, stderr, terminal.CursorControl(), terminal.Columns());
    RunAtOnce(chosen.size(), [&](std::size_t unit) {
      UnitLink link(chosen[unit]);
      UnitView view(board, unit, "checked");
      results[unit] = job::VerifyImage(view, link.Dongle(), imageBuffer, scope);
    });
    board.Finish();
  }
  NoteUsbLibrary(terminal);
  ExitStatus status = ExitStatus::Ok;
  for (std::size_t unit = 0; unit < chosen.size(); ++unit) {
    terminal.Result(labels[unit] + ": " + results[unit].text);
    if (!results[unit].reason.empty()) terminal.Error(labels[unit] + ": " + results[unit].reason);
    if (status == ExitStatus::Ok) status = StatusOf(results[unit].outcome);
  }
  return status;
}

}  // namespace cli
