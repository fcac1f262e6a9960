/*
 * Holds the opening steps and the common ending of a run. A step returns true to go on; on false
 * it has already shown its message, filled in the result and closed what was open, so the caller
 * just returns. The order is load, connect, then sync, init flash and erase.
 */
#include "job/RunSteps.h"

#include <cstring>
#include <utility>

#include "dongle/BdmDongle.h"
#include "image/DataFile.h"
#include "job/Messages.h"
#include "job/Reasons.h"

namespace job {

// The path is used again for the reason, so the view's text must stay valid through the load. On
// success result is left untouched.
bool LoadForRun(JobView& view, image::ImageStore& store, RunResult& result) {
  const char* path = view.PathText();
  image::DecodeStats stats;
  const image::LoadResult loaded = image::LoadDataFile(path, store, &stats);
  if (loaded == image::LoadResult::Ok) return true;
  result.outcome = loaded == image::LoadResult::MemoryError ? Outcome::MemoryFailed : Outcome::LoadFailed;
  result.text = messages::LoadResultText(loaded);
  result.reason = LoadFailureReason(path, loaded, stats);
  view.ShowMessage(result.text.c_str(), nullptr);
  return false;
}

bool ConnectForRun(JobView& view, dongle::BdmDongle& dongle, RunResult& result) {
  const int connected = dongle.Connect();
  switch (connected) {
    case dongle::CONNECT_NOT_FOUND:
      result.outcome = Outcome::NotConnected;
      result.text = messages::DONGLE_NOT_CONNECTED;
      break;
    case dongle::CONNECT_WRONG_IDENTITY:
      result.outcome = Outcome::VersionMismatch;
      result.text = messages::DONGLE_VERSION_MISMATCH;
      break;
    case dongle::CONNECT_IO_FAILED:
      result.outcome = Outcome::DongleIoFailed;
      result.text = messages::DONGLE_IO_ERROR;
      break;
    // Any code other than the three failures counts as connected.
    default: return true;
  }
  // Built before Disconnect, while the report still describes this attempt.
  result.reason = ConnectFailureReason(connected, dongle.Report());
  view.ShowMessage(result.text.c_str(), nullptr);
  // Not found: nothing is open, and nothing more is sent.
  if (connected != dongle::CONNECT_NOT_FOUND) dongle.Disconnect();
  return false;
}

bool SyncForRun(JobView& view, dongle::BdmDongle& dongle, RunResult& result) {
  if (dongle.Sync() != 0) return true;
  result = ReportAndClose(view, dongle, Outcome::SyncFailed, messages::SYNC_ERROR,
                          CommandFailureReason("sync", dongle.Report()));
  return false;
}

bool EraseForRun(JobView& view, dongle::BdmDongle& dongle, RunResult& result) {
  // SyncForRun has already reported and closed; doing so again would show a second message.
  if (!SyncForRun(view, dongle, result)) return false;
  if (dongle.InitFlash() == 0) {
    result = ReportAndClose(view, dongle, Outcome::InitFlashFailed, messages::INIT_FLASH_ERROR,
                            CommandFailureReason("init flash", dongle.Report()));
    return false;
  }
  if (dongle.Erase() == 0) {
    result = ReportAndClose(view, dongle, Outcome::EraseFailed, messages::ERASE_ERROR,
                            CommandFailureReason("erase", dongle.Report()));
    return false;
  }
  return true;
}

// The link stays open while the message is up, since ShowMessage returns only once it is closed.
// The text is moved into the result only after that last use.
RunResult ReportAndClose(JobView& view, dongle::BdmDongle& dongle, Outcome outcome, std::string text,
                         std::string reason) {
  view.ShowMessage(text.c_str(), nullptr);
  dongle.SendEnd();
  dongle.Disconnect();
  return RunResult{outcome, std::move(text), std::move(reason)};
}

}  // namespace job
