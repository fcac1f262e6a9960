#pragma once
// The stores the record's tests run against: an SQLite file in a temporary folder, or a
// database of its own on a throwaway PostgreSQL server. ctest starts that server once for
// every test (scripts/pg-test-server, its folder in CORVANTA_PG_STATE); a test program
// run by hand starts one of its own and stops it when it ends.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace recordtest {

enum class Kind { Sqlite, Postgres };

inline const char* KindName(Kind kind) {
  return kind == Kind::Sqlite ? "Sqlite" : "Postgres";
}

// In the test names: Sqlite, Postgres.
inline void PrintTo(Kind kind, std::ostream* out) {
  *out << KindName(kind);
}

// The kinds a parameterized test runs on: PostgreSQL only where its client is built.
inline std::vector<Kind> StoreKinds() {
#ifdef _WIN32
  return {Kind::Sqlite};
#else
  return {Kind::Sqlite, Kind::Postgres};
#endif
}

// For INSTANTIATE_TEST_SUITE_P's name generator.
inline std::string KindTestName(const ::testing::TestParamInfo<Kind>& info) {
  return KindName(info.param);
}

// The folder of the server's socket.
const std::string& PgSocketDir();
// A new, empty database on it, as --record takes it.
std::string NewPgDatabase();

// A new, empty store of the kind.
class TestStore {
 public:
  explicit TestStore(Kind kind);
  Kind kind;
  testsupport::TempDir dir;
  std::string text;  // as --record takes it
};

}  // namespace recordtest
