// The control interface of quilldrv, shared by the driver and the service:
// device names, I/O control codes, every record that crosses the device, the
// event bits and the identity contract. Records are little-endian and laid
// out exactly as the asserts below pin them; reserved fields are 0 both ways.
// tests/records_decoder.py reads and writes them from the layout tables,
// independently of this header.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/device_io_codes.h"

static_assert(std::endian::native == std::endian::little, "the records are little-endian");

// Device and access.
inline constexpr char16_t QUILL_DEVICE_NAME[] = u"\\Device\\Quillmarrow";
inline constexpr char16_t QUILL_SYMBOLIC_LINK_NAME[] = u"\\DosDevices\\Quillmarrow";
inline constexpr char16_t QUILL_USER_DEVICE_PATH[] = u"\\\\.\\Quillmarrow";
inline constexpr char16_t QUILL_DEVICE_SDDL[] = u"D:P(A;;GA;;;SY)(A;;GA;;;BA)";

// I/O control codes: device type 0x8000, buffered, functions 0x800 to 0x80D.
inline constexpr std::uint32_t QUILL_DEVICE_TYPE = 0x8000;
constexpr std::uint32_t QuillReadCode(std::uint32_t function) {
  return quill::platform::CtlCode(QUILL_DEVICE_TYPE, function, quill::platform::METHOD_BUFFERED,
                                  quill::platform::FILE_READ_ACCESS);
}
constexpr std::uint32_t QuillWriteCode(std::uint32_t function) {
  return quill::platform::CtlCode(QUILL_DEVICE_TYPE, function, quill::platform::METHOD_BUFFERED,
                                  quill::platform::FILE_WRITE_ACCESS);
}
inline constexpr std::uint32_t IOCTL_QUILL_WAIT_EVENT = QuillReadCode(0x800);
inline constexpr std::uint32_t IOCTL_QUILL_GET_ASK_REQUESTS = QuillReadCode(0x801);
inline constexpr std::uint32_t IOCTL_QUILL_SET_VERDICT = QuillWriteCode(0x802);
inline constexpr std::uint32_t IOCTL_QUILL_GET_NODE_DATA = QuillReadCode(0x803);
inline constexpr std::uint32_t IOCTL_QUILL_SET_CONFIG = QuillWriteCode(0x804);
inline constexpr std::uint32_t IOCTL_QUILL_GET_DISCARDS = QuillReadCode(0x805);
inline constexpr std::uint32_t IOCTL_QUILL_GET_NODE_CHART = QuillReadCode(0x806);
inline constexpr std::uint32_t IOCTL_QUILL_GET_CHART_RANGE = QuillReadCode(0x807);
inline constexpr std::uint32_t IOCTL_QUILL_SET_POWER_TRANSITION = QuillWriteCode(0x808);
inline constexpr std::uint32_t IOCTL_QUILL_GET_REALTIME_SNAPSHOT = QuillReadCode(0x809);
inline constexpr std::uint32_t IOCTL_QUILL_RESET_COUNTERS = QuillWriteCode(0x80A);
inline constexpr std::uint32_t IOCTL_QUILL_GET_DISCARDS_V2 = QuillReadCode(0x80B);
inline constexpr std::uint32_t IOCTL_QUILL_GET_IDENTITY_CONTRACT = QuillReadCode(0x80C);
inline constexpr std::uint32_t IOCTL_QUILL_GET_REPLY_EVIDENCE = QuillReadCode(0x80D);

static_assert(IOCTL_QUILL_WAIT_EVENT == 0x80006000);
static_assert(IOCTL_QUILL_GET_ASK_REQUESTS == 0x80006004);
static_assert(IOCTL_QUILL_SET_VERDICT == 0x8000A008);
static_assert(IOCTL_QUILL_GET_NODE_DATA == 0x8000600C);
static_assert(IOCTL_QUILL_SET_CONFIG == 0x8000A010);
static_assert(IOCTL_QUILL_GET_DISCARDS == 0x80006014);
static_assert(IOCTL_QUILL_GET_NODE_CHART == 0x80006018);
static_assert(IOCTL_QUILL_GET_CHART_RANGE == 0x8000601C);
static_assert(IOCTL_QUILL_SET_POWER_TRANSITION == 0x8000A020);
static_assert(IOCTL_QUILL_GET_REALTIME_SNAPSHOT == 0x80006024);
static_assert(IOCTL_QUILL_RESET_COUNTERS == 0x8000A028);
static_assert(IOCTL_QUILL_GET_DISCARDS_V2 == 0x8000602C);
static_assert(IOCTL_QUILL_GET_IDENTITY_CONTRACT == 0x80006030);
static_assert(IOCTL_QUILL_GET_REPLY_EVIDENCE == 0x80006034);

