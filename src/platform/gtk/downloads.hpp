#pragma once
// Downloads are the user's. One asks where to save it, in the desktop's own save dialog (a portal where one
// runs), only when it comes from the window's own origin or from a navigation the user made; a page of
// another site gets none by itself, and once the user has turned down a dialog that came without a gesture,
// the window asks nothing more without one until the user next presses something in it (PageGuard). A window
// shows one save dialog at a time: what a page asks for meanwhile is refused, not queued. Nothing is written
// before the answer; "Replace" removes the old name first, so a link there is never written through. Once
// saved, the window shows the download with its progress and Cancel, then where the file is or why it failed.
// A download that fails, is cancelled or is still running when the shell ends leaves no partial file behind.
// Status views never download.
#include <webkit2/webkit2.h>

#include <set>

namespace platform::gtk {

// The downloads of the application's pages. Outlives the contexts it was given: the application's, kept as
// long as it is. Loop thread only.
class Downloads {
  public:
    Downloads() = default;
    // As cancel_all().
    ~Downloads();
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;

    // Every download a page of `context` starts asks the user where to save it first, when it comes from the
    // window's own origin or from the user's gesture, one save dialog per window at a time.
    void ask_before(WebKitWebContext* context);
    // As the loop ends: every download still running is cancelled and its partial file removed.
    void cancel_all();

    struct Job;

  private:
    // The downloads that may still write.
    std::set<Job*> live_;
};

}  // namespace platform::gtk
