#pragma once
// The script-to-host command bridge of the status page: `window.quormirelBridge.invoke(name, args)` in the
// page posts to a script message handler with reply; the promise resolves with null or rejects with a message
// text. Only views of the application's own scheme carry it, and the host checks the sending page again.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "platform/bridge.hpp"
#include "platform/gtk/glib_handle.hpp"
#include "util/result.hpp"

namespace platform::gtk {

// Decides one call from a page: `page_uri` is the sender's document, `message` the posted value as JSON text.
// Runs the command through `handler` when the page may call it; the error text is what the page's promise is
// rejected with.
util::Result<> bridge_call(App& app, const CommandHandler& handler, const char* page_uri,
                           std::string_view message);

class Bridge {
  public:
    // Adds the page script and the handler to `manager`, which belongs to `view` alone.
    Bridge(App& app, const CommandHandler& handler, WebKitUserContentManager* manager, WebKitWebView* view);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

  private:
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);

    App& app_;
    const CommandHandler& handler_;
    Ref<WebKitUserContentManager> manager_;
    WebKitWebView* view_;  // cleared by GObject when the view goes
    Connection connection_;
};

}  // namespace platform::gtk
