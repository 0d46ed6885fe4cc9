// Toasts: the request's checks and their sentences, the document built byte
// for byte (and well-formed for xmllint), the icon choice and the icon cache
// named by content hash, the one-time hint.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "lib/notification_request.h"
#include "lib/security_icon.h"
#include "lib/tests/shell_fixture.h"
#include "lib/toast_icon_cache.h"
#include "lib/toasts.h"

namespace quill::ui_lib {
namespace {

constexpr char kIconFolder[] = "C:\\Users\\alice\\AppData\\Local\\Tallowmere\\Quillmarrow\\toast-icons";

WindowsNotificationRequest request(std::string title = "A") {
  WindowsNotificationRequest r;
  r.notificationId = "firewall-12";
  r.title = std::move(title);
  r.subtitle = "B";
  r.body = "C";
  return r;
}

std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// xmllint's verdict on a document.
bool well_formed(const std::string& xml) {
  const std::string path = ::testing::TempDir() + "/toast.xml";
  std::ofstream(path) << xml;
  return std::system(("xmllint --noout " + path + " 2>/dev/null").c_str()) == 0;
}

TEST(ToastRequest, ChecksRunInOrderWithTheirSentences) {
  const auto refusal = [](const WindowsNotificationRequest& r) { return validate_notification(r); };
  EXPECT_EQ(refusal(request()), std::nullopt);
  const std::string idRefusal = "Notification id must contain only letters, digits, '-' or '_'.";
  for (const std::string& id : {std::string(), std::string(129, 'a'), std::string("a b"), std::string("a.b"),
                               std::string("\xC3\xA9")}) {
    WindowsNotificationRequest r = request();
    r.notificationId = id;
    EXPECT_EQ(refusal(r), idRefusal) << id;
  }
  WindowsNotificationRequest longest = request();
  longest.notificationId = std::string(128, '_');
  longest.title = repeat("\xE2\x82\xAC", 1024);
  EXPECT_EQ(refusal(longest), std::nullopt);
  longest.title += "x";
  EXPECT_EQ(refusal(longest), "Notification text is too long.");

  WindowsNotificationRequest actions = request();
  actions.actions.assign(6, {"allow", "Allow", std::nullopt});
  EXPECT_EQ(refusal(actions), "A Windows notification binds at most 5 actions; this one has 6.");
  actions.actions.resize(5);
  EXPECT_EQ(refusal(actions), std::nullopt);
  actions.actions[0].actionId.clear();
  EXPECT_EQ(refusal(actions), "Notification action is invalid.");

  for (const char* name : {"Security", ""}) {
    WindowsNotificationRequest r = request();
    r.iconName = name;
    EXPECT_EQ(refusal(r), "Notification icon name is invalid.");
  }
}

TEST(ToastDocument, IsBuiltPieceByPieceAndIsWellFormed) {
  EXPECT_EQ(build_toast_xml(request(), std::nullopt),
            R"(<toast launch="open" useButtonStyle="true" duration="long"><visual><binding template="ToastGeneric">)"
            R"(<text>A</text><text>B</text><text>C</text></binding></visual><actions></actions></toast>)");

  WindowsNotificationRequest full = request("a&b'c\"d<e>f &amp;");
  full.preExpanded = true;
  full.attribution = "";
  full.subtitle = "";
  full.actions = {{"allow", "Allow", "success"}, {"deny", "Deny", "critical"}, {"details", "More", "Critical"}};
  const std::string xml = build_toast_xml(full, std::string("C:\\icons\\a&b.png"));
  EXPECT_EQ(xml,
            R"(<toast launch="open" useButtonStyle="true" scenario="reminder"><visual>)"
            R"(<binding template="ToastGeneric"><image placement="appLogoOverride" src="file:///C:\icons\a&amp;b.png" alt=""/>)"
            R"(<text>a&amp;b&apos;c&quot;d&lt;e&gt;f &amp;amp;</text><text></text><text>C</text>)"
            R"(<text placement="attribution"></text></binding></visual><audio silent="true"/><actions>)"
            R"(<action content="Allow" arguments="allow" activationType="foreground" hint-buttonStyle="Success"/>)"
            R"(<action content="Deny" arguments="deny" activationType="foreground" hint-buttonStyle="Critical"/>)"
            R"(<action content="More" arguments="details" activationType="foreground"/></actions></toast>)");
  EXPECT_TRUE(well_formed(xml));
  EXPECT_TRUE(well_formed(build_toast_xml(request("<script>&</script>"), std::nullopt)));
}

TEST(ToastIcons, DataUrlsAreDecodedStrictly) {
  const std::string png = security_icon_png();
  EXPECT_EQ(decode_base64_strict("TWFu"), "Man");
  EXPECT_EQ(decode_base64_strict("TWE="), "Ma");
  EXPECT_EQ(decode_base64_strict("TQ=="), "M");
  for (const char* bad : {"TWE", "TW=u", "TQ=", "TR==", "TWF=", "TW u", "TWFu\n", "T===", "====", "TWFu===="}) {
    EXPECT_EQ(decode_base64_strict(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(png_from_data_url("Data:image/png;base64,TWFu"), std::nullopt);
  EXPECT_EQ(png_from_data_url("data:image/png;base64," + std::string(8 * 1024 * 1024 + 4, 'A')), std::nullopt);
}

TEST(ToastIcons, TheCacheKeepsOneFileNamedByTheContentsHash) {
  ShellFixture shell;
  const std::string png = security_icon_png();
  const std::optional<std::u16string> first = cache_toast_icon(png);
  const std::optional<std::u16string> second = cache_toast_icon(png);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  const std::string name = toast_icon_file_name(png);
  EXPECT_EQ(name.size(), 64u + 4u);
  EXPECT_EQ(shell.machine.List(platform::Utf8ToUtf16(kIconFolder)), std::vector<std::string>{name});
  EXPECT_EQ(shell.machine.ReadFile(*first), png);
  EXPECT_EQ(cache_toast_icon("not a png at all"), std::nullopt);
  EXPECT_EQ(cache_toast_icon(std::string("\x89PNG\r\n\x1A", 7)), std::nullopt);
}

TEST(ToastIcons, ABadDataUrlFallsBackToTheNamedIconOrNone) {
  ShellFixture shell;
  const std::string jpegUrl = "data:image/png;base64,/9j/4AAQSkZJRgABAQ==";
  WindowsNotificationRequest named = request();
  named.iconDataUrl = jpegUrl;
  named.iconName = "security";
  ASSERT_EQ(show_toast(shell.notifier, named), std::nullopt);
  WindowsNotificationRequest none = request();
  none.iconDataUrl = "data:image/png;base64,@@@@";
  ASSERT_EQ(show_toast(shell.notifier, none), std::nullopt);
  ASSERT_EQ(shell.notifier.shown.size(), 2u);
  ASSERT_TRUE(shell.notifier.shown[0].iconPath);
  EXPECT_NE(shell.notifier.shown[0].iconPath->find(toast_icon_file_name(security_icon_png())), std::string::npos);
  EXPECT_EQ(shell.notifier.shown[1].iconPath, std::nullopt);
  EXPECT_EQ(shell.notifier.shown[1].xml.find("<image"), std::string::npos);
}

TEST(ToastCommands, ShowAndRemoveGoThroughTheNotifierAfterTheirChecks) {
  ShellFixture shell;
  const std::string args =
      R"({"request":{"notificationId":"security-9","title":"T","subtitle":"S","body":"B","actions":[]}})";
  ASSERT_TRUE(shell.call("show_windows_notification", args).ok);
  ASSERT_EQ(shell.notifier.shown.size(), 1u);
  EXPECT_FALSE(shell.notifier.shown[0].request.preExpanded);
  EXPECT_FALSE(shell.call("show_windows_notification", R"({"request":{"notificationId":"x"}})").ok);
  const CallSettlement dotted = shell.call("remove_windows_notification", R"({"notificationId":"a.b"})");
  EXPECT_EQ(nlohmann::json::parse(dotted.json), "Notification id must contain only letters, digits, '-' or '_'.");
  EXPECT_TRUE(shell.notifier.removed.empty());
  EXPECT_TRUE(shell.call("remove_windows_notification", R"({"notificationId":"security-9"})").ok);
  EXPECT_EQ(shell.notifier.removed, std::vector<std::string>{"security-9"});
}

TEST(TrayHint, IsTriedOnceEvenWhenRefused) {
  ShellFixture shell;
  shell.notifier.refusal = "Failed to show Windows notification: no server";
  show_tray_hint(shell.notifier, shell.settings, shell.tray);
  show_tray_hint(shell.notifier, shell.settings, shell.tray);
  ASSERT_EQ(shell.notifier.shown.size(), 1u);
  EXPECT_EQ(shell.notifier.shown[0].request.notificationId, kTrayHintId);
  EXPECT_EQ(shell.notifier.shown[0].request.title, "Quillmarrow is still running");
  EXPECT_TRUE(shell.settings.get().trayHintShown);
  EXPECT_EQ(notification_action_payload("tray-hint", "open"), R"({"notificationId":"tray-hint","actionId":"open"})");
}

}  // namespace
}  // namespace quill::ui_lib
