#pragma once
// What the web view loads from the program itself: the embedded files under the page scheme
// (with the content security policy on HTML pages), and the page's command calls under the call
// scheme, each a POST of the command's arguments (JSON, or the raw bytes of an upload) that is
// answered once the command bridge resolves it.
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "config/assets.hpp"
#include "lib/bridge.hpp"

namespace quorvelle::shell {

inline constexpr std::string_view kPageScheme = "quorvelle";
inline constexpr std::string_view kPageOrigin = "quorvelle://localhost";
inline constexpr std::string_view kCallScheme = "ipc";

// The address of an embedded file ("/index.html").
std::string page_url(std::string_view path);
// Whether a navigation target stays within the embedded files, or, given a development
// server's origin, within that server's pages.
bool is_page_url(std::string_view uri, std::string_view dev_origin = {});

class PageServer {
 public:
  // `dev_origin`: in a development build, the dev server's origin, whose page may call too.
  PageServer(const app::AssetProvider& assets, std::string html_policy, std::string dev_origin = {})
      : assets_(assets), html_policy_(std::move(html_policy)), dev_origin_(std::move(dev_origin)) {}
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // The bridge the calls go to, once the setup step has built it; until then calls are refused.
  void set_bridge(app::Bridge* bridge) { bridge_ = bridge; }
  // Registers both schemes on a web context (this server must outlive it) as secure, so that the
  // page is a secure context, and as CORS-enabled, so that the page may call the other one.
  void serve(WebKitWebContext* context);

 private:
  static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_call_request(WebKitURISchemeRequest* request, gpointer self);
  void serve_page(WebKitURISchemeRequest* request);
  void serve_call(WebKitURISchemeRequest* request);

  const app::AssetProvider& assets_;
  std::string html_policy_;
  std::string dev_origin_;
  app::Bridge* bridge_ = nullptr;
};

}  // namespace quorvelle::shell
