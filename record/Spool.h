#pragma once
// Records that the line's store could not take (the server was gone) wait in a local
// SQLite file, the spool, until they are sent. Each attempt has its own id and the store
// adds an id once, so a send cut short and sent again sends nothing twice; an attempt
// leaves the spool only once the store has it.
#include <cstdint>
#include <string>

#include "record/Store.h"

namespace record {

// Beside the station: in the folder it runs in.
constexpr const char* DEFAULT_SPOOL = "corvanta-spool.db";

// Sends the spool's attempts to store, oldest first. sent counts those the store now has;
// one that it refuses (its number was given to another unit meanwhile) stays in the spool,
// the rest go on, and false is returned with the reasons in error.
bool SendSpool(Store& spool, Store& store, std::uint64_t& sent, std::string& error);

}  // namespace record
