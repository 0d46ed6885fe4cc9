// The load's repair on arbitrary bytes (the parser alone has its own target):
// it never fails, its result agrees with itself, and once the repaired
// settings are written in the current form, loading them repairs no value
// and, from the second rewrite on, changes nothing: a damaged file is copied
// and repaired once, not at every start. (Two steps of the format are lossy
// once: rule texts lose spaces that only NUL bytes or quotes kept from the
// trim, since the writer does not quote them; and the form checks are plain
// text searches, so a rule path holding "serviceName:" rewrites the file at
// each load, with nothing repaired.)
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config_repair.h"
#include "config/service_config.h"
#include "fuzz_check.h"

namespace {

using quill::fuzz::Check;

// The load of what a rewrite of `config` puts on disk.
quill::RepairedConfig Reload(const quill::ServiceConfig& config) {
  const quill::RepairedConfig reloaded = quill::RepairLoadedConfig(quill::ServiceConfig::Serialize(config), true);
  Check(!reloaded.valuesRepaired);
  return reloaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says whether the file had its byte-order mark.
  const bool hadByteOrderMark = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const quill::RepairedConfig repaired = quill::RepairLoadedConfig(text, hadByteOrderMark);
  Check(repaired.rewrite == !repaired.reasons.empty());
  Check(!repaired.valuesRepaired || repaired.rewrite);

  const quill::RepairedConfig once = Reload(repaired.config);
  Check(Reload(once.config).config == once.config);
  return 0;
}
