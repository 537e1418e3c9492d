#pragma once

#include <webkit2/webkit2.h>

namespace zelvo::shell::gtk {

// Makes the web views of the application's windows. Every view after the first joins the first
// one's web process and shares its settings object: two windows then cost one web process, and
// a view related to another but given settings of its own, with compositing off, starts no web
// process and draws nothing. No view composites: without a GPU, composited drawing costs more
// CPU and memory than drawing the changed parts in software.
class PageViews {
 public:
  PageViews() = default;
  PageViews(const PageViews&) = delete;
  PageViews& operator=(const PageViews&) = delete;
  ~PageViews();

  // A new view on `context` with `content`. A view that asks for other settings than the first
  // gets settings and a web process of its own.
  WebKitWebView* create(WebKitWebContext* context, WebKitUserContentManager* content,
                        bool javascript, bool automation);

 private:
  WebKitWebView* first_ = nullptr;  // cleared when that view goes
  WebKitSettings* shared_ = nullptr;
  bool shared_javascript_ = false;
};

}  // namespace zelvo::shell::gtk
