/*
 * Gives each TestStore a place of its own to record to: a file path in its temporary folder for
 * SQLite, or a newly created database for PostgreSQL. The databases share one server per process,
 * settled by the first PgSocketDir call and reused by later ones. The Windows branch has no
 * server, so asking for a PostgreSQL database there throws.
 */
#include "TestStores.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#ifndef _WIN32
#include "record/PostgresConnection.h"
#endif

namespace recordtest {

#ifndef _WIN32
namespace {

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A server of this program's own, for a run outside ctest.
struct OwnServer {
  std::string state;
  // Runs at program exit; an empty state means the server came from the environment, so it is left
  // running.
  ~OwnServer() {
    if (!state.empty())
      std::system(("'" CORVANTA_SOURCE_DIR "/scripts/pg-test-server' stop '" + state + "'").c_str());
  }
};

}  // namespace

const std::string& PgSocketDir() {
  // Constructed before dir because the lambda below writes to it.
  static OwnServer own;
  static const std::string dir = [] {
    const char* state = std::getenv("CORVANTA_PG_STATE");
    // A missing or empty state file reads as an empty line and falls through to starting a server
    // here.
    if (state != nullptr && !ReadLine(state).empty()) return ReadLine(state);
    own.state = (std::filesystem::temp_directory_path() /
                 ("corvanta-pg-state-" + std::to_string(std::random_device()())))
                    .string();
    if (std::system(("'" CORVANTA_SOURCE_DIR "/scripts/pg-test-server' start '" + own.state + "' >/dev/null")
                        .c_str()) != 0)
      throw std::runtime_error("the test's PostgreSQL server did not start");
    return ReadLine(own.state);
  }();
  return dir;
}

std::string NewPgDatabase() {
  static std::atomic<unsigned> made{0};
  std::random_device random;
  // The random part separates processes sharing a server, the counter separates calls within one,
  // as in t123_0 and t123_1.
  const std::string name = "t" + std::to_string(random()) + "_" + std::to_string(made++);
  const std::string server = "postgresql://postgres@/postgres?host=" + PgSocketDir() + "&port=5432";
  record::PostgresConnection admin;
  std::string error;
  // A name of our own making (letters and digits): CREATE DATABASE takes no parameters.
  if (!admin.Open(server, error) || !admin.Run("CREATE DATABASE " + name, error))
    throw std::runtime_error("cannot create a test database: " + error);
  return "postgresql://postgres@/" + name + "?host=" + PgSocketDir() + "&port=5432";
}

#else
// The Windows build has no PostgreSQL: its tests take SQLite only.
const std::string& PgSocketDir() {
  static const std::string none;
  return none;
}
std::string NewPgDatabase() {
  throw std::runtime_error("no PostgreSQL in the Windows build");
}
#endif

TestStore::TestStore(Kind k) : kind(k) {
  text = kind == Kind::Sqlite ? "sqlite:" + dir.File("record.db") : NewPgDatabase();
}

}  // namespace recordtest
