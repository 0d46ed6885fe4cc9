#include "app/run_app.h"

#include <QApplication>
#include <QDir>
#include <QThread>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <atomic>
#include <iostream>
#include <memory>
#include <thread>
#include <optional>

#include "app/app_context.h"
#include "app/command_bridge.h"
#include "app/desktop_notifier.h"
#include "app/main_window.h"
#include "app/scheme_handler.h"
#include "app/single_instance.h"
#include "app/web_page.h"
#include "commands/service_requests.h"
#include "lib/command_table.h"
#include "lib/notification_request.h"
#include "lib/task_pool.h"
#include "lib/window_rules.h"
#include "logging/file_log.h"
#include "logging/panic_hook.h"
#include "platform/known_folders.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "platform/volumes.h"
#include "service_client/service_client.h"
#include "tray/tray_events.h"
#include "tray/tray_icon.h"
#include "ui_settings/ui_settings_store.h"
#include "updates/update_manager.h"
#include "webview_failures/webview_monitor.h"

namespace quill::ui_lib {

namespace {

constexpr int kFailedStart = 101;
constexpr unsigned kTaskWorkers = 4;
constexpr qsizetype kContextStackSize = 8 * 1024 * 1024;

std::atomic<bool> exit_requested{false};

// Built on a thread of its own with an 8 MiB stack, joined before the loop.
std::optional<AppContext> build_context_on_large_stack() {
  std::optional<AppContext> context;
  std::unique_ptr<QThread> thread(QThread::create([&context] { context = build_app_context(); }));
  thread->setStackSize(kContextStackSize);
  thread->start();
  thread->wait();
  return context;
}

// Qt's own messages join the log under their category as target, so the
// window and web-view layers' levels apply to them.
void forward_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const std::string category = context.category ? context.category : "qt";
  auto log = logging::logger(category == "default" ? "qt" : category);
  const std::string text = message.toStdString();
  switch (type) {
    case QtDebugMsg:
      log->debug("{}", text);
      break;
    case QtInfoMsg:
      log->info("{}", text);
      break;
    case QtWarningMsg:
      log->warn("{}", text);
      break;
    default:
      log->error("{}", text);
  }
}

std::u16string local_app_data() {
  std::u16string folder;
  platform::GetLocalAppDataFolder(folder);
  return folder;
}

// The web view's persistent profile below the local application-data folder.
QString profile_folder() {
  const std::u16string windows = local_app_data() + u"\\" + kAppFolderName + u"\\EBWebView";
  std::optional<std::string> host = platform::VolumeTable::Current().ToHostPath(windows);
  return host ? QString::fromStdString(*host) : QString();
}

// Everything the running program holds, in the order it is built.
class Shell {
 public:
  Shell(const AppContext& context, std::shared_ptr<ServiceClient> client, bool minimized)
      : context_(context), client_(std::move(client)), requests_(*client_), minimized_(minimized),
        pool_(std::make_unique<TaskPool>(kTaskWorkers)) {}
  // The tasks end first, then the connection (its thread emits into the
  // bridge), then everything they used.
  ~Shell() {
    pool_.reset();
    client_.reset();
  }

  // The set-up; false when it failed (logged).
  bool setup();

  void bring_forward() {
    if (window_) window_->bring_forward();
  }

 private:
  void build_web_view();
  void present_window();
  CloseDecision on_close_request();
  void on_notification_action(const std::string& notificationId, const std::string& actionId);
  void route_to(const char* event);

