#pragma once
// The line's record of a command (--record): the store it names, and the spool beside the
// station that takes the attempts while the store cannot be reached. An attempt goes to the
// store in one transaction; when the store does not take it, to the spool, so that no
// attempt is lost; the spool is sent first thing whenever the store is reached again.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "record/Store.h"

namespace cli {

struct UnitRecord;

// The spool beside the station file (its folder), or in the folder the command runs in.
std::string SpoolPathFor(const std::string& stationFile);

// What a unit's record carries to the store beside its fields: the series its number came
// from and the reservation's holder (both empty without a series).
struct SerialSettlement {
  std::string series;
  std::string holder;
};

record::Attempt AttemptOf(const UnitRecord& unit, const SerialSettlement& settlement);

enum class RecordState {
  Ready,    // the store is there
  Lost,     // it cannot be reached: try again later
  Refused,  // it is there, and refused an attempt of the spool (the reason said)
};

class LineRecord {
 public:
  LineRecord(std::string text, std::string spoolPath);
  LineRecord(const LineRecord&) = delete;
  LineRecord& operator=(const LineRecord&) = delete;

  const std::string& SpoolPath() const { return spoolPath; }
  // The store as messages name it (its password never), or the text until it was opened.
  std::string Name() const;

  // Opens the store and sends what the spool holds. False with why in error (the server's
  // own message, its host and port; never a password); notes says what was sent.
  bool Open(std::string& error, std::string& notes);
  bool IsOpen() const;
  // Before a round: the store reopened when it was lost, and the spool sent.
  RecordState Ready(std::string& error, std::string& notes);
  bool Lost() const;

  // The attempt in the store, or when the store does not take it, in the spool. False only
  // when neither has it. stored is false when it went to the spool (and error says why).
  bool Add(const record::Attempt& attempt, bool& stored, std::string& error);
  // How many attempts of this command wait in the spool.
  std::uint64_t Spooled() const;

  // The store while it is there (null while lost), for the serial series: called between
  // rounds, or from a unit's end, which the run calls one at a time.
  record::Store* Store() { return store.get(); }
  // A call on Store() failed: when the store is gone it is dropped, and true returned.
  bool NoteFailure();

 private:
  bool SendSpool(std::string& error, std::string& notes);

  std::string text;
  std::string spoolPath;
  std::string name;
  std::unique_ptr<record::Store> store;
  bool opened = false;
  bool lost = false;
  std::uint64_t spooled = 0;
  mutable std::mutex mutex;
};

}  // namespace cli