// Event bits of QUILL_EVENT_NOTIFICATION.
inline constexpr std::uint64_t QUILL_EVENT_ASK_PENDING = 0x1;
inline constexpr std::uint64_t QUILL_EVENT_LOCAL_INCOMING = 0x2;
inline constexpr std::uint64_t QUILL_EVENT_DISCARDS = 0x4;

inline constexpr std::uint32_t QUILL_IDENTITY_CONTRACT_VERSION = 1;
inline constexpr std::uint32_t QUILL_VERDICT_ALLOW = 1;
inline constexpr std::uint32_t QUILL_VERDICT_BLOCK = 2;

// Settings groups of QUILL_DRIVER_SETTINGS.mask.
inline constexpr std::uint32_t QUILL_SETTINGS_FLOW_STATS = 0x1;
inline constexpr std::uint32_t QUILL_SETTINGS_RETENTION = 0x2;
inline constexpr std::uint32_t QUILL_SETTINGS_DISCARD_TELEMETRY = 0x4;
inline constexpr std::uint32_t QUILL_SETTINGS_DISCARD_LIMITS = 0x8;
inline constexpr std::uint32_t QUILL_SETTINGS_CHARTS = 0x10;
inline constexpr std::uint32_t QUILL_SETTINGS_LOCAL_PREFIXES = 0x20;
inline constexpr std::uint32_t QUILL_SETTINGS_ALL = 0x3F;
inline constexpr std::uint32_t QUILL_MAX_LOCAL_PREFIXES = 32;

// Node query sections.
inline constexpr std::uint32_t QUILL_SECTION_APPS = 0x2;
inline constexpr std::uint32_t QUILL_SECTION_INSTANCES = 0x4;
inline constexpr std::uint32_t QUILL_SECTION_FLOWS = 0x8;
inline constexpr std::uint32_t QUILL_SECTION_IDENTITIES = 0x10;
inline constexpr std::uint32_t QUILL_SECTION_DEFAULT = 0x17;

// Flow and discard flags.
inline constexpr std::uint32_t QUILL_FLOW_INTERNET = 0x1;
inline constexpr std::uint32_t QUILL_FLOW_LOOPBACK = 0x2;
inline constexpr std::uint32_t QUILL_FLOW_CLOSED = 0x4;
inline constexpr std::uint32_t QUILL_FLOW_RECEIVED = 0x8;
inline constexpr std::uint32_t QUILL_APP_ROW_NO_FLOW = 0x10000;
inline constexpr std::uint32_t QUILL_DISCARD_INTERNET = 0x1;
inline constexpr std::uint32_t QUILL_DISCARD_LOOPBACK = 0x2;
inline constexpr std::uint32_t QUILL_DISCARD_METADATA = 0x4;
inline constexpr std::uint32_t QUILL_DISCARD_NO_METADATA = 0x8;

// Fixed sizes and limits of replies.
inline constexpr std::uint32_t QUILL_ASK_REQUEST_FIXED_SIZE = 112;
inline constexpr std::uint32_t QUILL_MAX_SID_LENGTH = 68;
inline constexpr std::uint32_t QUILL_REPLY_EVIDENCE_CAPACITY = 16384;
inline constexpr std::uint32_t QUILL_REPLY_EVIDENCE_MIN_OUTPUT = 32 + QUILL_REPLY_EVIDENCE_CAPACITY * 72;
inline constexpr std::uint32_t QUILL_REALTIME_MAX_ROWS = 110376;

