// The ask callouts of quilldrv with the driver loaded into the in-process
// kernel and filtering engine.
//
// BM_AskClassifyCacheHit: one engine classify at the IPv4 connect layer that
// reaches AskClassify as the reauthorization of a completed connection whose
// allow verdict is remembered (the take from the verdict cache, the permit).
// BM_EmptyCalloutClassify: the same engine classify at the IPv6 connect
// layer, where an empty classify function stands in the ask callout's place;
// both layers carry the driver's aggregate filter too. The ratio of their
// rates shows the ask callout's own cost; 0.67 or more means within 1.5x.
//
// BM_HeldBurstAnswered: 3,000 new connections of 300 programs are held and
// answered (allow) by a client thread that works like the service (parked
// WAIT_EVENT, GET_ASK_REQUESTS, one SET_VERDICT per request); every
// connection must end decided. Prints the wall time per decision and how
// many were permitted (the rest were pushed out of the 512 held).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "baseline_ratio.h"
#include "driver/callout_table.h"
#include "driver/driver_entry.h"
#include "driver/verdict_cache.h"
#include "platform/device_io.h"
#include "platform/filtering_engine.h"
#include "platform/kernel_device_io.h"
#include "platform/kernel_io_manager.h"
#include "platform/kernel_wfp.h"
#include "platform/simulated_network.h"
#include "platform/sync.h"
#include "platform/token.h"
#include "quilldrv/control_interface.h"
#include "quilldrv/wfp_contract.h"

namespace {

using namespace quill::platform;
namespace kernel = quill::platform::kernel;
namespace drv = quill::drv;

constexpr Guid kEmptyCallout = QuillKey(0x9F);
constexpr int kBatch = 512;

void EmptyClassify(const WfpClassifyRequest*, const kernel::IncomingMetadataValues*, kernel::NetBufferList*,
                   const void*, const WfpClassifyFilter*, std::uint64_t, WfpClassifyOut*) {}

// The engine with the driver loaded and the service's session.
class LoadedDriver {
 public:
  LoadedDriver() {
    ok_ = kernel::LoadDriver(drv::kDriverServiceName, drv::DriverEntry) == STATUS_SUCCESS;
    WfpSessionOptions options;
    options.flags = FWPM_SESSION_FLAG_DYNAMIC;
    ok_ = ok_ && engine_.OpenSession(options, session_) == S_OK;
  }
  ~LoadedDriver() {
    if (session_ != 0) engine_.CloseSession(session_);
    kernel::UnloadDriver(drv::kDriverServiceName);
  }

  // A management callout and one filter naming it, in the driver's sublayer.
  bool AddCalloutFilter(const Guid& layer, const Guid& callout, std::uint64_t rawContext) {
    WfpCallout management;
    management.calloutKey = callout;
    management.displayData.name = u"bench callout";
    management.applicableLayer = layer;
    WfpFilter filter;
    filter.displayData.name = u"bench filter";
    filter.layerKey = layer;
    filter.subLayerKey = QUILL_SUBLAYER_KEY;
    filter.weight = WfpValue::Uint8(8);
    filter.action = {FWP_ACTION_CALLOUT_UNKNOWN, callout};
    filter.rawContext = rawContext;
    return engine_.AddCallout(session_, management, nullptr) == S_OK &&
           engine_.AddFilter(session_, filter, nullptr) == S_OK;
  }

  bool Ok() const { return ok_; }
  FilteringEngine& Engine() { return engine_; }

