#include "router/router_json.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/error.h"
#include "router/router_settings.h"

namespace quill {
namespace {

std::string InvalidArgumentOf(const std::string& text) {
  try {
    RouterSettingsFromJson(ParseRouterJson(text));
  } catch (const std::invalid_argument& error) {
    return error.what();
  } catch (const platform::HresultError& error) {
    return "library error";
  }
  return "accepted";
}

std::string PortsJson(int count, const std::string& protocol = "ssh") {
  std::string text = R"({"enabled":true,"ports":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ",";
    text += R"({"protocol":")" + protocol + R"(","port":)" + std::to_string(i + 1) + "}";
  }
  return text + "]}";
}

TEST(RouterSettingsFromJsonTest, ValidatesEveryPortEntry) {
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"upper-case protocol", R"({"ports":[{"protocol":"SSH","port":22}]})",
       "Choose SSH or TLS and a port from 1 to 65535."},
      {"port 0", R"({"ports":[{"protocol":"ssh","port":0}]})", "Choose SSH or TLS and a port from 1 to 65535."},
      {"missing port", R"({"ports":[{"protocol":"ssh"}]})", "Choose SSH or TLS and a port from 1 to 65535."},
      {"port 65536", R"({"ports":[{"protocol":"tls","port":65536}]})",
       "Choose SSH or TLS and a port from 1 to 65535."},
      {"port -22", R"({"ports":[{"protocol":"ssh","port":-22}]})", "Choose SSH or TLS and a port from 1 to 65535."},
      {"port 22.5", R"({"ports":[{"protocol":"ssh","port":22.5}]})", "Invalid router numeric value."},
      {"port 2^53", R"({"ports":[{"protocol":"ssh","port":9007199254740992}]})", "Invalid router numeric value."},
      {"ssh and tls on 22", R"({"ports":[{"protocol":"ssh","port":22},{"protocol":"tls","port":22}]})", "accepted"},
      {"two ssh 22", R"({"ports":[{"protocol":"ssh","port":22},{"protocol":"ssh","port":22}]})",
       "Duplicate router service port."},
      {"16 ports", PortsJson(16), "accepted"},
      {"17 ports", PortsJson(17), "At most 16 router service ports are allowed."},
      {"17 bad ports", PortsJson(17, "ftp"), "At most 16 router service ports are allowed."},
      {"no ports", R"({"enabled":true})", "library error"},
      {"ports not an array", R"({"ports":{}})", "library error"},
      {"port a string", R"({"ports":[{"protocol":"ssh","port":"22"}]})", "library error"},
      {"entry not an object", R"({"ports":[22]})", "library error"},
      {"enabled a string", R"({"enabled":"yes","ports":[]})", "library error"},
  };
  for (const auto& c : cases) EXPECT_EQ(InvalidArgumentOf(c.text), c.expected) << c.name;
}

TEST(RouterSettingsFromJsonTest, EmptyPortsGiveMonitoringWithoutPorts) {
  const RouterSettings settings = RouterSettingsFromJson(ParseRouterJson(R"({"enabled":true,"ports":[]})"));
  EXPECT_TRUE(settings.enabled);
  EXPECT_TRUE(settings.ports.empty());
}

TEST(RouterSettingsFromJsonTest, MissingEnabledIsFalseAndPortsKeepTheirOrder) {
  const RouterSettings settings = RouterSettingsFromJson(
      ParseRouterJson(R"({"ports":[{"protocol":"tls","port":8443},{"protocol":"ssh","port":2222}]})"));
  EXPECT_FALSE(settings.enabled);
  ASSERT_EQ(settings.ports.size(), 2u);
  EXPECT_EQ(settings.ports[0], (RouterServicePort{"tls", 8443}));
  EXPECT_EQ(settings.ports[1], (RouterServicePort{"ssh", 2222}));
}

TEST(RouterSettingsToJsonTest, DefaultsRoundTrip) {
  const RouterSettings defaults;
  EXPECT_EQ(RouterSettingsToJson(defaults).Stringify(),
            u"{\"enabled\":false,\"ports\":[{\"protocol\":\"ssh\",\"port\":22},{\"protocol\":\"tls\",\"port\":443}]}");
  const RouterSettings back = RouterSettingsFromJson(RouterSettingsToJson(defaults));
  EXPECT_EQ(back.ports, defaults.ports);
}

