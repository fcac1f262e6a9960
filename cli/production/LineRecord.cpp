/*
 * Delivers attempts to a store and falls back to a local SQLite spool when the store does not take
 * them. Open comes first; after that Ready reopens a lost store and Add files each attempt.
 * Dropping the store and setting lost go together, and that pair is what makes Ready try again.
 * The public methods here hold the one mutex while they work, and the private SendSpool relies on
 * its caller holding it.
 */
#include "cli/production/LineRecord.h"

#include <utility>

#include "cli/production/UnitLog.h"
#include "platform/SharedFile.h"
#include "platform/Text.h"
#include "record/Spool.h"
#include "record/StoreText.h"

namespace cli {

std::string SpoolPathFor(const std::string& stationFile) {
  const std::size_t slash = stationFile.find_last_of("/\\");
  if (slash == std::string::npos) return record::DEFAULT_SPOOL;
  // The separator is kept: "line/a.txt" gives "line/" followed by the default spool name. A path
  // without a separator, or an empty one, gives the bare default name.
  return stationFile.substr(0, slash + 1) + record::DEFAULT_SPOOL;
}

record::Attempt AttemptOf(const UnitRecord& unit, const SerialSettlement& settlement) {
  record::Attempt a;
  a.attempt = unit.attempt;
  a.operation = unit.operation;
  a.time = unit.time;
  a.host = unit.host;
  a.station = unit.station;
  a.slot = unit.slot;
  a.label = unit.label;
  a.devicePath = unit.devicePath;
  a.deviceSerial = unit.deviceSerial;
  a.dongleFirmware = unit.dongleFirmware;
  a.file = unit.file;
  a.image = unit.image;
  a.unitImage = unit.unitImage;
  // A unit without a result is stored with an empty string.
  a.result = unit.result.value_or("");
  a.verify = unit.verify;
  a.reason = unit.reason;
  a.status = unit.status;
  a.durationMs = unit.durationMs;
  a.eepromBlocks = unit.eepromBlocks;
  a.flashBlocks = unit.flashBlocks;
  a.unitSerial = unit.unitSerial;
  a.unitSerialSeries = settlement.series;
  a.serialHolder = settlement.holder;
  return a;
}

LineRecord::LineRecord(std::string storeText, std::string spool)
    : text(std::move(storeText)), spoolPath(std::move(spool)) {
  record::StoreText parsed;
  // A parse failure is not reported here; the name just falls back to "--record", and Open gives
  // the error when it tries the same text.
  std::string ignored;
  // Until it is opened, messages name it as the store will, its password left out.
  name = record::ParseStoreText(text, parsed, ignored) ? parsed.shown : std::string("--record");
}

std::string LineRecord::Name() const {
  std::lock_guard<std::mutex> hold(mutex);
  return name;
}

bool LineRecord::IsOpen() const {
  std::lock_guard<std::mutex> hold(mutex);
  return opened;
}

bool LineRecord::Lost() const {
  std::lock_guard<std::mutex> hold(mutex);
  return lost;
}

std::uint64_t LineRecord::Spooled() const {
  std::lock_guard<std::mutex> hold(mutex);
  return spooled;
}

bool LineRecord::Open(std::string& error, std::string& notes) {
  std::lock_guard<std::mutex> hold(mutex);
  store = record::Store::Open(text, error);
  // After a failed first Open, opened stays false, and Add then accepts attempts without storing
  // or spooling them.
  if (!store) return false;
  name = store->Name();
  opened = true;
  lost = false;
  // False here means the spool was not sent in full although the store did open, so IsOpen tells
  // the two failures apart.
  return SendSpool(error, notes);
}

RecordState LineRecord::Ready(std::string& error, std::string& notes) {
  std::lock_guard<std::mutex> hold(mutex);
  if (!lost) return RecordState::Ready;
  std::string why;
  std::unique_ptr<record::Store> again = record::Store::Open(text, why);
  if (!again) {
    error =
        why + platform::Format("; %llu %s of this run wait%s in the spool %s",
                               static_cast<unsigned long long>(spooled), spooled == 1 ? "record" : "records",
                               spooled == 1 ? "s" : "", spoolPath.c_str());
    return RecordState::Lost;
  }
  store = std::move(again);
  // Cleared before the spool is sent, because SendSpool sets it again if the store goes away
  // midway.
  lost = false;
  return SendSpool(error, notes) ? RecordState::Ready : RecordState::Refused;
}

// Called with the mutex held; locking it again here would deadlock, as std::mutex is not
// recursive.
bool LineRecord::SendSpool(std::string& error, std::string& notes) {
  // A spool that is not there holds nothing: none is made by looking.
  if (platform::ProbeFileForRead(spoolPath.c_str()) == platform::FileAccess::Unavailable) return true;
  std::unique_ptr<record::Store> spool = record::Store::Open("sqlite:" + spoolPath, error);
  if (!spool) return false;
  std::uint64_t sent = 0;
  const bool all = record::SendSpool(*spool, *store, sent, error);
  if (sent > 0)
    notes = platform::Format("sent %llu %s from the spool %s to %s", static_cast<unsigned long long>(sent),
                             sent == 1 ? "record" : "records", spoolPath.c_str(), name.c_str());
  // The spool can hold attempts from earlier commands, so sent may exceed this command's count,
  // and a plain unsigned subtraction would wrap. Sent 5 with 2 spooled gives 0; sent 1 with 3
  // spooled gives 2.
  spooled = sent >= spooled ? 0 : spooled - sent;
  // A store that is still reachable has refused an attempt, and it is kept; only an unreachable
  // one is dropped.
  if (!all && !store->Reachable()) {
    store.reset();
    lost = true;
  }
  return all;
}

bool LineRecord::Add(const record::Attempt& attempt, bool& stored, std::string& error) {
  std::lock_guard<std::mutex> hold(mutex);
  stored = false;
  if (!opened) return true;  // the store that could not be opened keeps no refusal of its own
  // Stays empty when the store was already lost, and the messages below then supply their own
  // wording.
  std::string why;
  if (store && store->AddAttempt(attempt, why)) {
    stored = true;
    return true;
  }
  // A refusal by a reachable store leaves it open for later attempts, but this attempt still goes
  // to the spool.
  if (store && !store->Reachable()) {
    store.reset();
    lost = true;
  }
  std::string spoolError;
  std::unique_ptr<record::Store> spool = record::Store::Open("sqlite:" + spoolPath, spoolError);
  if (!spool || !spool->KeepAttempt(attempt, spoolError)) {
    error = (why.empty() ? "" : why + "; ") + "nor could the spool take it: " + spoolError;
    return false;
  }
  ++spooled;
  // Set although the call returns true: the attempt is kept, and error tells the caller where it
  // waits.
  error = (why.empty() ? "the record " + name + " is not reachable" : why) + "; the attempt " +
          attempt.attempt + " waits in the spool " + spoolPath;
  return true;
}

bool LineRecord::NoteFailure() {
  std::lock_guard<std::mutex> hold(mutex);
  // Without a store this answers lost, so it is true after a loss and false when none was ever
  // opened.
  if (!store || store->Reachable()) return lost;
  store.reset();
  lost = true;
  return true;
}

}  // namespace cli
