#include "database/tests/app_db_fixture.h"

#include <filesystem>
#include <fstream>

#include "database/tests/sqlite_cli.h"
#include "common/service_log.h"

namespace quill {


AppDbTest::~AppDbTest() {
  db_.Close();
  ServiceLog::Shutdown();
}

std::string AppDbTest::Sql(const std::string& sql) const { return testing::SqliteCli(DbHostPath(), sql); }

void AppDbTest::UseFixture(const std::string& name) {
  machine_.MakeFolder(kFolder);
  std::filesystem::copy_file(std::string(QUILL_DB_FIXTURES) + "/" + name, DbHostPath(),
                             std::filesystem::copy_options::overwrite_existing);
}

void AppDbTest::CorruptTable(const std::string& table) {
  db_.Close();  // the last connection's close moves the log into the file
  const std::int64_t page = std::stoll(Sql("SELECT rootpage FROM sqlite_master WHERE name = '" + table + "';"));
  const std::int64_t pageSize = std::stoll(Sql("PRAGMA page_size;"));
  std::fstream file(DbHostPath(), std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((page - 1) * pageSize);
  const std::string garbage(static_cast<std::size_t>(pageSize), '\x5a');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  file.close();
  db_.Open();
}

std::vector<std::string> AppDbTest::LogLines() {
  ServiceLog::Shutdown();
  std::vector<std::string> lines;
  const std::u16string logFile = std::u16string(kFolder) + u"\\logs\\quillsvc.log";
  if (!machine_.Exists(logFile)) return lines;
  const std::string text = machine_.ReadFile(logFile);
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t level = line.find(" [");
    lines.push_back(level == std::string::npos ? line : line.substr(level + 1));
  }
  return lines;
}

std::vector<std::string> AppDbTest::LogLinesWith(const std::string& part) {
  std::vector<std::string> matching;
  for (std::string& line : LogLines()) {
    if (line.find(part) != std::string::npos) matching.push_back(std::move(line));
  }
  return matching;
}

}  // namespace quill
