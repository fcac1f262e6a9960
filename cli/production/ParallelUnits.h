#pragma once
// Several dongles at the same time: each unit run by a thread of its own, on a link of its
// own to its own dongle, with its progress on its own line of a board. A unit's failure
// ends that unit alone: it shows its message and closes its link as a single run does,
// while the others go on.
//
// The USB library must have been bound and the buses walked (ChooseDongles) before the
// units start, and not again until they have all ended: the walk's records are what each
// link opens. Each link's transfers go to its own handle; the libusb-0.1 stacks keep a
// transfer's state per handle.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/console/ProgressBoard.h"
#include "cli/console/Terminal.h"
#include "cli/production/DongleChoice.h"
#include "cli/production/ExitStatus.h"
#include "cli/production/WriteSession.h"
#include "dongle/BdmDongle.h"
#include "dongle/LinkReport.h"
#include "job/JobView.h"
#include "job/TargetVerify.h"

namespace cli {

// Runs unit(0) ... unit(count - 1) at the same time, each on a thread of its own, and
// returns once every one has ended. A unit whose thread cannot be started runs on the
// calling thread once the others have started.
void RunAtOnce(std::size_t count, const std::function<void(std::size_t)>& unit);

// What a unit's thread needs for its link, made on that thread: a dongle of its own,
// zero-filled as the process's starts (value-initialised), pointed at the chosen device;
// and a report of its own, which starts as the walk left the process's, so that each
// unit's reasons are its own.
class UnitLink {
 public:
  explicit UnitLink(const ChosenDongle& chosen);
  UnitLink(const UnitLink&) = delete;
  UnitLink& operator=(const UnitLink&) = delete;
  dongle::BdmDongle& Dongle() { return *bdm; }

 private:
  dongle::LinkReport report;
  dongle::ThreadLinkReport own;
  std::unique_ptr<dongle::BdmDongle> bdm;
};

// A unit's view for a job: progress on its line of the board, blocks counted per memory,
// messages shown on the line (the unit's lines themselves are reported by its caller).
class UnitView : public job::JobView {
 public:
  UnitView(ProgressBoard& board, std::size_t line, const char* verb) : board(board), line(line), verb(verb) {}
  const char* PathText() override { return ""; }
  void DisableButtons() override {}
  void EnableButtons() override {}
  void SetRange(const image::TargetMemory& memory, std::uint32_t count) override;
  void SetPos(std::uint32_t position) override;
  void ShowMessage(const char* text, const char* caption) override;
  // Blocks done in the memory's last phase.
  std::uint32_t Done(const image::TargetMemory& memory) const;

 private:
  ProgressBoard& board;
  std::size_t line;
  const char* verb;
  const image::TargetMemory* memory = nullptr;
  std::uint32_t eepromDone = 0;
  std::uint32_t flashDone = 0;
};

// The units' labels: each dongle's Label(), but its path where two chosen share a serial.
std::vector<std::string> UnitLabels(const std::vector<ChosenDongle>& chosen);

// write's round with several dongles: every chosen dongle's unit at the same time, each
// through RunUnit on its own link, its progress on its line of a board; each unit is
// reported through done (its lines above the board) as soon as it has ended.
RoundRunner SeveralDonglesRound(Terminal& terminal, const std::vector<ChosenDongle>& chosen);
// inner's round, each unit's result naming device.
RoundRunner NamingDevice(RoundRunner inner, UnitDevice device);

// verify with several dongles: every unit read back against imageBuffer at the same time,
// then per unit, in order, its line prefixed by its label and its reason on standard error.
// Ok when every unit matched, else the first failure's.
ExitStatus VerifySeveral(Terminal& terminal, const std::uint8_t* imageBuffer,
                         const std::vector<ChosenDongle>& chosen, job::VerifyScope scope);

}  // namespace cli
