// The window's page in the real web engine (offscreen): commands are taken
// only from the embedded frontend's origin, other origins are not navigated
// to (links open in the default browser), and the documents carry the
// content security policy, which keeps inline script from running; the
// built frontend embedded in the program calls a command through the bridge
// and shows its reply. Screenshots: <build>/test-artifacts/web_view/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

#include <functional>
#include <memory>

#include "app/app_context.h"
#include "app/command_bridge.h"
#include "app/scheme_handler.h"
#include "app/tests/brotli_file_set.h"
#include "app/tests/qt_test_application.h"
#include "app/web_page.h"
#include "webview_failures/webview_monitor.h"
#include "lib/tests/shell_fixture.h"
#include "platform/shell.h"

namespace quill::ui_lib {
namespace {

// The page both origins serve: it calls "echo" through the bridge and puts
// the outcome in the title; the inline script must not run.
constexpr char kPage[] = R"(<!doctype html><html><head><meta charset="utf-8">
<script>document.title = "inline script ran";</script>
<script src="/qwebchannel.js"></script><script src="/call.js"></script></head>
<body><a id="outside" href="https://example.com/page">outside</a>
<h1 style="font-family:sans-serif;color:#20a3ff">Quillmarrow page test</h1></body></html>)";
constexpr char kCallScript[] = R"(new QWebChannel(qt.webChannelTransport, (channel) => {
  const bridge = channel.objects.bridge;
  bridge.settled.connect((id, ok, payload) => { document.title = (ok ? "ok " : "refused ") + JSON.parse(payload); });
  bridge.invoke("1", "echo", "{}");
});)";

// Qt's own channel client, which the test page uses.
std::string qt_channel_script() {
  QFile script(":/qtwebchannel/qwebchannel.js");
  script.open(QIODevice::ReadOnly);
  return script.readAll().toStdString();
}

// Serves kPage on another scheme, as a foreign site would.
class ForeignHandler final : public QWebEngineUrlSchemeHandler {
 public:
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    QByteArray content = job->requestUrl().path() == "/call.js" ? QByteArray(kCallScript) : QByteArray(kPage);
    if (job->requestUrl().path() == "/qwebchannel.js") content = QByteArray::fromStdString(qt_channel_script());
    auto* buffer = new QBuffer(job);
    buffer->setData(content);
    buffer->open(QIODevice::ReadOnly);
    job->reply(job->requestUrl().path().endsWith(".js") ? "text/javascript" : "text/html", buffer);
  }
};

class WebViewTest : public ::testing::Test {
 protected:
  WebViewTest() {
    const char* hashes[] = {nullptr};
    frontend_ = std::make_unique<FrontendSchemeHandler>(set_.files(), content_security_policy({hashes, 0}));
    profile_.installUrlSchemeHandler(kFrontendScheme, frontend_.get());
    profile_.installUrlSchemeHandler(kForeignScheme, &foreign_);
  }

  // The page with the bridge over a registry of one "echo" command.
  void open(QWebEnginePage* page, const QString& url) {
    bridge_ = std::make_unique<CommandBridge>(registry_, page, "main");
    channel_.registerObject("bridge", bridge_.get());
    page->setWebChannel(&channel_);
    page->load(QUrl(url));
  }

  QApplication& app_ = qt_test_application();  // before every web engine object
  ShellFixture shell_;
  TaskPool pool_{1};
  CommandRegistry registry_{{{"echo", {}, RunMode::Inline, OutcomeKind::ServiceJson,
                              [](const CommandArgs&) { return CommandOutcome::ServiceJson("echoed"); }}},
                            pool_};
  BrotliFileSet set_{{{"/call.js", kCallScript}, {"/index.html", kPage}, {"/qwebchannel.js", qt_channel_script()}}};
  std::unique_ptr<FrontendSchemeHandler> frontend_;
  ForeignHandler foreign_;
  QWebEngineProfile profile_;
  QWebChannel channel_;
  std::unique_ptr<CommandBridge> bridge_;
};

TEST_F(WebViewTest, TheFrontendsOriginIsAnsweredAndInlineScriptIsBlocked) {
  QWebEngineView view;
  WebPage* page = new WebPage(&profile_, [](const QUrl&) {}, &view);
  view.setPage(page);
  view.resize(900, 600);
  view.show();
  open(page, "quillmarrow://app/");
  ASSERT_TRUE(process_events_until([&] { return page->title().startsWith("ok") || page->title().startsWith("refused"); }))
      << page->title().toStdString();
  EXPECT_EQ(page->title().toStdString(), "ok echoed");
  process_events_until([] { return false; }, 500);  // a few frames for the screenshot
  const QString folder = QDir(QString::fromUtf8(QUILL_ARTIFACTS_DIR)).filePath("web_view");
  QDir().mkpath(folder);
  EXPECT_TRUE(view.grab().save(folder + "/frontend-page.png"));
}