  const AppContext& context_;
  std::shared_ptr<ServiceClient> client_;
  ServiceClientRequests requests_;
  const bool minimized_;
  std::unique_ptr<TaskPool> pool_;
  std::optional<UiSettingsStore> settings_;
  std::optional<updates::UpdateManager> updates_;
  Tray tray_;
  std::unique_ptr<DesktopNotifier> notifier_;
  std::unique_ptr<tray::TrayIcon> trayIcon_;
  std::unique_ptr<CommandRegistry> registry_;
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<FrontendSchemeHandler> scheme_;
  std::unique_ptr<MainWindow> window_;
  WebPage* page_ = nullptr;  // owned by window_
  std::unique_ptr<CommandBridge> bridge_;
  std::unique_ptr<QWebChannel> channel_;
};

bool Shell::setup() {
  logging::log_startup(context_.version);
  logging::install_panic_hook();
  settings_.emplace(UiSettingsStore::load());
  if (minimized_ && !settings_->get().runOnStartup) {
    logging::logger(logging::kLibTarget)->info("Quillmarrow UI startup is disabled for this Windows user");
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    return true;
  }
  // Its events reach the page once the bridge exists; none are sent before.
  Result<updates::UpdateManager, std::string> made = updates::UpdateManager::create(
      {context_.version, [this](const std::string& event, const std::string& payload) {
         if (bridge_) bridge_->emit_event(event, payload);
       },
       {},
       {}});
  if (!made.ok()) {
    logging::logger(logging::kLibTarget)->error("{}", made.error());
    return false;
  }
  updates_.emplace(std::move(made.value()));
  // Runs for the life of the process; nothing stops it.
  std::thread([scheduler = *updates_] {
    const updates::SchedulerStop never;
    scheduler.run_scheduler(never);
  }).detach();
  notifier_ = std::make_unique<DesktopNotifier>(
      [this](const std::string& id, const std::string& action) { on_notification_action(id, action); });
  registry_ = std::make_unique<CommandRegistry>(
      all_command_entries(UiLocalServices{*settings_, tray_, *notifier_, *updates_}, requests_), *pool_);
  build_web_view();
  trayIcon_ = std::make_unique<tray::TrayIcon>(
      tray_, tray::TrayActions{[this] { bring_forward(); },
                               [] {
                                 exit_requested.exchange(true);
                                 QCoreApplication::exit(0);
                               },
                               [this](const char* event) { route_to(event); }});
  const tray::TrayFeed feed{tray_, requests_, *pool_};
  client_->attach_app_handle([this, feed](const std::string& event, const std::string& payload) {
    bridge_->emit_event(event, payload);
    if (event == "service://connection-state") tray::on_connection_state_event(feed, payload);
    if (event == "service://event") tray::on_service_event(feed, payload);
    return std::optional<std::string>();
  });
  present_window();
  client_->start_connection_task();
  return true;
}

void Shell::build_web_view() {
  profile_ = std::make_unique<QWebEngineProfile>(QStringLiteral("quillmarrow"));
  if (const QString folder = profile_folder(); !folder.isEmpty()) {
    profile_->setPersistentStoragePath(folder);
    profile_->setCachePath(folder + "/cache");
  }
  scheme_ = std::make_unique<FrontendSchemeHandler>(context_.files, context_.contentSecurityPolicy);
  profile_->installUrlSchemeHandler(kFrontendScheme, scheme_.get());

  window_ = std::make_unique<MainWindow>(
      context_.window, [this] { return on_close_request(); },
      [this](bool minimized) {
        return hide_on_minimize(settings_->get().minimizeToTray, updates_->is_installing(), minimized);
      },
      [this] { show_tray_hint(*notifier_, *settings_, tray_); });
  page_ = new WebPage(profile_.get(), [](const QUrl& url) {
    platform::ShellOpen(platform::Utf8ToUtf16(url.toString(QUrl::FullyEncoded).toStdString()));
  }, window_.get());
  QWebEngineSettings* settings = page_->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  window_->setContextMenuPolicy(Qt::NoContextMenu);
  window_->setPage(page_);
  window_->setWindowIcon(QIcon(QPixmap::fromImage(tray::tray_picture(TrayPicture::Connected))));
  webview_failures::watch_webview(page_, context_.window.label,
                                  [this](const QString& html) { page_->show_static_page(html); });

  bridge_ = std::make_unique<CommandBridge>(*registry_, page_, context_.window.label);
  channel_ = std::make_unique<QWebChannel>();
  channel_->registerObject(QStringLiteral("bridge"), bridge_.get());
  page_->setWebChannel(channel_.get());
  page_->load(QUrl(QStringLiteral("%1://%2/%3")
                       .arg(kFrontendScheme, kFrontendHost, QString::fromStdString(context_.window.content))));
}

void Shell::present_window() {
  switch (start_presentation(minimized_, settings_->get())) {
    case StartPresentation::ShowAndFocus:
      window_->show();
      window_->activateWindow();
      break;
    case StartPresentation::LeaveHidden:
      break;
    case StartPresentation::ShowMinimized:
      window_->showMinimized();
      break;
  }
}

CloseDecision Shell::on_close_request() {
  return decide_close(close_facts(exit_requested.load(), *updates_, settings_->get().closeToTray));
}

void Shell::on_notification_action(const std::string& notificationId, const std::string& actionId) {
  if (activation_focuses_window(actionId)) bring_forward();
  bridge_->emit_event("notification://action", notification_action_payload(notificationId, actionId));
}

void Shell::route_to(const char* event) {
  bring_forward();
  bridge_->emit_event(event, "null");
}

}  // namespace

int run_app(int argc, char** argv) {
  const bool minimized = started_minimized(argc, argv);
  std::optional<AppContext> context = build_context_on_large_stack();
  if (!context) {
    std::cerr << "Quillmarrow could not build its application context\n";
    return kFailedStart;
  }
  register_frontend_scheme();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromStdString(context->productName));
  QApplication::setApplicationVersion(QString::fromStdString(context->version));

  const QString instanceName = single_instance_name(context->identifier, local_app_data());
  if (hand_over_to_running_instance(instanceName)) return 0;

  try {
    logging::init_file_log();
  } catch (const std::exception& error) {
    std::cerr << "failed to run Quillmarrow UI: " << error.what() << '\n';
    return kFailedStart;
  }
  qInstallMessageHandler(forward_qt_message);
  // Made after the log, whose sinks its logger takes.
  Shell shell(*context, std::make_shared<ServiceClient>(), minimized);
  SingleInstanceServer instance(instanceName, [&shell] { shell.bring_forward(); });
  if (!shell.setup()) return kFailedStart;
  return QApplication::exec();
}

}  // namespace quill::ui_lib
