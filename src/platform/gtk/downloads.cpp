// Downloads: every one asks the user where to save it, in the desktop's own save dialog (a portal where one
// runs), before anything is written. Cancel cancels it; a failure is reported to the window it came from.
// Status views never download.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/gtk/glib_handle.hpp"
#include "platform/gtk/web_contexts.hpp"
#include "platform/gtk/web_window.hpp"
#include "settings/manifest.hpp"
#include "util/file_name.hpp"
#include "util/fill.hpp"

namespace platform::gtk {
namespace {

// One download and the dialog that asks for it; lives as long as the download object.
struct Job {
    WebKitDownload* download;  // owns the job
    std::weak_ptr<WebWindow> window;
    Ref<GtkFileChooserNative> chooser;
    bool failed = false;
};

std::string downloads_folder() {
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
    return g_get_home_dir();
}

void chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto& job = *static_cast<Job*>(data);
    // Keeps the download (and so the job) until this handler is done with both.
    auto download = Ref<WebKitDownload>::ref(job.download);
    Chars path(response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                                               : nullptr);
    if (path) {
        // The dialog has asked before replacing a file.
        webkit_download_set_allow_overwrite(download.get(), TRUE);
        webkit_download_set_destination(download.get(), path.get());
    } else {
        webkit_download_cancel(download.get());
    }
    gtk_native_dialog_destroy(dialog);
    job.chooser.reset();
}

gboolean decide_destination(WebKitDownload*, gchar* suggested, gpointer data) {
    auto& job = *static_cast<Job*>(data);
    auto window = job.window.lock();
    GtkWindow* parent = window ? window->widget() : nullptr;
    // The product's name is its title in every language; GTK words the buttons in the user's.
    const std::string title(manifest::kWindowTitle);
    job.chooser = Ref<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
    auto* chooser = GTK_FILE_CHOOSER(job.chooser.get());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, downloads_folder().c_str());
    gtk_file_chooser_set_current_name(chooser, util::safe_file_name(suggested ? suggested : "").c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(job.chooser.get()), TRUE);
    g_signal_connect(job.chooser.get(), "response", G_CALLBACK(chosen), &job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(job.chooser.get()));
    // WebKit waits for the destination: nothing is written until the user has chosen.
    return TRUE;
}

void report(Job& job, const std::string& why) {
    job.failed = true;
    WebKitURIRequest* request = webkit_download_get_request(job.download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (auto window = job.window.lock()) window->download_failed(util::fill("{}：{}", uri ? uri : "", why));
}

void failed(WebKitDownload*, GError* error, gpointer data) {
    auto& job = *static_cast<Job*>(data);
    if (error && error->domain == WEBKIT_DOWNLOAD_ERROR &&
        error->code == WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)
        job.failed = true;
    else
        report(job, error && error->message ? error->message : "");
}

// The length a response announced for its body as it is written, or 0: a compressed body is announced at its
// compressed length.
guint64 announced_length(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return 0;
    return response ? webkit_uri_response_get_content_length(response) : 0;
}

// WebKit finishes a download whose connection closed in order before the announced length arrived; for the
// user it failed.
void finished(WebKitDownload* download, gpointer data) {
    auto& job = *static_cast<Job*>(data);
    if (job.failed) return;
    const guint64 announced = announced_length(webkit_download_get_response(download));
    const guint64 received = webkit_download_get_received_data_length(download);
    if (announced > 0 && received < announced)
        report(job, util::fill("只收到 {} / {} 字节", received, announced));
}

void started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    auto window = WebWindow::of_view(webkit_download_get_web_view(download));
    if (!window || window->shows_asset()) return webkit_download_cancel(download);
    auto* job = new Job{download, window, {}};
    g_object_set_data_full(G_OBJECT(download), "quormirel-download", job, [](gpointer p) {
        auto* gone = static_cast<Job*>(p);
        if (gone->chooser) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(gone->chooser.get()));
        delete gone;
    });
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), job);
    g_signal_connect(download, "failed", G_CALLBACK(failed), job);
    g_signal_connect(download, "finished", G_CALLBACK(finished), job);
}

}  // namespace

void ask_before_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(started), nullptr);
}

}  // namespace platform::gtk