// The frontend the program embeds, under its own content security policy,
// over a registry whose one command answers the connection state.
TEST(EmbeddedFrontend, TheBuiltFrontendCallsACommandThroughTheBridgeAndShowsItsReply) {
  QApplication& app = qt_test_application();
  (void)app;
  ShellFixture shell;
  TaskPool pool{1};
  int calls = 0;
  CommandRegistry registry{{{"get_service_connection_state", {}, RunMode::Inline, OutcomeKind::Record,
                             [&](const CommandArgs&) {
                               ++calls;
                               return CommandOutcome::RecordJson(
                                   R"({"connected":false,"status":"failed","errorMessage":"Reply from the bridge test"})");
                             }}},
                           pool};
  FrontendSchemeHandler handler(embedded_files(), content_security_policy(embedded_script_hashes()));
  QWebEngineProfile profile;
  profile.installUrlSchemeHandler(kFrontendScheme, &handler);
  QWebEngineView view;
  WebPage* page = new WebPage(&profile, [](const QUrl&) {}, &view);
  view.setPage(page);
  CommandBridge bridge(registry, page, "main");
  QWebChannel channel;
  channel.registerObject("bridge", &bridge);
  page->setWebChannel(&channel);
  view.resize(1100, 700);
  view.show();
  page->load(QUrl("quillmarrow://app/"));
  QString text;
  bool asking = false;
  ASSERT_TRUE(process_events_until([&] {
    if (!asking) {
      asking = true;
      page->runJavaScript("document.body ? document.body.innerText : \"\"", [&](const QVariant& value) {
        text = value.toString();
        asking = false;
      });
    }
    return text.contains("Reply from the bridge test");
  })) << text.toStdString();
  EXPECT_GE(calls, 1);
  EXPECT_TRUE(text.contains("Quillmarrow disconnected")) << text.toStdString();
  process_events_until([] { return false; }, 500);  // a few frames for the screenshot
  const QString folder = QDir(QString::fromUtf8(QUILL_ARTIFACTS_DIR)).filePath("web_view");
  QDir().mkpath(folder);
  EXPECT_TRUE(view.grab().save(folder + "/embedded-frontend.png"));
}

TEST_F(WebViewTest, APageOfAnotherOriginIsRefusedEveryCommand) {
  QWebEnginePage page(&profile_);
  open(&page, QString("%1://other/").arg(kForeignScheme));
  ASSERT_TRUE(process_events_until([&] { return page.title().startsWith("ok") || page.title().startsWith("refused"); }))
      << page.title().toStdString();
  EXPECT_EQ(page.title().toStdString(), std::string("refused ") + kRefusedOrigin);
}

TEST_F(WebViewTest, ALinkToAnotherOriginOpensInTheBrowserAndTheWindowStays) {
  std::vector<std::string> opened;
  WebPage page(&profile_, [&](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
  open(&page, "quillmarrow://app/");
  ASSERT_TRUE(process_events_until([&] { return page.title().startsWith("ok"); })) << page.title().toStdString();
  page.runJavaScript("document.getElementById('outside').click()");
  ASSERT_TRUE(process_events_until([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/page"});
  page.runJavaScript("location.href = 'elsewhere://other/'");
  page.load(QUrl(QString("%1://other/").arg(kForeignScheme)));
  process_events_until([] { return false; }, 1500);
  EXPECT_EQ(page.url().toString().toStdString(), "quillmarrow://app/");
  EXPECT_EQ(opened.size(), 1u);  // only the user's link goes to the browser
}

TEST_F(WebViewTest, ARendererThatKeepsCrashingIsReloadedThreeTimesThenGetsTheErrorPage) {
  QWebEnginePage page(&profile_);
  int errorPages = 0;
  webview_failures::watch_webview(&page, "main", [&](const QString&) { ++errorPages; });
  int ended = 0;
  QObject::connect(&page, &QWebEnginePage::renderProcessTerminated, [&] { ++ended; });
  // Five crashes within the minute: three reloads, then the error page once.
  for (int crash = 1; crash <= 5; ++crash) {
    page.load(QUrl("chrome://crash"));
    ASSERT_TRUE(process_events_until([&] { return ended == crash; }, 20000)) << "crash " << crash;
    EXPECT_EQ(errorPages, crash >= 4 ? 1 : 0) << "after crash " << crash;
  }
}

TEST(CommandBridge, BinaryRepliesCrossAsBase64AndOnlyTheFrontendsOriginIsOurs) {
  EXPECT_EQ(bridge_payload(settlement_of(CommandOutcome::Binary({1, 2, 0xFF}))).toStdString(), R"({"base64":"AQL/"})");
  EXPECT_EQ(bridge_payload(settlement_of(CommandOutcome::ServiceJson("{}"))).toStdString(), R"("{}")");
  EXPECT_TRUE(is_frontend_origin(QUrl("quillmarrow://app/index.html#/stats")));
  for (const char* other : {"quillmarrow://app:8080/", "quillmarrow://user@app/", "quillmarrow://other/",
                            "http://app/", "https://example.com/", "data:text/html,x"}) {
    EXPECT_FALSE(is_frontend_origin(QUrl(other))) << other;
  }
}

}  // namespace
}  // namespace quill::ui_lib
