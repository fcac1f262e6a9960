#pragma once
// What both stores share: the schema, the attempts, the questions and the serial numbers,
// in SQL that both run. A store of each kind adds its connection and what only it can
// tell: how to begin a transaction that writes, and whether a holder is gone.
#include <mutex>
#include <string>
#include <vector>

#include "record/Sql.h"
#include "record/Store.h"

namespace record {

class SqlStore : public Store {
 public:
  const std::string& Name() const override { return name; }

  bool AddAttempt(const Attempt& attempt, std::string& error) override { return Add(attempt, true, error); }
  bool KeepAttempt(const Attempt& attempt, std::string& error) override { return Add(attempt, false, error); }
  bool FindAttempts(const AttemptFilter& filter, std::vector<Attempt>& attempts, std::string& error) override;
  bool Yield(YieldBy by, const std::string& since, std::vector<YieldRow>& rows, std::string& error) override;
  bool DeleteAttempt(const std::string& attempt, std::string& error) override;
  bool CreateSeries(const Series& series, std::string& error) override;
  bool ShowSeries(const std::string& name, SeriesState& state, bool& found, std::string& error) override;
  bool Reserve(const std::string& series, const std::string& station, Reservation& reservation,
               std::string& error) override;
  bool Use(const Reservation& reservation, const std::string& attempt, std::string& error) override;
  bool Return(const Reservation& reservation, std::string& error) override;
  bool ReturnAbandoned(const std::string& series, std::uint64_t& count, std::string& error) override;

 protected:
  SqlStore(std::string shownName, std::vector<std::string> passwordTexts);

  virtual SqlConnection& Db() = 0;
  // The statement that begins a transaction that will write.
  virtual const char* BeginWrite() const = 0;
  // Whether corvanta_schema is there.
  virtual bool SchemaTableExists(bool& exists, std::string& error) = 0;
  // Inside the schema's transaction: keeps other programs out of it until it ends.
  virtual bool LockSchema(std::string& error) = 0;
  // What follows the series' SELECT inside Reserve so that it holds the series until the
  // transaction ends ("" when the transaction holds the whole database already).
  virtual const char* LockRow() const = 0;
  // Inside a transaction: the reservations of series whose holders are gone, returned.
  virtual bool ReturnAbandonedIn(const std::string& series, std::uint64_t& count, std::string& error) = 0;
  // This process's holder and its session's lock key (null when the store has none).
  const std::string& Holder() const { return holder; }
  virtual SqlValue LockKey() const = 0;
  // SQL for the store's time now, in whole seconds (one clock for every station).
  virtual const char* NowSeconds() const = 0;

  // Creates or upgrades the schema; refuses a newer one.
  bool PrepareSchema(std::string& error);
  // "the record NAME: what: the database's message", its password never in it.
  std::string Failure(const std::string& what, const std::string& databaseError) const;

  std::string holder;

 private:
  bool ReadSchemaVersion(int& version, std::string& error);
  bool Add(const Attempt& attempt, bool settle, std::string& error);

  std::string name;
  std::vector<std::string> secrets;
  std::mutex mutex;  // one call at a time
};

}  // namespace record
