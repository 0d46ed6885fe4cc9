// The baseline of the database benchmarks: one prepared statement run over
// every row in one transaction on a fresh file of a scratch machine, with the
// service's connection pragmas and only the schema the caller gives.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "platform/test_machine.h"

namespace quill::bench {

// Times `bind` + step for each row in `rows` and the close, whose checkpoint
// moves the rows from the write-ahead log into the file (a measured side
// that commits in batches pays such checkpoints as it goes); set-up is
// untimed.
template <typename Rows, typename Bind>
void RunBareInsert(benchmark::State& state, const char* schema, const char* insertSql, const Rows& rows,
                   Bind bind) {
  for (auto _ : state) {
    state.PauseTiming();
    platform::TestMachine machine;
    sqlite3* db = nullptr;
    sqlite3_open(machine.HostPath(u"C:\\bare.db").c_str(), &db);
    const std::string setUp =
        std::string("PRAGMA journal_mode = WAL;PRAGMA synchronous = NORMAL;PRAGMA busy_timeout = 5000;") + schema;
    if (sqlite3_exec(db, setUp.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
    }
    state.ResumeTiming();
    sqlite3_stmt* insert = nullptr;
    sqlite3_exec(db, "BEGIN IMMEDIATE TRANSACTION;", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, insertSql, -1, &insert, nullptr);
    for (const auto& row : rows) {
      sqlite3_reset(insert);
      sqlite3_clear_bindings(insert);
      bind(insert, row);
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("bare insert failed");
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT TRANSACTION;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
}

}  // namespace quill::bench