extern "C" {

typedef struct QUILL_COUNTERS {
  std::uint64_t firstSeen;
  std::uint64_t lastActivity;
  std::uint64_t totalBytes[2];  // index 0 inbound, 1 outbound
  std::uint64_t deltaBytes[2];
  std::uint64_t rate[2];
  std::uint64_t rateBytes[2];
  std::uint64_t rateTime[2];
} QUILL_COUNTERS;

typedef struct QUILL_EVENT_NOTIFICATION {
  std::uint64_t eventBits;
  std::uint64_t value;
} QUILL_EVENT_NOTIFICATION;

typedef struct QUILL_ASK_BATCH {
  std::uint32_t totalSize;
  std::uint32_t count;
} QUILL_ASK_BATCH;

// The fixed part of one held connection; the variable area follows it.
typedef struct QUILL_ASK_REQUEST {
  std::uint32_t size;
  std::uint32_t reserved0;
  std::uint64_t requestId;
  std::uint32_t direction;
  std::uint32_t protocol;
  std::uint32_t ipVersion;
  std::uint32_t localPort;
  std::uint32_t remotePort;
  std::uint8_t localAddress[16];
  std::uint8_t remoteAddress[16];
  std::uint32_t processId;
  std::uint32_t imagePathOffset;
  std::uint32_t imagePathLength;
  std::uint32_t userSidOffset;
  std::uint32_t userSidLength;
  std::uint32_t identityKind;
  std::uint32_t packageSidOffset;
  std::uint32_t packageSidLength;
  std::uint32_t serviceSidsOffset;
  std::uint32_t serviceSidCount;
  std::uint32_t reserved1;
} QUILL_ASK_REQUEST;

typedef struct QUILL_VERDICT {
  std::uint64_t requestId;
  std::uint32_t verdict;
  std::uint32_t reserved;
} QUILL_VERDICT;

typedef struct QUILL_LOCAL_PREFIX {
  std::uint32_t family;
  std::uint32_t prefixLength;
  std::uint8_t address[16];
} QUILL_LOCAL_PREFIX;

typedef struct QUILL_DRIVER_SETTINGS {
  std::uint32_t mask;
  std::uint8_t keepClosedFlowsUntilRead;
  std::uint8_t discardTelemetryEnabled;
  std::uint16_t reserved0;
  std::int32_t cnnRetentionDelaySeconds;
  std::uint32_t discardRingCapacity;
  std::uint32_t discardBatchLimit;
  std::uint32_t chartMask;
  std::uint32_t globalChartSeconds;
  std::uint32_t appChartSeconds;
  std::int32_t instanceChartSeconds;
  std::uint32_t flowChartSeconds;
  std::uint32_t localPrefixCount;
  std::uint32_t reserved1;
  QUILL_LOCAL_PREFIX localPrefixes[32];
} QUILL_DRIVER_SETTINGS;

typedef struct QUILL_POWER_STATE {
  std::uint32_t quiesced;
  std::uint32_t reserved;
} QUILL_POWER_STATE;

typedef struct QUILL_NODE_QUERY {
  std::uint32_t sinceAppId;
  std::uint32_t knownNameCount;
  std::uint32_t sections;
  std::uint8_t takeDeltas;
  std::uint8_t reserved[3];
} QUILL_NODE_QUERY;

typedef struct QUILL_NODE_SNAPSHOT {
  std::uint32_t totalSize;
  std::uint32_t nameCount;
  std::uint32_t appCount;
  std::uint32_t instanceCount;
  std::uint32_t flowCount;
  std::uint32_t identityCount;
  std::uint32_t namesOffset;
  std::uint32_t namesLength;
  std::uint32_t appsOffset;
  std::uint32_t instancesOffset;
  std::uint32_t flowsOffset;
  std::uint32_t identitiesOffset;
  QUILL_COUNTERS localTotals;
  QUILL_COUNTERS internetTotals;
} QUILL_NODE_SNAPSHOT;

typedef struct QUILL_NODE_APP {
  std::uint32_t keyHash;
  std::uint32_t appId;
  std::uint32_t nameIndex;
  std::uint32_t identitySidLength;
  std::uint8_t identitySid[68];
  std::uint32_t reserved;
  QUILL_COUNTERS local;
  QUILL_COUNTERS internet;
} QUILL_NODE_APP;

typedef struct QUILL_NODE_INSTANCE {
  QUILL_COUNTERS local;
  QUILL_COUNTERS internet;
  std::uint32_t processId;
  std::uint32_t appId;
  std::uint32_t appKeyHash;
  std::uint32_t reserved;
} QUILL_NODE_INSTANCE;

typedef struct QUILL_NODE_FLOW {
  QUILL_COUNTERS counters;
  std::uint64_t flowId;
  std::uint32_t flowKind;
  std::uint32_t appId;
  std::uint32_t flags;
  std::uint32_t interfaceIndex;
  std::uint32_t direction;
  std::uint32_t protocol;
  std::uint32_t ipVersion;
  std::uint32_t localPort;
  std::uint32_t remotePort;
  std::uint8_t localAddress[16];
  std::uint8_t remoteAddress[16];
  std::uint32_t userSidLength;
  std::uint32_t reserved;
  std::uint8_t userSid[68];
} QUILL_NODE_FLOW;

typedef struct QUILL_NODE_IDENTITY {
  std::uint32_t appId;
  std::uint32_t nameIndex;
  std::uint32_t identitySidLength;
  std::uint32_t reserved;
  std::uint8_t identitySid[68];
} QUILL_NODE_IDENTITY;

typedef struct QUILL_REALTIME_QUERY {
  std::uint32_t size;
  std::uint32_t version;
  std::uint32_t kind;
  std::uint32_t zone;
  std::uint32_t appId;
  std::uint32_t reserved;
} QUILL_REALTIME_QUERY;

typedef struct QUILL_REALTIME_SNAPSHOT {
  std::uint32_t totalSize;
  std::uint32_t version;
  std::uint32_t kind;
  std::uint32_t zone;
  std::uint32_t rowCount;
  std::uint32_t rowSize;
  std::uint64_t driverStartTime;
  std::uint64_t resetGeneration;
  std::uint64_t lastResetTime;
  std::uint64_t snapshotTime;
} QUILL_REALTIME_SNAPSHOT;

typedef struct QUILL_REALTIME_ROW {
  std::uint64_t id;
  std::uint32_t appId;
  std::uint32_t flags;
  std::uint32_t active;
  std::uint32_t processId;
  std::uint32_t rowKind;
  std::uint32_t direction;
  std::uint32_t protocol;
  std::uint32_t ipVersion;
  std::uint32_t localPort;
  std::uint32_t remotePort;
  std::uint8_t localAddress[16];
  std::uint8_t remoteAddress[16];
  std::uint64_t totalBytes[2];
  std::uint64_t rate[2];
  std::uint64_t rateTime[2];
  std::uint64_t lastByteTime[2];
  std::uint64_t firstSeen;
} QUILL_REALTIME_ROW;

typedef struct QUILL_CHART_QUERY {
  std::uint32_t scope;
  std::uint32_t appId;
  std::uint32_t processId;
  std::uint32_t reserved;
  std::uint64_t flowId;
} QUILL_CHART_QUERY;

typedef struct QUILL_CHART_SNAPSHOT {
  std::uint32_t totalSize;
  std::uint32_t scope;
  std::uint32_t appId;
  std::uint32_t processId;
  std::uint32_t seconds;
  std::uint32_t head;
  std::uint64_t reserved;
  std::uint64_t flowId;
  std::uint64_t lastSecond;
} QUILL_CHART_SNAPSHOT;

typedef struct QUILL_CHART_RANGE_QUERY {
  std::uint32_t size;
  std::uint32_t version;
  std::uint32_t scope;
  std::uint32_t appId;
  std::uint32_t processId;
  std::uint32_t maxSeconds;
  std::uint64_t flowId;
  std::uint64_t afterSecond;
} QUILL_CHART_RANGE_QUERY;

typedef struct QUILL_CHART_RANGE_SNAPSHOT {
  std::uint32_t totalSize;
  std::uint32_t version;
  std::uint32_t scope;
  std::uint32_t windowReset;
  std::uint32_t appId;
  std::uint32_t processId;
  std::uint32_t count;
  std::uint32_t seriesCount;
  std::uint64_t flowId;
  std::uint64_t firstSecond;
  std::uint64_t lastSecond;
  std::uint64_t completeSecond;
} QUILL_CHART_RANGE_SNAPSHOT;

typedef struct QUILL_DISCARD_HEADER {
  std::uint32_t totalSize;
  std::uint32_t count;
  std::uint32_t capacity;
  std::uint32_t ingestMode;
  std::uint64_t receivedEventCount;
  std::uint64_t droppedEventCount;
  std::uint64_t coalescedEventCount;
  std::uint64_t queueHighWaterMark;
  std::uint64_t eventsRemaining;
} QUILL_DISCARD_HEADER;

typedef struct QUILL_DISCARD_HEADER_V2 {
  std::uint32_t totalSize;
  std::uint32_t count;
  std::uint32_t capacity;
  std::uint32_t ingestMode;
  std::uint64_t receivedEventCount;
  std::uint64_t droppedEventCount;
  std::uint64_t coalescedEventCount;
  std::uint64_t queueHighWaterMark;
  std::uint64_t eventsRemaining;
  std::uint64_t firstDropTime;
  std::uint64_t lastDropTime;
} QUILL_DISCARD_HEADER_V2;

typedef struct QUILL_DISCARD_RECORD {
  std::uint64_t eventTime;
  std::uint64_t filterId;
  std::uint32_t layerId;
  std::uint32_t direction;
  std::uint32_t zone;
  std::uint32_t ipVersion;
  std::uint32_t protocol;
  std::uint32_t localPort;
  std::uint32_t remotePort;
  std::uint8_t localAddress[16];
  std::uint8_t remoteAddress[16];
  std::uint32_t interfaceIndex;
  std::uint32_t subInterfaceIndex;
  std::uint32_t compartmentId;
  std::uint32_t discardModule;
  std::uint32_t discardReason;
  std::uint32_t processId;
  std::uint32_t flags;
  std::uint32_t ingestMode;
  std::uint32_t coalescedCount;
  std::uint32_t sampleWeight;
  std::uint32_t reserved;
} QUILL_DISCARD_RECORD;

typedef struct QUILL_REPLY_EVIDENCE_HEADER {
  std::uint32_t version;
  std::uint32_t recordSize;
  std::uint32_t count;
  std::uint32_t reserved;
  std::uint64_t driverSession;
  std::uint64_t overwrittenCount;
} QUILL_REPLY_EVIDENCE_HEADER;

typedef struct QUILL_REPLY_EVIDENCE_RECORD {
  std::uint64_t lastSendTime;
  std::uint64_t flowId;
  std::uint32_t ipVersion;
  std::uint32_t protocol;
  std::uint32_t interfaceIndex;
  std::uint32_t compartmentId;
  std::uint16_t localPort;
  std::uint16_t remotePort;
  std::uint8_t localAddress[16];
  std::uint8_t remoteAddress[16];
  std::uint32_t reserved;
} QUILL_REPLY_EVIDENCE_RECORD;

}  // extern "C"

