// The mDNS announcement parser over 10,000 announcements, against a bare
// walk of the same datagrams (header, every owner name read, fixed part,
// RDATA skipped): the ratio shows what the parser's judging of the records
// costs over reading them at all.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "baseline_ratio.h"
#include "discovery/dns_messages.h"
#include "discovery/passive_announcements.h"
#include "dns_message_writer.h"
#include "world_size.h"

namespace {

struct Announcement {
  std::vector<std::uint8_t> bytes;
  quill::LocalDeviceDetection sender;
};

// One announcement per host: its A record, a PTR to its instance, the
// instance's SRV and a TXT record with a model, as printers and media
// devices send them.
const std::vector<Announcement>& Announcements() {
  static const std::vector<Announcement> announcements = [] {
    const int count = quill::bench::WorldSize(10000, 50);
    std::vector<Announcement> made;
    made.reserve(count);
    for (int i = 0; i < count; ++i) {
      const std::array<std::uint8_t, 4> address = {10, 77, static_cast<std::uint8_t>(i >> 8),
                                                   static_cast<std::uint8_t>(i & 0xFF)};
      const std::string host = "host-" + std::to_string(i) + ".local";
      const std::string instance = "Device " + std::to_string(i) + "._ipp._tcp.local";
      Announcement announcement;
      announcement.bytes = quill::testing::DnsMessageWriter(4)
                               .Ptr("_ipp._tcp.local", instance)
                               .Srv(instance, host, 631)
                               .Txt(instance, {"txtvers=1", "ty=Printer", "md=Model " + std::to_string(i % 37)})
                               .A(host, address)
                               .Bytes();
      announcement.sender.addressFamily = 4;
      std::copy(address.begin(), address.end(), announcement.sender.ipAddr.begin());
      made.push_back(std::move(announcement));
    }
    return made;
  }();
  return announcements;
}

std::int64_t TotalBytes() {
  std::int64_t total = 0;
  for (const Announcement& announcement : Announcements()) total += static_cast<std::int64_t>(announcement.bytes.size());
  return total;
}

void BM_ParseMdnsAnnouncement(benchmark::State& state) {
  const std::vector<Announcement>& announcements = Announcements();
  for (auto _ : state) {
    for (const Announcement& announcement : announcements) {
      quill::LocalDeviceDetection detection = announcement.sender;
      if (!quill::ParseMdnsAnnouncement(announcement.bytes, detection)) {
        state.SkipWithError("an announcement was refused");
        return;
      }
      benchmark::DoNotOptimize(detection.metadata.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes());
}
BENCHMARK(BM_ParseMdnsAnnouncement);

// Reads what any reader of the records must read, and judges nothing.
void BM_BareMdnsWalk(benchmark::State& state) {
  const std::vector<Announcement>& announcements = Announcements();
  for (auto _ : state) {
    for (const Announcement& announcement : announcements) {
      const std::span<const std::uint8_t> datagram(announcement.bytes);
      const std::size_t records = quill::ReadDnsUint16(datagram, 6) + quill::ReadDnsUint16(datagram, 8) +
                                  quill::ReadDnsUint16(datagram, 10);
      std::size_t position = quill::kDnsHeaderSize;
      std::size_t labels = 0;
      for (std::size_t i = 0; i < records && position + 10 <= datagram.size(); ++i) {
        labels += quill::ReadDnsName(datagram, position).size();
        if (position + 10 > datagram.size()) break;
        position += 10 + quill::ReadDnsUint16(datagram, position + 8);
      }
      benchmark::DoNotOptimize(labels);
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes());
}
BENCHMARK(BM_BareMdnsWalk);

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(argc, argv, {{"BM_ParseMdnsAnnouncement", "BM_BareMdnsWalk"}});
}
