/*
 * Copies spooled attempts to the store one at a time, deleting one only after it was added. A
 * refusal is noted and passed over; a delete that fails ends the run, that attempt uncounted.
 */
#include "record/Spool.h"

#include <vector>

namespace record {

bool SendSpool(Store& spool, Store& store, std::uint64_t& sent, std::string& error) {
  sent = 0;
  std::vector<Attempt> attempts;
  if (!spool.FindAttempts(AttemptFilter(), attempts, error)) return false;
  std::string refused;
  for (const Attempt& attempt : attempts) {
    std::string reason;
    if (!store.AddAttempt(attempt, reason)) {
      refused += (refused.empty() ? "" : "; ") + reason;
      continue;
    }
    if (!spool.DeleteAttempt(attempt.attempt, error)) return false;
    ++sent;
  }
  if (refused.empty()) return true;
  error = refused;
  return false;
}

}  // namespace record