#define QUILL_ASSERT_AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)

static_assert(sizeof(QUILL_COUNTERS) == 96);
QUILL_ASSERT_AT(QUILL_COUNTERS, lastActivity, 8);
QUILL_ASSERT_AT(QUILL_COUNTERS, totalBytes, 16);
QUILL_ASSERT_AT(QUILL_COUNTERS, deltaBytes, 32);
QUILL_ASSERT_AT(QUILL_COUNTERS, rate, 48);
QUILL_ASSERT_AT(QUILL_COUNTERS, rateBytes, 64);
QUILL_ASSERT_AT(QUILL_COUNTERS, rateTime, 80);

static_assert(sizeof(QUILL_EVENT_NOTIFICATION) == 16);
QUILL_ASSERT_AT(QUILL_EVENT_NOTIFICATION, value, 8);

static_assert(sizeof(QUILL_ASK_BATCH) == 8);
static_assert(sizeof(QUILL_ASK_REQUEST) == QUILL_ASK_REQUEST_FIXED_SIZE);
QUILL_ASSERT_AT(QUILL_ASK_REQUEST, requestId, 8);
QUILL_ASSERT_AT(QUILL_ASK_REQUEST, direction, 16);
QUILL_ASSERT_AT(QUILL_ASK_REQUEST, localAddress, 36);
QUILL_ASSERT_AT(QUILL_ASK_REQUEST, remoteAddress, 52);
QUILL_ASSERT_AT(QUILL_ASK_REQUEST, processId, 68);
QUILL_ASSERT_AT(QUILL_ASK_REQUEST, imagePathOffset, 72);
QUILL_ASSERT_AT(QUILL_ASK_REQUEST, userSidOffset, 80);
QUILL_ASSERT_AT(QUILL_ASK_REQUEST, identityKind, 88);
QUILL_ASSERT_AT(QUILL_ASK_REQUEST, packageSidOffset, 92);
QUILL_ASSERT_AT(QUILL_ASK_REQUEST, serviceSidsOffset, 100);
QUILL_ASSERT_AT(QUILL_ASK_REQUEST, serviceSidCount, 104);
QUILL_ASSERT_AT(QUILL_ASK_REQUEST, reserved1, 108);

