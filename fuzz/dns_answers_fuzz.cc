// The readers of DNS-format answers over arbitrary datagrams: names read at
// any position stay inside the datagram and within nine pointer levels, the
// answer entries are never empty names, and a name read back from a datagram
// either makes a well-formed query or none.
#include <cstddef>
#include <cstdint>
#include <span>

#include "discovery/dns_messages.h"
#include "fuzz_check.h"

using quill::fuzz::Check;

namespace {

// A query holds its question name in label form: labels of 1 to 63 bytes
// that end at a zero byte, 255 bytes at most, then type and class.
void CheckQuery(const std::vector<std::uint8_t>& query) {
  Check(query.size() >= 12 + 1 + 4);
  std::size_t at = 12;
  while (query[at] != 0) {
    Check(query[at] <= 63);
    at += 1 + query[at];
    Check(at < query.size());
  }
  Check(at - 12 + 1 <= 255);
  Check(at + 1 + 4 == query.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> datagram(data, size);
  for (std::size_t start = 0; start < size && start < 64; start += 7) {
    std::size_t position = start;
    const std::vector<std::string> labels = quill::ReadDnsName(datagram, position);
    Check(position <= size);
    std::size_t total = 0;
    for (const std::string& label : labels) total += label.size();
    Check(total <= 9 * size);
    const std::string name = quill::JoinDnsLabels(labels);
    if (const auto query = quill::BuildDnsPointerQuery(name)) CheckQuery(*query);
  }
  for (const quill::DnsAnswerEntry& entry : quill::ReadDnsAnswerEntries(datagram, quill::ReadTxtStrings::Yes)) {
    Check(entry.type == quill::kDnsTypePtr || entry.type == quill::kDnsTypeSrv || entry.type == quill::kDnsTypeTxt);
    Check(!entry.text.empty());
    Check(entry.type != quill::kDnsTypeTxt || entry.text.size() <= 255);
  }
  if (const auto record = quill::ReadPointerQueryAnswer(datagram, {10, 77, 0, 1}, 5353, "mdns", 0)) {
    Check(!record->metadata.empty() && record->services.size() == 1);
  }
  return 0;
}
