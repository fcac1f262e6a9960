/*
 * Passes a job's progress to the unit's line and remembers how far each memory got. SetRange
 * starts a phase and clears that memory's count, SetPos replaces it, and Done reads it afterwards.
 */
#include "cli/production/UnitView.h"

#include "image/TargetMap.h"

namespace cli {

namespace {

// By where it lies: the same memory whatever object names it.
bool Same(const image::TargetMemory& a, const image::TargetMemory& b) {
  return a.targetBase == b.targetBase;
}

}  // namespace

void UnitView::SetRange(const image::TargetMemory& memory, std::uint32_t count) {
  current = &memory;
  if (Same(memory, image::TARGET_EEPROM)) eepromDone = 0;
  if (Same(memory, image::TARGET_FLASH)) flashDone = 0;
  line.BeginPhase(memory.name, verb, count);
}

void UnitView::SetPos(std::uint32_t position) {
  // The position is a total, not a step, so it overwrites the count. Before the first SetRange
  // there is no memory to credit.
  if (current != nullptr && Same(*current, image::TARGET_EEPROM)) eepromDone = position;
  if (current != nullptr && Same(*current, image::TARGET_FLASH)) flashDone = position;
  line.Advance(position);
}

void UnitView::ShowMessage(const char* text, const char* /*caption*/) {
  line.Say(text);
  if (result != nullptr) result->Result(text);
}

std::uint32_t UnitView::Done(const image::TargetMemory& memory) const {
  return Same(memory, image::TARGET_EEPROM) ? eepromDone : Same(memory, image::TARGET_FLASH) ? flashDone : 0;
}

}  // namespace cli