 private:
  FilteringEngine engine_;
  kernel::ScopedFilteringEngine installed_{engine_};
  WfpHandle session_ = 0;
  bool ok_ = false;
};

TokenAccessRecord PathToken() {
  return TokenAccessInformationBuilder().Add(TokenSidList::Groups, *Sid::FromText(u"S-1-5-21-1-2-3-1001")).Build();
}

// Reauthorizations after completion at `layer`, one per local port. Both
// benchmarks classify the same values, only the layer differs.
std::vector<WfpClassifyRequest> Reauthorizations(const Guid& layer, const TokenAccessRecord& token) {
  std::vector<WfpClassifyRequest> requests(kBatch);
  for (int i = 0; i < kBatch; ++i) {
    WfpClassifyRequest& r = requests[i];
    r.layerKey = layer;
    r.values.push_back({FWPM_CONDITION_IP_PROTOCOL, WfpValue::Uint8(6)});
    r.values.push_back({FWPM_CONDITION_IP_LOCAL_ADDRESS, WfpValue::Uint32(0xC0A8010A)});
    r.values.push_back({FWPM_CONDITION_IP_REMOTE_ADDRESS, WfpValue::Uint32(0x5DB8D822)});
    r.values.push_back(
        {FWPM_CONDITION_IP_LOCAL_PORT, {FwpDataType::Uint16, static_cast<std::uint64_t>(40000 + i), {}, nullptr}});
    r.values.push_back({FWPM_CONDITION_IP_REMOTE_PORT, {FwpDataType::Uint16, 443, {}, nullptr}});
    r.values.push_back({FWPM_CONDITION_ALE_USER_ID, WfpValue::Token(token.get())});
    r.values.push_back({FWPM_CONDITION_FLAGS, WfpValue::Uint32(FWP_CONDITION_FLAG_IS_REAUTHORIZE)});
    r.values.push_back(
        {FWPM_CONDITION_ALE_REAUTH_REASON, WfpValue::Uint32(FWP_CONDITION_REAUTHORIZE_REASON_CLASSIFY_COMPLETION)});
  }
  return requests;
}

// Classifies the batch over and over; `refill` runs untimed before each pass.
template <typename Refill>
void ClassifyBatches(benchmark::State& state, FilteringEngine& engine, const std::vector<WfpClassifyRequest>& batch,
                     std::uint32_t expected, Refill refill) {
  refill();
  int next = 0;
  for (auto _ : state) {
    if (next == kBatch) {
      state.PauseTiming();
      refill();
      next = 0;
      state.ResumeTiming();
    }
    const WfpClassifyResult result = engine.Classify(batch[next++]);
    if (result.actionType != expected) {
      state.SkipWithError("unexpected action");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AskClassifyCacheHit(benchmark::State& state) {
  LoadedDriver driver;
  if (!driver.Ok() ||
      !driver.AddCalloutFilter(FWPM_LAYER_ALE_AUTH_CONNECT_V4, QUILL_CALLOUT_ASK_CONNECT_V4, QUILL_ASK_RAW_CONTEXT)) {
    state.SkipWithError("driver set-up failed");
    return;
  }
  const TokenAccessRecord token = PathToken();
  const std::vector<WfpClassifyRequest> batch = Reauthorizations(FWPM_LAYER_ALE_AUTH_CONNECT_V4, token);
  std::vector<drv::VerdictKey> keys(kBatch);
  const drv::CalloutRow& row = *drv::FindAskRow(FWPM_LAYER_ALE_AUTH_CONNECT_V4);
  for (int i = 0; i < kBatch; ++i) drv::BuildVerdictKey(&batch[i], nullptr, row, &keys[i]);
  // Remembered in classify order, so each take finds its entry first.
  auto refill = [&] {
    for (const drv::VerdictKey& key : keys) drv::VerdictCacheStore(key, QUILL_VERDICT_ALLOW);
  };
  ClassifyBatches(state, driver.Engine(), batch, FWP_ACTION_PERMIT, refill);
  drv::VerdictCacheClear();
}
BENCHMARK(BM_AskClassifyCacheHit);

void BM_EmptyCalloutClassify(benchmark::State& state) {
  LoadedDriver driver;
  std::uint32_t id = 0;
  kernel::DeviceObject device;
  const kernel::CalloutRegistration empty{kEmptyCallout, 0, EmptyClassify, nullptr, nullptr};
  if (!driver.Ok() || kernel::CalloutRegister(&device, &empty, &id) != STATUS_SUCCESS ||
      !driver.AddCalloutFilter(FWPM_LAYER_ALE_AUTH_CONNECT_V6, kEmptyCallout, 0)) {
    state.SkipWithError("driver set-up failed");
    return;
  }
  const TokenAccessRecord token = PathToken();
  const std::vector<WfpClassifyRequest> batch = Reauthorizations(FWPM_LAYER_ALE_AUTH_CONNECT_V6, token);
  // The empty callout leaves CONTINUE, so the layer's default permit answers.
  ClassifyBatches(state, driver.Engine(), batch, FWP_ACTION_PERMIT, [] {});
  kernel::CalloutUnregisterByKey(&kEmptyCallout);
}
BENCHMARK(BM_EmptyCalloutClassify);

// The service's side of the burst: answers every held request with allow.
class AnsweringClient {
 public:
  explicit AnsweringClient(DeviceHandle& handle) : handle_(handle), thread_([this] { Run(); }) {}
  ~AnsweringClient() {
    stop_.store(true);
    while (!finished_.load()) {
      handle_.CancelIoEx();
      std::this_thread::yield();
    }
    thread_.join();
  }
  std::uint64_t Answered() const { return answered_.load(); }

 private:
  void Run() {
    std::vector<std::uint8_t> batch(1 << 20);
    while (!stop_.load()) {
      QUILL_EVENT_NOTIFICATION notification{};
      if (Call(IOCTL_QUILL_WAIT_EVENT, nullptr, 0, &notification, sizeof(notification)) != ERROR_SUCCESS) break;
      if ((notification.eventBits & QUILL_EVENT_ASK_PENDING) == 0) continue;
      if (Call(IOCTL_QUILL_GET_ASK_REQUESTS, nullptr, 0, batch.data(), static_cast<std::uint32_t>(batch.size())) !=
          ERROR_SUCCESS) {
        break;
      }
      QUILL_ASK_BATCH header;
      std::memcpy(&header, batch.data(), sizeof(header));
      std::size_t at = sizeof(header);
      for (std::uint32_t i = 0; i < header.count; ++i) {
        QUILL_ASK_REQUEST record;
        std::memcpy(&record, batch.data() + at, sizeof(record));
        at += record.size;
        QUILL_VERDICT verdict{record.requestId, QUILL_VERDICT_ALLOW, 0};
        if (Call(IOCTL_QUILL_SET_VERDICT, &verdict, sizeof(verdict), nullptr, 0) == ERROR_SUCCESS) ++answered_;
      }
    }
    finished_.store(true);
  }

  Win32Error Call(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                  std::uint32_t outputLength) {
    Event event(EventReset::Manual);
    Overlapped overlapped;
    overlapped.event = &event;
    handle_.DeviceIoControl(code, input, inputLength, output, outputLength, nullptr, &overlapped);
    std::uint32_t bytes = 0;
    return GetOverlappedResult(overlapped, &bytes, INFINITE);
  }

  DeviceHandle& handle_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<std::uint64_t> answered_{0};
  std::thread thread_;
};

void BM_HeldBurstAnswered(benchmark::State& state) {
  constexpr int kPrograms = 300, kPerProgram = 10;
  for (auto _ : state) {
    LoadedDriver driver;
    SimulatedNetwork network;
    kernel::InProcessDeviceIo io;
    ScopedDeviceIoProvider provider(io);
    DeviceHandle handle;
    if (!driver.Ok() ||
        !driver.AddCalloutFilter(FWPM_LAYER_ALE_AUTH_CONNECT_V4, QUILL_CALLOUT_ASK_CONNECT_V4, QUILL_ASK_RAW_CONTEXT) ||
        CreateDeviceFile(QUILL_USER_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, &handle) != ERROR_SUCCESS) {
      state.SkipWithError("driver set-up failed");
      return;
    }
    std::vector<std::uint64_t> connections;
    connections.reserve(kPrograms * kPerProgram);
    std::uint64_t permitted = 0, blocked = 0, waiting = 0;
    const auto start = std::chrono::steady_clock::now();
    {
      AnsweringClient client(handle);
      for (int n = 0; n < kPerProgram; ++n) {
        for (int p = 0; p < kPrograms; ++p) {
          ConnectionRequest request;
          request.endpoints = {
              4, 6, "192.168.1.10", static_cast<std::uint16_t>(20000 + n * kPrograms + p), "93.184.216.34", 443, 7,
              0, 1};
          request.process.processId = 1000 + p;
          request.process.devicePath = u"\\Device\\HarddiskVolume3\\Apps\\App" + std::u16string(1, u'A' + p % 26) +
                                       std::u16string(1, u'A' + p / 26) + u".exe";
          request.process.userSid = "S-1-5-21-1-2-3-1001";
          connections.push_back(network.Open(request).connectionId);
        }
      }
      for (std::uint64_t id : connections) {
        switch (network.Wait(id, std::chrono::seconds(30)).outcome) {
          case ConnectionOutcome::Permitted:
            ++permitted;
            break;
          case ConnectionOutcome::Blocked:
            ++blocked;
            break;
          case ConnectionOutcome::Waiting:
            ++waiting;
            break;
        }
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (waiting != 0) state.SkipWithError("connections were left undecided");
    state.counters["decisions"] = static_cast<double>(permitted + blocked);
    state.counters["permitted"] = static_cast<double>(permitted);
    state.counters["pushed_out"] = static_cast<double>(blocked);
    state.counters["us_per_decision"] = seconds * 1e6 / static_cast<double>(connections.size());
  }
}
BENCHMARK(BM_HeldBurstAnswered)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(
      argc, argv, {{"BM_AskClassifyCacheHit", "BM_EmptyCalloutClassify", "items_per_second", ">= 0.67"}});
}