static_assert(sizeof(QUILL_VERDICT) == 16);
QUILL_ASSERT_AT(QUILL_VERDICT, verdict, 8);

static_assert(sizeof(QUILL_LOCAL_PREFIX) == 24);
QUILL_ASSERT_AT(QUILL_LOCAL_PREFIX, address, 8);

static_assert(sizeof(QUILL_DRIVER_SETTINGS) == 816);
QUILL_ASSERT_AT(QUILL_DRIVER_SETTINGS, keepClosedFlowsUntilRead, 4);
QUILL_ASSERT_AT(QUILL_DRIVER_SETTINGS, discardTelemetryEnabled, 5);
QUILL_ASSERT_AT(QUILL_DRIVER_SETTINGS, cnnRetentionDelaySeconds, 8);
QUILL_ASSERT_AT(QUILL_DRIVER_SETTINGS, discardRingCapacity, 12);
QUILL_ASSERT_AT(QUILL_DRIVER_SETTINGS, discardBatchLimit, 16);
QUILL_ASSERT_AT(QUILL_DRIVER_SETTINGS, chartMask, 20);
QUILL_ASSERT_AT(QUILL_DRIVER_SETTINGS, globalChartSeconds, 24);
QUILL_ASSERT_AT(QUILL_DRIVER_SETTINGS, flowChartSeconds, 36);
QUILL_ASSERT_AT(QUILL_DRIVER_SETTINGS, localPrefixCount, 40);
QUILL_ASSERT_AT(QUILL_DRIVER_SETTINGS, reserved1, 44);
QUILL_ASSERT_AT(QUILL_DRIVER_SETTINGS, localPrefixes, 48);

