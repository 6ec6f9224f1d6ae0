// Message dialogs: a GtkMessageDialog with two buttons of our own, modal to its parent window when it has one
// and to nothing else, so the other windows keep working. The answer runs
// exactly once, on a thread of its own, whatever happens to the dialog (answered, closed, destroyed with the
// loop, or never shown because the loop had ended).
#include <gtk/gtk.h>

#include <atomic>

#include "platform/gtk/application.hpp"
#include "platform/gtk/web_window.hpp"

namespace platform::gtk {
namespace {

class Answer {
  public:
    Answer(GtkApp& app, std::function<void(bool)> answer) : app_(app), answer_(std::move(answer)) {}
    ~Answer() { give(false); }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;

    void give(bool confirmed) {
        if (given_.exchange(true)) return;
        app_.answer_on_thread([answer = std::move(answer_), confirmed] {
            if (answer) answer(confirmed);
        });
    }

  private:
    GtkApp& app_;
    std::function<void(bool)> answer_;
    std::atomic<bool> given_{false};
};

using SharedAnswer = std::shared_ptr<Answer>;

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    (*static_cast<SharedAnswer*>(data))->give(response == GTK_RESPONSE_ACCEPT);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show(GtkApp& app, const MessageDialog& spec, SharedAnswer answer) {
    auto parent =
        spec.parent.empty() ? nullptr : std::dynamic_pointer_cast<WebWindow>(app.window(spec.parent));
    GtkWindow* owner = parent ? parent->widget() : nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(
        owner, owner ? GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT) : GtkDialogFlags(0),
        spec.warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", spec.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
    if (owner) {
        // GTK's modality holds every window of the dialog's group: the parent gets a group of its own, so the
        // shell's other windows keep working.
        if (!gtk_window_has_group(owner)) {
            GtkWindowGroup* group = gtk_window_group_new();
            gtk_window_group_add_window(group, owner);
            g_object_unref(group);  // the window keeps it
        }
        gtk_window_group_add_window(gtk_window_get_group(owner), GTK_WINDOW(dialog));
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), spec.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    GtkWidget* confirm =
        gtk_dialog_add_button(GTK_DIALOG(dialog), spec.confirm_label.c_str(), GTK_RESPONSE_ACCEPT);
    if (spec.destructive)
        gtk_style_context_add_class(gtk_widget_get_style_context(confirm), "destructive-action");
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    // The handler's data keeps the answer; when the dialog goes without a response, its release answers
    // false.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response), new SharedAnswer(std::move(answer)),
        [](gpointer data, GClosure*) { delete static_cast<SharedAnswer*>(data); }, GConnectFlags(0));
    app.track_dialog(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

void GtkApp::message_dialog(MessageDialog dialog, std::function<void(bool confirmed)> answer) {
    auto shared = std::make_shared<Answer>(*this, std::move(answer));
    // If the loop has ended, the closure is dropped with `shared`, which answers false.
    (void)dispatch(
        [this, spec = std::move(dialog), shared]() mutable { show(*this, spec, std::move(shared)); });
}

}  // namespace platform::gtk
