// The service process's readers of quillhost's frames, on frames a hostile or
// broken machine could send: each is refused, never thrown over, and the
// frames the machine does send read as what they say.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <variant>

#include "platform/filtering_engine_client.h"
#include "platform/host_device_io.h"
#include "platform/host_protocol.h"
#include "platform/ip_adapters_host.h"
#include "platform/service_control_socket.h"
#include "platform/wfp_wire.h"

namespace quill::platform {
namespace {

using nlohmann::json;

json Parse(const char* text) { return json::parse(text); }

TEST(HostRepliesTest, DispatcherMessagesReadAsTheirFields) {
  const auto start = ReadDispatcherMessage(Parse(R"({"op":"startService","name":"svc","arguments":["-a","b"]})"));
  ASSERT_TRUE(start && std::holds_alternative<StartServiceMessage>(*start));
  EXPECT_EQ(std::get<StartServiceMessage>(*start).name, u"svc");
  EXPECT_EQ(std::get<StartServiceMessage>(*start).arguments, (std::vector<std::u16string>{u"-a", u"b"}));

  const auto control = ReadDispatcherMessage(
      Parse(R"({"op":"control","token":9,"name":"svc","control":13,"eventType":7,"data":"00ff"})"));
  ASSERT_TRUE(control && std::holds_alternative<ServiceControlMessage>(*control));
  const auto& read = std::get<ServiceControlMessage>(*control);
  EXPECT_EQ(read.token, 9u);
  EXPECT_EQ(read.control, 13u);
  EXPECT_EQ(read.eventType, 7u);
  EXPECT_EQ(read.data, (std::vector<std::uint8_t>{0x00, 0xFF}));

  const auto noData = ReadDispatcherMessage(Parse(R"({"op":"control","token":1,"name":"s","control":1,"eventType":0})"));
  ASSERT_TRUE(noData);
  EXPECT_TRUE(std::get<ServiceControlMessage>(*noData).data.empty());
}

TEST(HostRepliesTest, MistypedDispatcherMessagesAreRefused) {
  for (const char* text : {
           R"({"op":1,"name":"svc"})",
           R"({"op":"startService"})",
           R"({"op":"startService","name":7})",
           R"({"op":"startService","name":"svc","arguments":["a",1]})",
           R"({"op":"control","token":1,"name":"s","control":1,"eventType":0,"data":5})",
           R"({"op":"control","token":1,"name":"s","control":1,"eventType":0,"data":"0"})",
           R"({"op":"control","token":-1,"name":"s","control":1,"eventType":0})",
           R"({"op":"control","token":1,"name":"s","control":4294967296,"eventType":0})",
           R"({"op":"stop","name":"s"})",
       }) {
    EXPECT_FALSE(ReadDispatcherMessage(Parse(text))) << text;
  }
}

TEST(HostRepliesTest, DeviceFramesReadAsTheirFieldsAndMistypedOnesAreRefused) {
  const auto data = ReadDeviceCompletionFrame(Parse(R"({"op":"ioctlData","request":3,"output":"0a0b"})"));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->kind, DeviceCompletionFrame::Kind::Data);
  EXPECT_EQ(data->output, (std::vector<std::uint8_t>{0x0A, 0x0B}));
  const auto done = ReadDeviceCompletionFrame(
      Parse(R"({"op":"ioctlDone","request":3,"status":3221225507,"information":64,"output":""})"));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, DeviceCompletionFrame::Kind::Done);
  EXPECT_EQ(done->status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(done->information, 64u);

  for (const char* text : {
           R"({"op":7,"request":3,"output":""})",
           R"({"op":"ioctlData","request":3,"output":12})",
           R"({"op":"ioctlData","request":3})",
           R"({"op":"ioctlData","request":"3","output":""})",
           R"({"op":"ioctlDone","request":3,"status":0,"output":""})",
           R"({"op":"ioctlDone","request":3,"status":0,"information":1,"output":"zz"})",
           R"({"op":"other","request":3,"status":0,"information":1,"output":""})",
       }) {
    EXPECT_FALSE(ReadDeviceCompletionFrame(Parse(text))) << text;
  }
  EXPECT_EQ(ReadDeviceOpenReply(Parse(R"({"id":1,"error":0,"status":3221225506})")), STATUS_ACCESS_DENIED);
  EXPECT_FALSE(ReadDeviceOpenReply(Parse(R"({"id":1,"error":"none","status":0})")));
  EXPECT_FALSE(ReadDeviceOpenReply(Parse(R"({"id":1,"error":1062,"status":0})")));
}

TEST(HostRepliesTest, EngineFramesAreNotificationsRepliesOrProtocolErrors) {
  namespace ef = engine_frames;
  ef::FilterChangeNotification notification;
  EXPECT_EQ(ef::ReadSessionFrame(Parse(R"({"op":"filterChange","token":4,"change":{"changeType":1,)"
                                R"("filterKey":"{7A3F8C1B-2D5E-4A9B-8C4F-1E2D3C4B5A60}","filterId":3}})"),
                          notification),
            ef::FrameKind::Notification);
  EXPECT_EQ(notification.token, 4u);
  EXPECT_EQ(notification.change.filterId, 3u);
  EXPECT_EQ(ef::ReadSessionFrame(Parse(R"({"op":"filterChange","token":4,"change":{}})"), notification),
            ef::FrameKind::Bad);
  EXPECT_EQ(ef::ReadSessionFrame(Parse(R"({"op":5,"id":2})"), notification), ef::FrameKind::Reply);
  EXPECT_EQ(ef::ReadSessionFrame(Parse(R"({"op":5})"), notification), ef::FrameKind::Bad);

  EXPECT_EQ(ef::ReplyResult(Parse(R"({"id":1,"error":0,"result":2147942405})")), E_ACCESSDENIED);
  EXPECT_EQ(ef::ReplyResult(Parse(R"({"id":1,"error":1722})")), HresultFromWin32(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(ef::ReplyResult(Parse(R"({"id":1,"error":"0","result":0})")), HresultFromWin32(RPC_S_CALL_FAILED));

  const auto read = [](const char* text) {
    return ef::ReadEnumerationPage<WfpFilter>(Parse(text), wfp_wire::FilterFromJson);
  };
  const auto empty = read(R"({"items":[],"partial":true})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->partial);
  EXPECT_FALSE(read(R"({"items":[],"partial":1})"));
  EXPECT_FALSE(read(R"({"items":{}})"));
  EXPECT_FALSE(read(R"({"items":[{"name":"not a filter"}]})"));
}

TEST(HostRepliesTest, AnAdapterChangeNeedsItsOpAndAValidTable) {
  const auto changed = ReadAdaptersChanged(
      Parse(R"({"op":"adaptersChanged","adapters":[{"ifIndex":2,"name":"eth0","unicast":[{"address":"10.0.0.2","prefixLength":24}]}]})"));
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->size(), 1u);
  EXPECT_EQ((*changed)[0].ifIndex, 2u);
  EXPECT_FALSE(ReadAdaptersChanged(Parse(R"({"op":1,"adapters":[]})")));
  EXPECT_FALSE(ReadAdaptersChanged(Parse(R"({"op":"adaptersChanged"})")));
  EXPECT_FALSE(ReadAdaptersChanged(Parse(R"({"op":"adaptersChanged","adapters":[{"name":"x"}]})")));
}

// A machine that opens the device, then answers the first request with more
// output than the request's buffer holds, as a broken or hostile one might.
class OversizedOutputMachine {
 public:
  explicit OversizedOutputMachine(std::string path) : path_(std::move(path)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    ::unlink(path_.c_str());
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    server_ = std::thread([this] { Serve(); });
  }
  ~OversizedOutputMachine() {
    server_.join();
    ::close(listener_);
    ::unlink(path_.c_str());
  }

 private:
  void Serve() {
    const int connection = ::accept(listener_, nullptr, nullptr);
    host_protocol::FrameReader reader;
    json frame;
    if (host_protocol::ReadFrame(connection, reader, frame)) {
      host_protocol::WriteFrame(connection, {{"id", 1}, {"error", 0}, {"status", 0}});
    }
    if (host_protocol::ReadFrame(connection, reader, frame)) {
      host_protocol::WriteFrame(connection, {{"op", "ioctlDone"},
                                             {"request", frame.value("request", 0u)},
                                             {"status", 0},
                                             {"information", 3},
                                             {"output", "010203"}});
    }
    while (host_protocol::ReadFrame(connection, reader, frame)) {
    }
    host_protocol::CloseSocket(connection);
  }

  const std::string path_;
  int listener_ = -1;
  std::thread server_;
};

TEST(HostRepliesTest, AnOutputLargerThanTheRequestsBufferBreaksTheHandle) {
  const std::string path = ::testing::TempDir() + "oversized_output.sock";
  OversizedOutputMachine machine(path);
  HostDeviceIo provider(path);
  std::unique_ptr<DeviceIoSession> session;
  ASSERT_EQ(provider.Open(u"\\\\.\\Device", 0, &session), STATUS_SUCCESS);
  std::promise<DeviceIoCompletion> completed;
  session->Send(1, {}, 2, [&](DeviceIoCompletion completion) { completed.set_value(std::move(completion)); });
  std::future<DeviceIoCompletion> completion = completed.get_future();
  ASSERT_EQ(completion.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const DeviceIoCompletion result = completion.get();
  EXPECT_EQ(result.status, STATUS_INVALID_HANDLE);
  EXPECT_TRUE(result.output.empty());
  session.reset();
}

}  // namespace
}  // namespace quill::platform