static_assert(sizeof(QUILL_POWER_STATE) == 8);
static_assert(sizeof(QUILL_NODE_QUERY) == 16);
QUILL_ASSERT_AT(QUILL_NODE_QUERY, takeDeltas, 12);

static_assert(sizeof(QUILL_NODE_SNAPSHOT) == 240);
QUILL_ASSERT_AT(QUILL_NODE_SNAPSHOT, namesOffset, 24);
QUILL_ASSERT_AT(QUILL_NODE_SNAPSHOT, identitiesOffset, 44);
QUILL_ASSERT_AT(QUILL_NODE_SNAPSHOT, localTotals, 48);
QUILL_ASSERT_AT(QUILL_NODE_SNAPSHOT, internetTotals, 144);

static_assert(sizeof(QUILL_NODE_APP) == 280);
QUILL_ASSERT_AT(QUILL_NODE_APP, identitySid, 16);
QUILL_ASSERT_AT(QUILL_NODE_APP, local, 88);
QUILL_ASSERT_AT(QUILL_NODE_APP, internet, 184);

static_assert(sizeof(QUILL_NODE_INSTANCE) == 208);
QUILL_ASSERT_AT(QUILL_NODE_INSTANCE, internet, 96);
QUILL_ASSERT_AT(QUILL_NODE_INSTANCE, processId, 192);
QUILL_ASSERT_AT(QUILL_NODE_INSTANCE, appKeyHash, 200);

static_assert(sizeof(QUILL_NODE_FLOW) == 248);
QUILL_ASSERT_AT(QUILL_NODE_FLOW, flowId, 96);
QUILL_ASSERT_AT(QUILL_NODE_FLOW, flowKind, 104);
QUILL_ASSERT_AT(QUILL_NODE_FLOW, localPort, 132);
QUILL_ASSERT_AT(QUILL_NODE_FLOW, localAddress, 140);
QUILL_ASSERT_AT(QUILL_NODE_FLOW, remoteAddress, 156);
QUILL_ASSERT_AT(QUILL_NODE_FLOW, userSidLength, 172);
QUILL_ASSERT_AT(QUILL_NODE_FLOW, userSid, 180);

static_assert(sizeof(QUILL_NODE_IDENTITY) == 84);
QUILL_ASSERT_AT(QUILL_NODE_IDENTITY, identitySid, 16);

