#pragma once
// The steps every run against the dongle starts with, written once: loading the data file
// and connecting. Each shows its failure through the view exactly as a programming run
// does, and leaves the dongle as the run's closing rules want it.
#include "image/ImageStore.h"
#include "job/JobView.h"
#include "job/Outcome.h"

namespace dongle {
class BdmDongle;
}

namespace job {

// Loads and decodes view.PathText() into store. On failure: the load's text shown, the
// result filled in (with the reason), false. The dongle is not touched.
bool LoadForRun(JobView& view, image::ImageStore& store, RunResult& result);

// Connect. True when the dongle is open and identified. Otherwise the text is shown, the
// result filled in, and then, where Connect left the link open (wrong identity, identity
// I/O), Disconnect: after the message, as the dialog's box comes first.
bool ConnectForRun(JobView& view, dongle::BdmDongle& dongle, RunResult& result);

// Sync, once connected. On failure: "Sync: ERROR" shown, SendEnd and Disconnect, the result
// filled in, false.
bool SyncForRun(JobView& view, dongle::BdmDongle& dongle, RunResult& result);

// Sync, init flash and erase, once connected: what every run that programs starts with.
// On failure: its text shown, SendEnd and Disconnect, the result filled in, false.
bool EraseForRun(JobView& view, dongle::BdmDongle& dongle, RunResult& result);

// The end of a run once the link is open: the text shown (a failure's, or a verify's
// result), then SendEnd and Disconnect. Returns the result for the caller to hand back.
RunResult ReportAndClose(JobView& view, dongle::BdmDongle& dongle, Outcome outcome, std::string text,
                         std::string reason = {});

}  // namespace job
