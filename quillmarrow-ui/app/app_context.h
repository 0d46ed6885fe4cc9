// The application context compiled into the program: identity, the one
// window "main" and the embedded frontend with its content security policy.
#pragma once

#include <span>
#include <string>

#include "app/embedded_files.h"

namespace quill::ui_lib {

inline constexpr char kProductName[] = "Quillmarrow";
inline constexpr char kProductVersion[] = "1.0.4";
inline constexpr char kAppIdentifier[] = "com.tallowmere.quillmarrow";
inline constexpr char kMainWindowLabel[] = "main";
// The frontend's origin: the program's own scheme and host.
inline constexpr char kFrontendScheme[] = "quillmarrow";
inline constexpr char kFrontendHost[] = "app";

struct WindowConfig {
  std::string label = kMainWindowLabel;
  std::string title = kProductName;
  std::string content = "index.html";
  int width = 1180;
  int height = 760;
  int minWidth = 900;
  int minHeight = 600;
  bool visibleAtCreation = false;
};

struct AppContext {
  std::string productName = kProductName;
  std::string version = kProductVersion;
  std::string identifier = kAppIdentifier;
  WindowConfig window;
  std::span<const EmbeddedFile> files;
  std::string contentSecurityPolicy;
};

// Builds the context from the compiled-in data; no failure of its own.
AppContext build_app_context();

}  // namespace quill::ui_lib