static_assert(sizeof(QUILL_REALTIME_QUERY) == 24);
static_assert(sizeof(QUILL_REALTIME_SNAPSHOT) == 56);
QUILL_ASSERT_AT(QUILL_REALTIME_SNAPSHOT, driverStartTime, 24);
QUILL_ASSERT_AT(QUILL_REALTIME_SNAPSHOT, snapshotTime, 48);

static_assert(sizeof(QUILL_REALTIME_ROW) == 152);
QUILL_ASSERT_AT(QUILL_REALTIME_ROW, appId, 8);
QUILL_ASSERT_AT(QUILL_REALTIME_ROW, rowKind, 24);
QUILL_ASSERT_AT(QUILL_REALTIME_ROW, localAddress, 48);
QUILL_ASSERT_AT(QUILL_REALTIME_ROW, remoteAddress, 64);
QUILL_ASSERT_AT(QUILL_REALTIME_ROW, totalBytes, 80);
QUILL_ASSERT_AT(QUILL_REALTIME_ROW, rate, 96);
QUILL_ASSERT_AT(QUILL_REALTIME_ROW, rateTime, 112);
QUILL_ASSERT_AT(QUILL_REALTIME_ROW, lastByteTime, 128);
QUILL_ASSERT_AT(QUILL_REALTIME_ROW, firstSeen, 144);

static_assert(sizeof(QUILL_CHART_QUERY) == 24);
QUILL_ASSERT_AT(QUILL_CHART_QUERY, flowId, 16);
static_assert(sizeof(QUILL_CHART_SNAPSHOT) == 48);
QUILL_ASSERT_AT(QUILL_CHART_SNAPSHOT, head, 20);
QUILL_ASSERT_AT(QUILL_CHART_SNAPSHOT, flowId, 32);
QUILL_ASSERT_AT(QUILL_CHART_SNAPSHOT, lastSecond, 40);

static_assert(sizeof(QUILL_CHART_RANGE_QUERY) == 40);
QUILL_ASSERT_AT(QUILL_CHART_RANGE_QUERY, maxSeconds, 20);
QUILL_ASSERT_AT(QUILL_CHART_RANGE_QUERY, flowId, 24);
QUILL_ASSERT_AT(QUILL_CHART_RANGE_QUERY, afterSecond, 32);
static_assert(sizeof(QUILL_CHART_RANGE_SNAPSHOT) == 64);
QUILL_ASSERT_AT(QUILL_CHART_RANGE_SNAPSHOT, seriesCount, 28);
QUILL_ASSERT_AT(QUILL_CHART_RANGE_SNAPSHOT, flowId, 32);
QUILL_ASSERT_AT(QUILL_CHART_RANGE_SNAPSHOT, completeSecond, 56);

static_assert(sizeof(QUILL_DISCARD_HEADER) == 56);
QUILL_ASSERT_AT(QUILL_DISCARD_HEADER, receivedEventCount, 16);
QUILL_ASSERT_AT(QUILL_DISCARD_HEADER, eventsRemaining, 48);
static_assert(sizeof(QUILL_DISCARD_HEADER_V2) == 72);
QUILL_ASSERT_AT(QUILL_DISCARD_HEADER_V2, firstDropTime, 56);
QUILL_ASSERT_AT(QUILL_DISCARD_HEADER_V2, lastDropTime, 64);

static_assert(sizeof(QUILL_DISCARD_RECORD) == 120);
QUILL_ASSERT_AT(QUILL_DISCARD_RECORD, filterId, 8);
QUILL_ASSERT_AT(QUILL_DISCARD_RECORD, layerId, 16);
QUILL_ASSERT_AT(QUILL_DISCARD_RECORD, localAddress, 44);
QUILL_ASSERT_AT(QUILL_DISCARD_RECORD, remoteAddress, 60);
QUILL_ASSERT_AT(QUILL_DISCARD_RECORD, interfaceIndex, 76);
QUILL_ASSERT_AT(QUILL_DISCARD_RECORD, discardModule, 88);
QUILL_ASSERT_AT(QUILL_DISCARD_RECORD, processId, 96);
QUILL_ASSERT_AT(QUILL_DISCARD_RECORD, sampleWeight, 112);