TEST(ParseRouterJsonTest, LimitIsCountedInUtf8Bytes) {
  // "é" is two UTF-8 bytes: the padding fills the text to the exact length.
  const auto textOf = [](std::size_t bytes) {
    const std::string head = R"({"a":")";
    const std::string tail = R"("})";
    std::string text = head;
    const std::size_t fill = bytes - head.size() - tail.size();
    for (std::size_t i = 0; i + 1 < fill; i += 2) text += "\xc3\xa9";
    if (fill % 2 == 1) text += "x";
    return text + tail;
  };
  EXPECT_EQ(textOf(kMaxRouterJsonBytes).size(), kMaxRouterJsonBytes);
  EXPECT_TRUE(ParseRouterJson(textOf(kMaxRouterJsonBytes)).HasKey(u"a"));
  try {
    ParseRouterJson(textOf(kMaxRouterJsonBytes + 1));
    FAIL() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Router JSON exceeds its size limit.");
  }
}

TEST(ParseRouterJsonTest, NonObjectsFailWithTheLibraryError) {
  for (const char* text : {"", "[]", "42", "{\"a\":", "{\"a\":1}x"}) {
    try {
      ParseRouterJson(text);
      ADD_FAILURE() << text;
    } catch (const platform::HresultError& error) {
      EXPECT_EQ(error.code(), platform::WEB_E_INVALID_JSON_STRING) << text;
    }
  }
}

TEST(RouterReadersTest, MissingMembersGiveDefaults) {
  const platform::JsonObject object = ParseRouterJson("{}");
  EXPECT_EQ(ReadRouterString(object, u"a"), "");
  EXPECT_EQ(ReadRouterInteger(object, u"a"), 0);
  EXPECT_FALSE(ReadRouterBool(object, u"a"));
}

TEST(RouterReadersTest, IntegersUpToTwoToTheFiftyThreeMinusOne) {
  const platform::JsonObject object =
      ParseRouterJson(R"({"max":9007199254740991,"min":-9007199254740991,"over":9007199254740992,"frac":1.5})");
  EXPECT_EQ(ReadRouterInteger(object, u"max"), 9007199254740991);
  EXPECT_EQ(ReadRouterInteger(object, u"min"), -9007199254740991);
  EXPECT_THROW(ReadRouterInteger(object, u"over"), std::invalid_argument);
  EXPECT_THROW(ReadRouterInteger(object, u"frac"), std::invalid_argument);
}

TEST(RouterReadersTest, WrongTypeRaisesTheLibraryError) {
  const platform::JsonObject object = ParseRouterJson(R"({"s":1,"n":"1","b":0})");
  const auto codeOf = [](auto read) {
    try {
      read();
    } catch (const platform::HresultError& error) {
      return error.code();
    }
    return platform::S_OK;
  };
  EXPECT_EQ(codeOf([&] { ReadRouterString(object, u"s"); }), platform::E_ILLEGAL_METHOD_CALL);
  EXPECT_EQ(codeOf([&] { ReadRouterInteger(object, u"n"); }), platform::E_ILLEGAL_METHOD_CALL);
  EXPECT_EQ(codeOf([&] { ReadRouterBool(object, u"b"); }), platform::E_ILLEGAL_METHOD_CALL);
}

TEST(RouterWritersTest, SetReplacesAnExistingMember) {
  platform::JsonObject object;
  SetJsonString(object, u"a", "x");
  SetJsonNumber(object, u"b", -5);
  SetJsonBool(object, u"c", true);
  SetJsonString(object, u"a", "");
  EXPECT_EQ(object.Stringify(), u"{\"a\":\"\",\"b\":-5,\"c\":true}");
}

}  // namespace
}  // namespace quill

namespace quill {
namespace {

TEST(ParseRouterJsonTest, DeepNestingIsRefusedBeforeItCanExhaustTheStack) {
  const auto nested = [](std::size_t depth) {
    // Brackets inside a string, escaped quote included, do not count.
    return "{\"s\":\"[[{\\\"[\",\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_EQ(ParseRouterJson(nested(512)).Stringify().size(), nested(512).size());
  const std::size_t depth = (kMaxRouterJsonBytes - 32) / 2;
  try {
    ParseRouterJson(nested(depth));
    FAIL() << "accepted";
  } catch (const platform::HresultError& error) {
    EXPECT_EQ(error.code(), platform::WEB_E_INVALID_JSON_STRING);
  }
  EXPECT_THROW(ParseRouterJson(nested(513)), platform::HresultError);
}

}  // namespace
}  // namespace quill
