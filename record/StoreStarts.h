#pragma once
// Each kind of store's opening, for Store::Open.
#include <memory>
#include <string>

#include "record/Store.h"
#include "record/StoreText.h"

namespace record {

std::unique_ptr<Store> OpenSqliteStore(const StoreText& text, std::string& error);
std::unique_ptr<Store> OpenPostgresStore(const StoreText& text, std::uint32_t abandonedAfterSeconds,
                                         std::string& error);

}  // namespace record
