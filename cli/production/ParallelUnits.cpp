/*
 * Runs one job per dongle at the same time and gathers the outcomes into one exit status.
 * VerifySeveral labels the units, lets RunAtOnce give each its own link, view and result slot, and
 * waits for them all. Recording and reporting of results follow on the calling thread, in the
 * order the dongles were chosen.
 */
#include "cli/production/ParallelUnits.h"

#include <chrono>
#include <exception>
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
  // What a unit threw is kept for the caller: let out of a thread it would end the process
  // at once, the other units' dongles mid-block.
  std::vector<std::exception_ptr> thrown(count);
  // Each call writes only its own element of thrown, which was sized beforehand, so no lock is
  // needed.
  const auto guarded = [&unit, &thrown](std::size_t i) {
    try {
      unit(i);
    } catch (...) {
      thrown[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::vector<std::size_t> notStarted;
  for (std::size_t i = 0; i < count; ++i) {
    try {
      threads.emplace_back(guarded, i);
    } catch (const std::system_error&) {
      notStarted.push_back(i);
    }
  }
  // Units that got no thread run here one after another, while the started ones work. They go
  // through guarded too: an exception leaving this loop would destroy joinable threads and end the
  // process.
  for (std::size_t i : notStarted) guarded(i);
  // Every thread must be joined before thrown is read. If several units threw, the one with the
  // lowest index is rethrown and the others are dropped.
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& e : thrown)
    if (e) std::rethrow_exception(e);
}

std::vector<std::string> UnitLabels(const std::vector<ChosenDongle>& chosen) {
  std::map<std::string, int> serials;
  for (const ChosenDongle& dongle : chosen)
    if (!dongle.unit.serial.empty()) ++serials[dongle.unit.serial];
  std::vector<std::string> labels;
  for (const ChosenDongle& dongle : chosen) {
    const UnitDevice& unit = dongle.unit;
    // The serial number alone does not tell apart dongles that share it: two with serial A1 at
    // ports 1-1.2 and 1-1.3 become "A1@1-1.2" and "A1@1-1.3". Without a port the path is used. A
    // unit with a slot keeps its usual label.
    if (!unit.slot.empty() || unit.serial.empty() || serials[unit.serial] == 1)
      labels.push_back(unit.Label());
    else
      labels.push_back(unit.serial + "@" + (unit.port.empty() ? unit.path : unit.port));
  }
  return labels;
}

ExitStatus VerifySeveral(RunReport& report, UsbLibraryChoice& library, AttemptLog& records,
                         const std::uint8_t* imageBuffer, const std::string& imageDigest,
                         const DongleSelection& selection, job::VerifyScope scope) {
  const std::vector<ChosenDongle>& chosen = selection.chosen;
  const std::vector<std::string> labels = UnitLabels(chosen);
  // Sized before the threads start, so the references they take stay valid.
  std::vector<UnitResult> units(chosen.size());
  {
    const std::unique_ptr<UnitsProgress> progress = report.Progress(labels);
    RunAtOnce(chosen.size(), [&](std::size_t index) {
      const auto start = std::chrono::steady_clock::now();
      DongleLink link(selection.walk, chosen[index].device);
      UnitView view("", progress->Line(index), "checked");
      UnitResult& unit = units[index];
      unit.run = job::VerifyImage(view, link.Dongle(), imageBuffer, scope);
      unit.status = StatusOf(unit.run.outcome);
      // Copied, because the link and its report end with this call.
      unit.link = link.Report();
      unit.device = chosen[index].unit;
      unit.label = labels[index];
      unit.unitImage = imageDigest;
      unit.durationMs = static_cast<std::uint32_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
              .count());
    });
    progress->Finish();
  }
  ExitStatus status = ExitStatus::Ok;
  bool kept = true;
  for (const UnitResult& unit : units) {
    library.NoteOnce(report, unit.link);
    // RecordUnit stands first so that it runs for each unit; with kept first, one failure would
    // skip the remaining records.
    kept = RecordUnit(records, report, unit, imageDigest, unit.label + ": ") && kept;
    // The first failure in selection order wins: units ending 0, 8 and 5 give 8.
    if (status == ExitStatus::Ok) status = unit.status;
  }
  // Records that wait in the spool are not yet where they were asked to go.
  return status == ExitStatus::Ok && (!kept || records.Spooled()) ? ExitStatus::Usage : status;
}

}  // namespace cli