static_assert(sizeof(QUILL_REPLY_EVIDENCE_HEADER) == 32);
QUILL_ASSERT_AT(QUILL_REPLY_EVIDENCE_HEADER, driverSession, 16);
QUILL_ASSERT_AT(QUILL_REPLY_EVIDENCE_HEADER, overwrittenCount, 24);
static_assert(sizeof(QUILL_REPLY_EVIDENCE_RECORD) == 72);
QUILL_ASSERT_AT(QUILL_REPLY_EVIDENCE_RECORD, interfaceIndex, 24);
QUILL_ASSERT_AT(QUILL_REPLY_EVIDENCE_RECORD, localPort, 32);
QUILL_ASSERT_AT(QUILL_REPLY_EVIDENCE_RECORD, remotePort, 34);
QUILL_ASSERT_AT(QUILL_REPLY_EVIDENCE_RECORD, localAddress, 36);
QUILL_ASSERT_AT(QUILL_REPLY_EVIDENCE_RECORD, remoteAddress, 52);

#undef QUILL_ASSERT_AT

// Size rules of the codes. Input or output below its minimum completes with
// STATUS_BUFFER_TOO_SMALL, except a short input of the two chart queries,
// which is STATUS_INVALID_PARAMETER (checked before the output). Codes with
// a size report answer an output that holds the minimum but not the whole
// reply with STATUS_BUFFER_TOO_SMALL, the needed size in its first u32 and
// byte count 4. Every code not listed completes with
// STATUS_INVALID_DEVICE_REQUEST.
typedef struct QUILL_IOCTL_RULE {
  std::uint32_t code;
  std::uint32_t minimumInput;
  std::uint32_t minimumOutput;
  bool sizeReport;
  bool shortInputIsInvalidParameter;
} QUILL_IOCTL_RULE;

inline constexpr QUILL_IOCTL_RULE QUILL_IOCTL_RULES[] = {
    {IOCTL_QUILL_WAIT_EVENT, 0, sizeof(QUILL_EVENT_NOTIFICATION), false, false},
    {IOCTL_QUILL_GET_ASK_REQUESTS, 0, sizeof(QUILL_ASK_BATCH), true, false},
    {IOCTL_QUILL_SET_VERDICT, sizeof(QUILL_VERDICT), 0, false, false},
    {IOCTL_QUILL_GET_NODE_DATA, 0, sizeof(QUILL_NODE_SNAPSHOT), true, false},
    {IOCTL_QUILL_SET_CONFIG, sizeof(QUILL_DRIVER_SETTINGS), 0, false, false},
    {IOCTL_QUILL_GET_DISCARDS, 0, sizeof(QUILL_DISCARD_HEADER), false, false},
    {IOCTL_QUILL_GET_NODE_CHART, sizeof(QUILL_CHART_QUERY), sizeof(QUILL_CHART_SNAPSHOT), true, true},
    {IOCTL_QUILL_GET_CHART_RANGE, sizeof(QUILL_CHART_RANGE_QUERY), sizeof(QUILL_CHART_RANGE_SNAPSHOT), true, true},
    {IOCTL_QUILL_SET_POWER_TRANSITION, sizeof(QUILL_POWER_STATE), 0, false, false},
    {IOCTL_QUILL_GET_REALTIME_SNAPSHOT, sizeof(QUILL_REALTIME_QUERY), 4, true, false},
    {IOCTL_QUILL_RESET_COUNTERS, 0, 0, false, false},
    {IOCTL_QUILL_GET_DISCARDS_V2, 0, sizeof(QUILL_DISCARD_HEADER_V2), false, false},
    {IOCTL_QUILL_GET_IDENTITY_CONTRACT, 0, sizeof(std::uint32_t), false, false},
    // Below QUILL_REPLY_EVIDENCE_MIN_OUTPUT (but at least the header) the
    // reply is STATUS_BUFFER_TOO_SMALL with byte count 0 and no size word.
    {IOCTL_QUILL_GET_REPLY_EVIDENCE, 0, sizeof(QUILL_REPLY_EVIDENCE_HEADER), false, false},
};
static_assert(sizeof(QUILL_IOCTL_RULES) / sizeof(QUILL_IOCTL_RULES[0]) == 14);

// The rule of a code, or null for a code the driver does not have.
constexpr const QUILL_IOCTL_RULE* QuillIoctlRule(std::uint32_t code) {
  for (const auto& rule : QUILL_IOCTL_RULES) {
    if (rule.code == code) return &rule;
  }
  return nullptr;
}
static_assert(QuillIoctlRule(IOCTL_QUILL_GET_REPLY_EVIDENCE + 4) == nullptr);
