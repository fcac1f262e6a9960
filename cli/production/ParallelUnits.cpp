#include "cli/production/ParallelUnits.h"

#include <map>
#include <system_error>
#include <thread>

#include "cli/production/UnitView.h"

namespace cli {

void RunAtOnce(std::size_t count, const std::function<void(std::size_t)>& unit) {
  // A unit alone runs where it was asked for, as it always has.
  if (count == 1) {
    unit(0);
    return;
  }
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

std::vector<std::string> UnitLabels(const std::vector<ChosenDongle>& chosen) {
  std::map<std::string, int> serials;
  for (const ChosenDongle& dongle : chosen)
    if (!dongle.unit.serial.empty()) ++serials[dongle.unit.serial];
  std::vector<std::string> labels;
  for (const ChosenDongle& dongle : chosen)
    labels.push_back(dongle.unit.slot.empty() && serials[dongle.unit.serial] > 1 ? dongle.unit.path
                                                                                 : dongle.unit.Label());
  return labels;
}

ExitStatus VerifySeveral(RunReport& report, UsbLibraryChoice& library, const std::uint8_t* imageBuffer,
                         const DongleSelection& selection, job::VerifyScope scope) {
  const std::vector<ChosenDongle>& chosen = selection.chosen;
  const std::vector<std::string> labels = UnitLabels(chosen);
  std::vector<job::RunResult> results(chosen.size());
  std::vector<dongle::LinkReport> links(chosen.size());
  {
    const std::unique_ptr<UnitsProgress> progress = report.Progress(labels);
    RunAtOnce(chosen.size(), [&](std::size_t unit) {
      DongleLink link(selection.walk, chosen[unit].device);
      UnitView view("", progress->Line(unit), "checked");
      results[unit] = job::VerifyImage(view, link.Dongle(), imageBuffer, scope);
      links[unit] = link.Report();
    });
    progress->Finish();
  }
  ExitStatus status = ExitStatus::Ok;
  for (std::size_t unit = 0; unit < chosen.size(); ++unit) {
    library.NoteOnce(report, links[unit]);
    report.Result(labels[unit] + ": " + results[unit].text);
    if (!results[unit].reason.empty()) report.Error(labels[unit] + ": " + results[unit].reason);
    if (status == ExitStatus::Ok) status = StatusOf(results[unit].outcome);
  }
  return status;
}

}  // namespace cli
