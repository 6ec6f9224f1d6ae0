// The dialogs a page may ask for are the shell's own: a script dialog (alert, confirm, prompt) only while the
// window shows its own page, titled with the product's name and never with an address; the print dialog
// only for the window's own page right after the user pressed something in it (Ctrl+P always). One of each
// at a time; neither is modal, so the shell's keys, its close button and quitting keep working, and both go
// when the application ends. Frames of other sites never get this far: the web process extension
// (web_extension/frame_guard.cpp) answers their dialogs itself.
#include <gtk/gtkunixprint.h>

#include "platform/gtk/application.hpp"
#include "platform/gtk/keys.hpp"
#include "platform/gtk/web_window.hpp"
#include "platform/manifest.hpp"

namespace platform::gtk {
namespace {

constexpr int kDialogWidth = 360;

// `slot` (the application's, which outlives its dialogs) holds `widget` until it goes.
void forget_on_destroy(GtkWidget* widget, GtkWidget** slot) {
    *slot = widget;
    g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer where) {
                         auto** at = static_cast<GtkWidget**>(where);
                         if (*at == gone) *at = nullptr;
                     }),
                     slot);
}

// A script dialog the user is answering; answered as dismissed when its widget goes unanswered.
struct Asking {
    WebKitScriptDialog* script;  // a reference of our own
    GtkWidget* entry = nullptr;  // for prompt
    std::weak_ptr<WebWindow> window;
    bool answered = false;
    ~Asking() {
        webkit_script_dialog_close(script);
        webkit_script_dialog_unref(script);
    }
};

void answered(GtkDialog* dialog, gint response, gpointer data) {
    auto& asking = *static_cast<Asking*>(data);
    const bool ok = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(asking.script)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(asking.script, ok);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // Not setting a text answers null, as Cancel does.
            if (ok)
                webkit_script_dialog_prompt_set_text(asking.script,
                                                     gtk_entry_get_text(GTK_ENTRY(asking.entry)));
            break;
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            break;
    }
    asking.answered = true;
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// GTK words its own buttons in the user's language.
const char* gtk_text(const char* text) {
    return g_dgettext("gtk30", text);
}

}  // namespace

gboolean WebWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* script, gpointer self) {
    auto keep = of(self).shared_from_this();
    const auto type = webkit_script_dialog_get_dialog_type(script);
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        // A page cannot hold the user on it.
        webkit_script_dialog_confirm_set_confirmed(script, TRUE);
        return TRUE;
    }
    // TRUE without an answer: a confirm answers false, a prompt null, at once.
    if (!keep->window_ || !keep->guard_->script_dialog(keep->shows_own_page()) ||
        keep->app_.page_dialogs().script)
        return TRUE;

    GtkWidget* dialog =
        gtk_message_dialog_new(keep->window_, GtkDialogFlags(GTK_DIALOG_DESTROY_WITH_PARENT),
                               type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                               GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(script));
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(manifest::kWindowTitle).c_str());
    // Wide enough for its title and a typed answer, however short the page's message.
    gtk_window_set_default_size(GTK_WINDOW(dialog), kDialogWidth, -1);
    auto* asking = new Asking{webkit_script_dialog_ref(script), nullptr, keep};
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
        gtk_dialog_add_button(GTK_DIALOG(dialog), gtk_text("_Cancel"), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), gtk_text("_OK"), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        asking->entry = gtk_entry_new();
        const char* text = webkit_script_dialog_prompt_get_default_text(script);
        gtk_entry_set_text(GTK_ENTRY(asking->entry), text ? text : "");
        gtk_entry_set_activates_default(GTK_ENTRY(asking->entry), TRUE);
        gtk_box_pack_end(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), asking->entry, FALSE,
                         FALSE, 0);
        gtk_widget_show(asking->entry);
    }
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(answered), asking,
        [](gpointer data, GClosure*) { delete static_cast<Asking*>(data); }, GConnectFlags(0));
    keep->attach_quit_key(dialog);
    forget_on_destroy(dialog, &keep->app_.page_dialogs().script);
    keep->app_.track_dialog(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
    return TRUE;
}

gboolean WebWindow::on_print_request(WebKitWebView*, WebKitPrintOperation*, gpointer self) {
    auto keep = of(self).shared_from_this();
    if (keep->guard_->page_print(keep->shows_own_page(), window::PageGuard::Clock::now())) keep->print();
    // The page's own request never runs WebKit's dialog, which would hold the whole shell in a loop of its
    // own.
    return TRUE;
}

void WebWindow::print() {
    // After the key press or the page's request has been handled.
    std::weak_ptr<WebWindow> weak = weak_from_this();
    (void)app_.dispatch([weak] {
        auto self = weak.lock();
        if (!self || !self->window_ || !self->view_) return;
        if (auto* open = self->app_.page_dialogs().print) return gtk_window_present(GTK_WINDOW(open));
        GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, self->window_);
        auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
        gtk_print_unix_dialog_set_manual_capabilities(
            unix_dialog,
            GtkPrintCapabilities(GTK_PRINT_CAPABILITY_GENERATE_PDF | GTK_PRINT_CAPABILITY_GENERATE_PS |
                                 GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
                                 GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_SCALE));
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
        auto* view = new Ref<WebKitWebView>(Ref<WebKitWebView>::ref(self->view_.get()));
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                auto& printed = *static_cast<Ref<WebKitWebView>*>(data);
                auto* chosen = GTK_PRINT_UNIX_DIALOG(d);
                GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(chosen);
                if (response == GTK_RESPONSE_OK && printer && printed) {
                    auto settings = Ref<GtkPrintSettings>::adopt(gtk_print_unix_dialog_get_settings(chosen));
                    gtk_print_settings_set_printer(settings.get(), gtk_printer_get_name(printer));
                    // The operation lives until WebKit has finished with it.
                    auto* operation = webkit_print_operation_new(printed.get());
                    webkit_print_operation_set_print_settings(operation, settings.get());
                    webkit_print_operation_set_page_setup(operation,
                                                          gtk_print_unix_dialog_get_page_setup(chosen));
                    g_signal_connect(operation, "finished", G_CALLBACK(g_object_unref), nullptr);
                    webkit_print_operation_print(operation);
                }
                gtk_widget_destroy(GTK_WIDGET(d));
            }),
            view, [](gpointer data, GClosure*) { delete static_cast<Ref<WebKitWebView>*>(data); },
            GConnectFlags(0));
        self->attach_quit_key(dialog);
        forget_on_destroy(dialog, &self->app_.page_dialogs().print);
        self->app_.track_dialog(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
    });
}

// Ctrl+Q quits from the window's dialogs too.
void WebWindow::attach_quit_key(GtkWidget* dialog) {
    if (!options_.console || !options_.console->on_quit_key) return;
    auto* quit = new std::function<void()>(options_.console->on_quit_key);
    g_signal_connect_data(
        dialog, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
            const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
            if (mods != GDK_CONTROL_MASK || !is_key(event, GDK_KEY_q)) return FALSE;
            auto press = *static_cast<std::function<void()>*>(data);
            press();
            return TRUE;
        }),
        quit, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        GConnectFlags(0));
}

}  // namespace platform::gtk
