// Test-only: stats databases damaged the ways a disk or a careless tool
// damages them, each made from a real file that the service wrote.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/app_db.h"

namespace quill::testing {

enum class Damage {
  Garbage,          // 64 KiB of random bytes in place of the file
  Truncated,        // the file cut in the middle of a page
  OverwrittenPage,  // the page of the schema's version overwritten
};

inline const char* DamageName(Damage damage) {
  switch (damage) {
    case Damage::Garbage: return "Garbage";
    case Damage::Truncated: return "Truncated";
    case Damage::OverwrittenPage: return "OverwrittenPage";
  }
  return "?";
}

inline std::string ReadHostFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteHostFile(const std::string& hostPath, const std::string& bytes) {
  std::ofstream(hostPath, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// A database the service made in `folder` (one application registered),
// closed, so that everything is in the main file.
inline void WriteSoundDatabase(const std::u16string& folder) {
  AppDb db(folder);
  db.Open();
  std::vector<ObservedApp> apps{ObservedApp{1, 0, 0, u"", u"C:\\Tools\\sound.exe", u"S-1-5-21-1"}};
  db.UpsertApps(apps);
  db.Close();
}

// One number that the sqlite3 library reads from the file.
inline std::int64_t QueryNumber(const std::string& hostPath, const std::string& sql) {
  sqlite3* db = nullptr;
  std::int64_t value = -1;
  if (sqlite3_open_v2(hostPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  if (value < 0) throw std::runtime_error("cannot read " + sql + " from " + hostPath);
  return value;
}

// Damages the sound database at `hostPath`; the damaged file's bytes.
inline std::string DamageDatabase(const std::string& hostPath, Damage damage) {
  switch (damage) {
    case Damage::Garbage:
      WriteHostFile(hostPath, RandomBytes(64 * 1024, 41));
      break;
    case Damage::Truncated: {
      const std::string bytes = ReadHostFile(hostPath);
      WriteHostFile(hostPath, bytes.substr(0, bytes.size() / 2 + 100));
      break;
    }
    case Damage::OverwrittenPage: {
      const std::int64_t page = QueryNumber(hostPath, "SELECT rootpage FROM sqlite_master WHERE name = 'schemaMeta';");
      const std::int64_t pageSize = QueryNumber(hostPath, "PRAGMA page_size;");
      std::fstream file(hostPath, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp((page - 1) * pageSize);
      const std::string garbage(static_cast<std::size_t>(pageSize), '\x5a');
      file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
      break;
    }
  }
  return ReadHostFile(hostPath);
}

}  // namespace quill::testing
